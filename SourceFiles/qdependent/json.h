/*
 * Declares the static functions that make a Core::Configuration from a file and a Core::Package
 * from a JSON object, with the typed getters that read single keys of such an object.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "core/configuration.h"
#include "core/package.h"

namespace Kavrel::QDependent {

// Lenient reader of the configuration document: a missing or mistyped key
// reads as the default of its type.
class Json {
public:
    // The unique_ptr hands the new configuration to the caller; CreatePkg does the same with its
    // package.
    static std::unique_ptr<Core::Configuration> CreateCfg(const std::filesystem::path& path);
    static std::unique_ptr<Core::Package> CreatePkg(const QJsonObject& object);

    static std::string GetString(const QJsonObject& object, const char* key);
    static std::string GetMultiString(const QJsonObject& object, const char* key);
    static std::vector<std::string> GetStrings(const QJsonObject& object, const char* key);
    static bool GetBool(const QJsonObject& object, const char* key);
    static QJsonObject GetQJsonObj(const QJsonObject& object, const char* key);
    static std::vector<QJsonObject> GetJsonArray(const QJsonObject& object, const char* key);
};

// Returns nothing: the result goes into the configuration, which stays the caller's.
void SetPackages(const QJsonObject& object, Core::Configuration* configuration);

}  // namespace Kavrel::QDependent
