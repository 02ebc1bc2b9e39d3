/*
 * Builds the report as one JSON object. The constructor fills the fixed envelope keys, dedicated
 * setters change some of them, and Set adds the command's own keys while refusing the fixed names.
 * Object completes a copy with the run's id, the log path and the duration. The free functions
 * turn engine outcomes and facts about the host into JSON values, mostly with null in place of
 * empty text.
 */
#include "fleet/report.h"

#include <array>

#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>

#include "core/global_holder.h"
#include "core/logger.h"

namespace Kavrel::Fleet {
namespace {

// The names Set refuses. The last two are filled in only by Object. Adding a name means raising
// the array's size as well, or the build fails.
const std::array<const char*, 12> kEnvelopeKeys = {
    "schema", "schema_version", "command", "changed", "failed", "msg", "kit", "host",
    "config_url", "config_sha256", "run_id", "log_file"};

// The unquoted value of KEY= in an os-release file.
std::string OsReleaseValue(const QByteArray& content, const QByteArray& key) {
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray line = raw.trimmed();
        // The key must start the line and be followed directly by "=", so "ID" matches neither
        // VERSION_ID nor ID_LIKE. The first match wins.
        if (!line.startsWith(key + "="))
            continue;
        QByteArray value = line.mid(key.size() + 1).trimmed();
        // Strips one pair of equal quotes, so "12" in quotes gives 12. The length test keeps a
        // single quote character from counting as both ends. Escapes inside the value are left as
        // they are.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value.toStdString();
    }
    return {};
}

}  // namespace

// Compares whole words of both fields, in lower case only. A system whose own id is not listed is
// still placed through its relatives: with an ID_LIKE of "ubuntu debian" it is "deb".
std::string PackageManagerFamily(const std::string& id, const std::string& idLike) {
    const QStringList names = QString::fromStdString(id + " " + idLike).split(' ', Qt::SkipEmptyParts);
    const auto any = [&names](std::initializer_list<const char*> family) {
        for (const char* name : family)
            if (names.contains(QLatin1String(name)))
                return true;
        return false;
    };
    // The families are tried in this order, so a system naming words of two of them gets the
    // earlier one.
    if (any({"debian", "ubuntu", "astra"}))
        return "deb";
    if (any({"rhel", "fedora", "centos", "redos", "altlinux", "suse", "opensuse"}))
        return "rpm";
    if (any({"arch"}))
        return "arch";
    return "unknown";
}

Host DescribeHost() {
    Host host;
    QByteArray release;
    // The second path is tried only when the first cannot be opened. If neither can, release stays
    // empty and the values from Qt below take over.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            release = file.readAll();
            break;
        }
    }
    host.os = OsReleaseValue(release, "ID");
    if (host.os.empty())
        host.os = QSysInfo::productType().toStdString();
    host.osVersion = OsReleaseValue(release, "VERSION_ID");
    if (host.osVersion.empty())
        host.osVersion = QSysInfo::productVersion().toStdString();
    // Uses the id after the fallback, so the family can be found even without an os-release file.
    host.packageManager = PackageManagerFamily(host.os, OsReleaseValue(release, "ID_LIKE"));
    host.arch = QSysInfo::currentCpuArchitecture().toStdString();
    return host;
}

QJsonValue TextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(text));
}

// Gives the outcome, kit and configuration keys a value at once, so a run that ends early still
// reports them: nulls for the kit and configuration, an empty string for the message.
Report::Report(const std::string& command, std::chrono::steady_clock::time_point started)
    : started_(started) {
    object_["schema"] = QString::fromLatin1(kReportSchema);
    object_["schema_version"] = kReportSchemaVersion;
    object_["command"] = QString::fromStdString(command);
    object_["changed"] = false;
    object_["failed"] = false;
    object_["msg"] = QString();
    object_["kit"] = QJsonValue::Null;
    const Host host = DescribeHost();
    object_["host"] = QJsonObject{{"os", QString::fromStdString(host.os)},
                                  {"os_version", QString::fromStdString(host.osVersion)},
                                  {"package_manager", QString::fromStdString(host.packageManager)},
                                  {"arch", QString::fromStdString(host.arch)}};
    object_["config_url"] = QJsonValue::Null;
    object_["config_sha256"] = QJsonValue::Null;
}

// Replaces all three values together, so a later call leaves nothing of an earlier outcome.
void Report::SetOutcome(bool changed, bool failed, const std::string& msg) {
    object_["changed"] = changed;
    object_["failed"] = failed;
    object_["msg"] = QString::fromStdString(msg);
}

