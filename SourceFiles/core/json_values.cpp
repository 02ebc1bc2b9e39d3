/*
 * Reads typed values out of JSON objects without reporting errors. The getters all look their key
 * up through ValueOf and then test or convert the type, so absent and mistyped values take the
 * same path to a default.
 */
#include "core/json_values.h"

#include <cassert>

#include <QJsonArray>
#include <QJsonValue>

#include "core/text.h"

namespace Kavrel::Core::JsonValues {
namespace {

QJsonValue ValueOf(const QJsonObject& object, const char* key) {
    assert(key);
    // A missing key gives an Undefined value, which fails the type tests below.
    return object.value(QLatin1String(key));
}

}  // namespace

std::string GetString(const QJsonObject& object, const char* key) {
    const QJsonValue value = ValueOf(object, key);
    return value.isString() ? value.toString().toStdString() : std::string();
}

std::vector<std::string> GetStrings(const QJsonObject& object, const char* key) {
    std::vector<std::string> result;
    // toArray gives an empty array for anything that is not one, so the loop then does not run.
    for (const QJsonValue& element : ValueOf(object, key).toArray())
        if (element.isString())
            result.push_back(element.toString().toStdString());
    return result;
}

std::string GetMultiString(const QJsonObject& object, const char* key) {
    // ["a", 5, "b"] gives "a b".
    return Joined(GetStrings(object, key));
}

bool GetBool(const QJsonObject& object, const char* key) {
    const QJsonValue value = ValueOf(object, key);
    // Only a JSON true counts; 1 and "true" read as false.
    return value.isBool() && value.toBool();
}

QJsonObject GetObject(const QJsonObject& object, const char* key) {
    return ValueOf(object, key).toObject();
}

std::vector<QJsonObject> GetObjects(const QJsonObject& object, const char* key) {
    std::vector<QJsonObject> result;
    for (const QJsonValue& element : ValueOf(object, key).toArray())
        if (element.isObject())
            result.push_back(element.toObject());
    return result;
}

}  // namespace Kavrel::Core::JsonValues
