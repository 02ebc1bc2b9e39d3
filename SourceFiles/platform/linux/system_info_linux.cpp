/*
 * Answers what the installer asks about the machine and its user: time, identifiers, data
 * directory, system name, user name and root rights. The static steps take their input as
 * arguments, and the const methods feed them the real clock, machine id and environment.
 * GetAppDataDir puts its warning in a list shared by the whole process, since the log may not be
 * open yet. LogDeferredWarnings empties that list into the logger, so it belongs after the log is
 * opened.
 */
#include "platform/linux/system_info_linux.h"

#include <unistd.h>

#include <cstdint>
#include <mutex>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include "core/logger.h"

namespace Kavrel::Platform {
namespace {

std::mutex& WarningsLock() {
    static std::mutex lock;
    return lock;
}

// Shared by every collector in the process; hold WarningsLock() for each access.
std::vector<std::string>& Warnings() {
    static std::vector<std::string> warnings;
    return warnings;
}

}  // namespace

SystemInfoCollector::Time SystemInfoCollector::TimeFrom(const QDateTime& moment) {
    Time t;
    const QDate date = moment.date();
    const QTime time = moment.time();
    t.milliseconds = time.msec();
    t.second = time.second();
    t.minute = time.minute();
    t.hour = time.hour();
    t.day = date.day();
    t.month = date.month();
    t.year = date.year();
    // The two names follow the system's language, so they suit display, not comparison; the
    // numbers do not depend on it.
    const QLocale locale = QLocale::system();
    t.dayName = locale.toString(moment, QStringLiteral("ddd")).toStdString();
    t.monthName = locale.toString(moment, QStringLiteral("MMMM")).toStdString();
    return t;
}

SystemInfoCollector::Time SystemInfoCollector::CurrentTime() const {
    return TimeFrom(QDateTime::currentDateTime());
}

std::string SystemInfoCollector::GenerateGuid() const {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string SystemInfoCollector::FingerprintOf(const QByteArray& machineId) {
    // The hex digest has 64 characters, so the length check in FingerprintFromHex always passes
    // here; its first 16 decide the result.
    return FingerprintFromHex(
        QCryptographicHash::hash(machineId, QCryptographicHash::Sha256).toHex());
}

std::string SystemInfoCollector::FingerprintFromHex(const QByteArray& hex) {
    std::string result;
    if (hex.size() < 16)
        return result;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        // The characters' own codes are packed, not the hex digits they spell, with the first one
        // lowest: "abcd" gives 0x64636261, which is appended as 1684234849.
        for (int b = 3; b >= 0; --b)
            value = (value << 8) | static_cast<unsigned char>(hex.at(i * 4 + b));
        result += std::to_string(static_cast<std::int32_t>(value));
    }
    return result;
}

std::string SystemInfoCollector::GetMachineFingerprint() const {
    return FingerprintOf(QSysInfo::machineUniqueId());
}

QString SystemInfoCollector::StripAppName(const QString& location, const QString& appName) {
    // The extra 1 drops the slash before the name: "/home/ann/.local/share/app" with "app" gives
    // "/home/ann/.local/share". A location no longer than the name is left alone, which keeps the
    // length from going negative.
    if (!appName.isEmpty() && location.size() > appName.size() && location.endsWith(appName))
        return location.left(location.size() - appName.size() - 1);
    return location;
}

QString SystemInfoCollector::DataDirFor(const QString& xdgDataHome, const QString& toolkitLocation,
                                       const QString& appName, const QString& home,
                                       QString* warning) {
    QString dir;
    if (!xdgDataHome.isEmpty() && QDir::isRelativePath(xdgDataHome)) {
        // A relative path would be read against whatever directory the
        // program was started in, and the package tools then take files
        // under it for package names.
        dir = home + QStringLiteral("/.local/share");
        if (warning)
            *warning = QStringLiteral("GetAppDataDir: XDG_DATA_HOME \"%1\" is not an absolute "
                                      "path and is ignored; using \"%2\"")
                           .arg(xdgDataHome, QDir::cleanPath(QDir(dir).absolutePath()));
    } else {
        dir = StripAppName(toolkitLocation, appName);
    }
    return QDir::cleanPath(QDir(dir).absolutePath());
}

std::filesystem::path SystemInfoCollector::GetAppDataDir() const {
    QString warning;
    const QString dir =
        DataDirFor(qEnvironmentVariable("XDG_DATA_HOME"),
                   QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                   QCoreApplication::applicationName(), QDir::homePath(), &warning);
    if (!warning.isEmpty()) {
        std::lock_guard<std::mutex> guard(WarningsLock());
        Warnings().push_back(warning.toStdString());
    }
    if (!QDir(dir).exists())
        QDir().mkpath(dir);
    return std::filesystem::path(dir.toStdString());
}

std::vector<std::string> SystemInfoCollector::TakeDeferredWarnings() {
    std::lock_guard<std::mutex> guard(WarningsLock());
    std::vector<std::string> taken;
    // Copying and emptying happen under one lock, so a warning from another thread lands either in
    // this batch or in the next, never in both.
    taken.swap(Warnings());
    return taken;
}

void SystemInfoCollector::LogDeferredWarnings() {
    // The lock is already released when the first line is logged, so logging never holds up
    // GetAppDataDir.
    for (const std::string& warning : TakeDeferredWarnings())
        Core::Logger::Log(warning, Core::Logger::WarnLevel, true);
}

std::string SystemInfoCollector::GetOSName() const {
    return QSysInfo::prettyProductName().toStdString();
}

std::string SystemInfoCollector::UserName() const {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty())
        return "Unavailable";
    return name.toStdString();
}

bool SystemInfoCollector::AdminRights() const {
    // The effective user id counts, because the kernel checks permissions against it.
    return geteuid() == 0;
}

}  // namespace Kavrel::Platform
