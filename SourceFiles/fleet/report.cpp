#include "fleet/report.h"

#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>

#include "core/global_holder.h"
#include "core/logger.h"

namespace Kavrel::Fleet {
namespace {

const char* const kEnvelopeKeys[] = {"schema",   "schema_version", "command", "changed",
                                     "failed",   "msg",            "kit",     "host",
                                     "config_url", "config_sha256", "run_id", "log_file",
                                     "duration_seconds"};

// KEY=value lines of os-release, quotes taken off.
std::string OsRelease(const QByteArray& content, const char* key) {
    for (const QByteArray& line : content.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals <= 0 || line.left(equals).trimmed() != key)
            continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) &&
            value.endsWith(value.at(0)))
            value = value.mid(1, value.size() - 2);
        return value.toStdString();
    }
    return std::string();
}

bool HasWord(const std::string& words, const char* word) {
    for (const QByteArray& piece : QByteArray::fromStdString(words).split(' '))
        if (piece == word)
            return true;
    return false;
}

}  // namespace

const std::vector<std::string>& KitWords() {
    static const std::vector<std::string> words = {
        "cryptopro",      "cryptopro-rutoken", "cryptopro-jacarta", "rutoken-full",
        "rutoken-plugin", "jacarta-full",      "jacarta-web"};
    return words;
}

std::string KitWord(Core::InstallKitType kit) {
    const auto index = static_cast<std::size_t>(kit);
    return index < KitWords().size() ? KitWords()[index] : std::string();
}

std::optional<Core::InstallKitType> KitFromWord(const std::string& word) {
    for (std::size_t i = 0; i < KitWords().size(); ++i)
        if (KitWords()[i] == word)
            return static_cast<Core::InstallKitType>(i);
    return std::nullopt;
}

std::string PackageManagerFamily(const std::string& id, const std::string& idLike) {
    const std::string all = id + " " + idLike;
    for (const char* word : {"debian", "ubuntu", "astra"})
        if (HasWord(all, word))
            return "deb";
    for (const char* word : {"rhel", "fedora", "centos", "redos", "altlinux", "suse", "opensuse"})
        if (HasWord(all, word))
            return "rpm";
    if (HasWord(all, "arch"))
        return "arch";
    return "unknown";
}

Host DescribeHost() {
    QFile file(QStringLiteral("/etc/os-release"));
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.read(64 * 1024);
    Host host;
    host.os = OsRelease(content, "ID");
    host.osVersion = OsRelease(content, "VERSION_ID");
    host.packageManager = PackageManagerFamily(host.os, OsRelease(content, "ID_LIKE"));
    host.arch = QSysInfo::currentCpuArchitecture().toStdString();
    return host;
}

QJsonValue TextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(text));
}

Report::Report(const std::string& command) : started_(std::chrono::steady_clock::now()) {
    object_.insert("schema", kReportSchema);
    object_.insert("schema_version", kReportSchemaVersion);
    object_.insert("command", QString::fromStdString(command));
    object_.insert("changed", false);
    object_.insert("failed", false);
    object_.insert("msg", "");
    object_.insert("kit", QJsonValue::Null);
    object_.insert("config_url", QJsonValue::Null);
    object_.insert("config_sha256", QJsonValue::Null);
}

void Report::SetOutcome(bool changed, bool failed, const std::string& msg) {
    object_.insert("changed", changed);
    object_.insert("failed", failed);
    object_.insert("msg", QString::fromStdString(msg));
}

void Report::SetKit(const std::string& word) {
    object_.insert("kit", TextOrNull(word));
}

void Report::SetConfig(const std::string& url, const std::string& sha256) {
    object_.insert("config_url", TextOrNull(url));
    object_.insert("config_sha256", TextOrNull(sha256));
}

bool Report::Set(const QString& key, const QJsonValue& value) {
    for (const char* envelope : kEnvelopeKeys)
        if (key == QLatin1String(envelope))
            return false;
    object_.insert(key, value);
    return true;
}

QJsonObject Report::Object() const {
    QJsonObject object = object_;
    const Host host = DescribeHost();
    object.insert("host", QJsonObject{{"os", QString::fromStdString(host.os)},
                                      {"os_version", QString::fromStdString(host.osVersion)},
                                      {"package_manager", QString::fromStdString(host.packageManager)},
                                      {"arch", QString::fromStdString(host.arch)}});
    object.insert("run_id", QString::fromStdString(Core::GlobalHolder::Guid()));
    object.insert("log_file",
                  QString::fromStdString(Core::Logger::Instance().CurrentPath().string()));
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started_;
    object.insert("duration_seconds", double(qRound64(taken.count() * 1000)) / 1000);
    return object;
}

QByteArray Report::Json() const {
    return QJsonDocument(Object()).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace Kavrel::Fleet
