#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "core/configuration.h"

namespace Kavrel::Fleet {

// The one JSON object every headless command prints on standard output:
// the common envelope (snake_case keys, stable from version 1) and the
// command's own keys.
constexpr const char* kReportSchema = "orvant-installer/report";
constexpr int kReportSchemaVersion = 1;

// The stable kit words, in InstallKitType order (0 to 6).
const std::vector<std::string>& KitWords();
std::string KitWord(Core::InstallKitType kit);
std::optional<Core::InstallKitType> KitFromWord(const std::string& word);

// The "host" object.
struct Host {
    std::string os;              // os-release ID, e.g. "debian"
    std::string osVersion;       // os-release VERSION_ID, e.g. "12"
    std::string packageManager;  // "deb", "rpm", "arch" or "unknown"
    std::string arch;            // e.g. "x86_64"
};
Host DescribeHost();
// The package-manager family of an os-release ID and ID_LIKE.
std::string PackageManagerFamily(const std::string& id, const std::string& idLike);

class Report {
public:
    // Starts the clock.
    explicit Report(const std::string& command);

    void SetOutcome(bool changed, bool failed, const std::string& msg);
    void SetKit(const std::string& word);
    void SetConfig(const std::string& url, const std::string& sha256);
    // A command's own key; the envelope's keys are refused.
    bool Set(const QString& key, const QJsonValue& value);

    // The envelope as it stands now: run id, log file and duration are read
    // here.
    QJsonObject Object() const;
    // One line of JSON with its line end.
    QByteArray Json() const;

private:
    QJsonObject object_;
    std::chrono::steady_clock::time_point started_;
};

// A text for JSON: null when empty.
QJsonValue TextOrNull(const std::string& text);

}  // namespace Kavrel::Fleet
