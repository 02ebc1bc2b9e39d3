#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "core/configuration.h"
#include "core/json_values.h"
#include "core/package.h"

namespace Kavrel::Engine {

// Lenient reader of the configuration document: a missing or mistyped key
// reads as the default of its type.
class Json {
public:
    // Nothing, with why when given, when the file cannot be read as JSON.
    static std::unique_ptr<Core::Configuration> CreateCfg(const std::filesystem::path& path,
                                                          std::string* why = nullptr);
    static std::unique_ptr<Core::Package> CreatePkg(const QJsonObject& object);

    // The lenient getters of core/json_values.h under the reader's names.
    static std::string GetString(const QJsonObject& object, const char* key) {
        return Core::JsonValues::GetString(object, key);
    }
    static std::string GetMultiString(const QJsonObject& object, const char* key) {
        return Core::JsonValues::GetMultiString(object, key);
    }
    static std::vector<std::string> GetStrings(const QJsonObject& object, const char* key) {
        return Core::JsonValues::GetStrings(object, key);
    }
    static bool GetBool(const QJsonObject& object, const char* key) {
        return Core::JsonValues::GetBool(object, key);
    }
    static QJsonObject GetQJsonObj(const QJsonObject& object, const char* key) {
        return Core::JsonValues::GetObject(object, key);
    }
    static std::vector<QJsonObject> GetJsonArray(const QJsonObject& object, const char* key) {
        return Core::JsonValues::GetObjects(object, key);
    }
};

void SetPackages(const QJsonObject& object, Core::Configuration* configuration);

}  // namespace Kavrel::Engine