void Report::SetKit(const std::string& word) {
    object_["kit"] = TextOrNull(word);
}

void Report::SetConfig(const std::string& url, const std::string& sha256) {
    object_["config_url"] = TextOrNull(url);
    object_["config_sha256"] = TextOrNull(sha256);
}

// A refused key changes nothing and returns false; another key is added, or replaces the value it
// had, which is how defaults give way to results.
bool Report::Set(const QString& key, const QJsonValue& value) {
    for (const char* envelope : kEnvelopeKeys)
        if (key == QLatin1String(envelope))
            return false;
    // Not in the list above but reserved all the same, since Object would overwrite it.
    if (key == QLatin1String("duration_seconds"))
        return false;
    object_[key] = value;
    return true;
}

QJsonObject Report::Object() const {
    // Works on a copy, so the report can still be changed and asked again later, with a new
    // duration each time.
    QJsonObject object = object_;
    object["run_id"] = QString::fromStdString(Core::GlobalHolder::Guid());
    object["log_file"] = QString::fromStdString(Core::Logger::Instance().CurrentPath().string());
    // The steady clock is not moved by changes to the system time. A run of 1.23456 s is scaled to
    // 1234.56, rounded to 1235 and reported as 1.235.
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started_;
    // Milliseconds are enough, and keep the number short.
    object["duration_seconds"] = double(qRound64(taken.count() * 1000)) / 1000.0;
    return object;
}

// Compact form has no line breaks of its own, so the report is exactly one line.
QByteArray Report::Json() const {
    return QJsonDocument(Object()).toJson(QJsonDocument::Compact) + '\n';
}

std::string FailureReason(Engine::Action action, const std::string& en) {
    if (action != Engine::Action::Failed)
        return {};
    static const std::string kFailed = "failed: ";
    // Drops the leading word because the action already says it: "failed: no space" becomes "no
    // space". A text without that prefix is returned whole.
    return en.rfind(kFailed, 0) == 0 ? en.substr(kFailed.size()) : en;
}

// Keeps the order of the outcomes. The url is written even when empty, while the other text fields
// turn into null.
QJsonArray CertificatesValue(const std::vector<Engine::CertificateOutcome>& outcomes) {
    QJsonArray certs;
    for (const Engine::CertificateOutcome& e : outcomes)
        certs.append(QJsonObject{
            {"url", QString::fromStdString(e.url)},
            {"thumbprint", TextOrNull(e.result.thumbprint)},
            {"subject", TextOrNull(e.result.subject)},
            {"expires", TextOrNull(e.result.validTo)},
            {"action", Engine::ActionWord(e.action)},
            {"reason", TextOrNull(FailureReason(e.action, e.en))},
        });
    return certs;
}

QJsonObject ExtensionPolicyValue(const Engine::ExtensionPolicyOutcome& outcome) {
    QJsonArray browsers;
    // A failed browser's text is reported as it stands; only the overall reason below loses its
    // "failed: " prefix.
    for (const Engine::BrowserPolicyOutcome& e : outcome.browsers) {
        QJsonArray notes;
        for (const std::string& note : e.notes)
            notes.append(QString::fromStdString(note));
        browsers.append(QJsonObject{
            {"browser", QString::fromStdString(e.key)},
            {"name", QString::fromStdString(e.name)},
            {"file", QString::fromStdString(e.file)},
            {"action", Engine::ActionWord(e.action)},
            {"reason", TextOrNull(e.action == Engine::Action::Failed ? e.en : std::string())},
            {"notes", notes},
        });
    }
    // Kept apart from the browsers above because these entries have a message instead of a file
    // and an action.
    QJsonArray unreached;
    for (const Platform::BrowserPolicy::Unreached& e : outcome.unreached)
        unreached.append(QJsonObject{{"browser", QString::fromStdString(e.key)},
                                     {"name", QString::fromStdString(e.nameEn)},
                                     {"msg", QString::fromStdString(e.whatEn)}});
    // The same four keys are present for any outcome, with an empty array where there are no
    // browsers to list.
    return QJsonObject{{"action", Engine::ActionWord(outcome.action)},
                       {"browsers", browsers},
                       {"unreached", unreached},
                       {"reason", TextOrNull(FailureReason(outcome.action, outcome.en))}};
}

}  // namespace Kavrel::Fleet
