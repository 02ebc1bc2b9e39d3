#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Kavrel::Core {

// Answers what the system asks about the machine, the user and the clock.
// The core knows no implementation: the application makes one and hands it
// to the logger (Logger::SetSystemInfo).
class SystemInfoCollector {
public:
    struct Time {
        int milliseconds = 0;
        int second = 0;
        int minute = 0;
        int hour = 0;
        int day = 0;
        int month = 0;
        int year = 0;
        std::string dayName;
        std::string monthName;
    };

    virtual ~SystemInfoCollector() = default;
    virtual Time CurrentTime() const = 0;
    virtual std::string GenerateGuid() const = 0;
    virtual std::string GetMachineFingerprint() const = 0;
    virtual std::filesystem::path GetAppDataDir() const = 0;
    virtual std::string GetOSName() const = 0;
    virtual std::string UserName() const = 0;
    virtual bool AdminRights() const = 0;
};

}  // namespace Kavrel::Core
