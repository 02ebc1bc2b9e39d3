#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

#include "core/system_info_collector.h"

namespace Kavrel::Platform {

class SystemInfoCollector final : public Core::SystemInfoCollector {
public:
    Time CurrentTime() const override;
    std::string GenerateGuid() const override;
    std::string GetMachineFingerprint() const override;
    std::filesystem::path GetAppDataDir() const override;
    std::string GetOSName() const override;
    std::string UserName() const override;
    bool AdminRights() const override;

    // The pure steps behind the answers above, open to tests.
    static Time TimeFrom(const QDateTime& moment);
    static std::string FingerprintOf(const QByteArray& machineId);
    // Four little-endian 32-bit integers read from the first 16 hex characters.
    static std::string FingerprintFromHex(const QByteArray& hex);
    static QString StripAppName(const QString& location, const QString& appName);
    // The data directory for a value of XDG_DATA_HOME: a relative value is
    // invalid and ignored (warning says so); the result is always absolute.
    static QString DataDirFor(const QString& xdgDataHome, const QString& toolkitLocation,
                              const QString& appName, const QString& home, QString* warning);

    // The data directory is chosen before the log file is open: its warnings
    // wait here until the logger can take them, and are logged once.
    static std::vector<std::string> TakeDeferredWarnings();
    static void LogDeferredWarnings();
};

}  // namespace Kavrel::Platform
