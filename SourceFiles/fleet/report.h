#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "core/configuration.h"
#include "engine/kit_engine.h"
#include "engine/rules.h"

namespace Kavrel::Fleet {

// The machine-readable report every headless command prints on standard
// output: one JSON object. Keys are snake_case and stable from version 1;
// the README documents them.
constexpr const char* kReportSchema = "orvant-installer/report";
constexpr int kReportSchemaVersion = 1;

// The stable kit words, in InstallKitType order (0 to 6).
using Engine::KitWords;
using Engine::KitWord;
using Engine::KitFromWord;

// The "host" object: what the machine is.
struct Host {
    std::string os;              // os-release ID, e.g. "debian"
    std::string osVersion;       // os-release VERSION_ID, e.g. "12"
    std::string packageManager;  // "deb", "rpm", "arch" or "unknown"
    std::string arch;            // e.g. "x86_64"
};
Host DescribeHost();
// The package-manager family of an os-release ID and ID_LIKE.
std::string PackageManagerFamily(const std::string& id, const std::string& idLike);

// The envelope: the common keys, with what a command knows added as it goes.
// The run id, the log file and the time taken are read when the object is
// built, so the report may be made before the log file is open.
class Report {
public:
    // Starts the clock, or takes the one the run's start-up started.
    explicit Report(const std::string& command,
                    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

    void SetOutcome(bool changed, bool failed, const std::string& msg);
    void SetKit(const std::string& word);
    void SetConfig(const std::string& url, const std::string& sha256);
    // A command's own key ("packages", "checks", ...). Envelope keys are
    // refused: they are the envelope's to set.
    bool Set(const QString& key, const QJsonValue& value);

    QJsonObject Object() const;
    // The object as one line of JSON, with the line's end.
    QByteArray Json() const;

private:
    QJsonObject object_;
    std::chrono::steady_clock::time_point started_;
};

// A text for JSON: null when empty.
QJsonValue TextOrNull(const std::string& text);

// A failed step's reason in the report: its message without the "failed"
// the action already says; empty unless action is Failed.
std::string FailureReason(Engine::Action action, const std::string& en);

// The report's entries for the document's certificates of one store
// ("root_certificates", "intermediate_certificates"): url, thumbprint,
// subject, expires, action, reason.
QJsonArray CertificatesValue(const std::vector<Engine::CertificateOutcome>& outcomes);

// The report's "extension_policy": action, the browsers' files, those not
// reached and what to do for them, and why it failed.
QJsonObject ExtensionPolicyValue(const Engine::ExtensionPolicyOutcome& outcome);

}  // namespace Kavrel::Fleet
