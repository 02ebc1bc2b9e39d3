#pragma once

// Lenient reading of JSON objects: a missing or mistyped value reads as the
// default of its type, and elements of the wrong type are skipped.

#include <string>
#include <vector>

#include <QJsonObject>

namespace Kavrel::Core::JsonValues {

std::string GetString(const QJsonObject& object, const char* key);
// The string elements of an array.
std::vector<std::string> GetStrings(const QJsonObject& object, const char* key);
// The string elements of an array, joined with single blanks.
std::string GetMultiString(const QJsonObject& object, const char* key);
bool GetBool(const QJsonObject& object, const char* key);
QJsonObject GetObject(const QJsonObject& object, const char* key);
// The object elements of an array.
std::vector<QJsonObject> GetObjects(const QJsonObject& object, const char* key);

}  // namespace Kavrel::Core::JsonValues
