#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <QString>

#include "core/system_info_collector.h"

namespace Kavrel::Core {

// Where the lines marked for sending go once sending is on. The core does
// not know how they travel: the application installs the sink's maker.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Send(const QString& line) = 0;
    // While held, lines queue and nothing goes out.
    virtual void Hold(bool on) { (void)on; }
};
using LogSinkFactory = std::function<std::unique_ptr<LogSink>()>;

// The single process-wide logger: one line per event to the run's log file,
// and lines marked for it to the log service while sending is on.
class Logger {
public:
    enum Level : int {
        TraceLevel = 0,
        DebugLevel = 1,
        InfoLevel = 2,
        WarnLevel = 3,
        ErrorLevel = 4,
        FatalLevel = 5,
    };

    enum Status : int {
        Plain = 0,
        Start = 1,
        Successful = 2,
        Unsuccessful = 3,
        Failed = 4,
    };

    static constexpr const char* kDirName_ = "Logs";
    // Modes of the log directory and files the logger creates.
    static constexpr std::filesystem::perms kDirMode_ = std::filesystem::perms(0755);
    static constexpr mode_t kFileMode_ = 0644;

    static Logger& Instance();
    static bool Enable(bool on);
    static void EnableSending(bool on);
    // The sink's uploads wait (lines queue) while the window makes its first
    // frame: a connection's set-up would take the processor from it.
    static void HoldSending(bool on);
    // What EnableSending(true) makes the sink with; none: lines stay local.
    static void SetSinkFactory(LogSinkFactory factory);
    // Where the clock of the lines and the file's name come from, installed
    // before any other thread logs; none: a zero time, and "log.txt".
    static void SetSystemInfo(std::unique_ptr<SystemInfoCollector> collector);
    static void Log(std::string_view message, Level level, bool send);
    static void Log(std::string_view message, Status status, bool send);
    static void FuncFailed(const char* function, const char* message);
    static void LogErrCode(const char* name, const std::error_code& code);
    static std::string ToPrefix(const std::vector<std::string>& parts);

    // The line prefix "[dd MMMM hh:mm:ss:zzz yyyy] [LEVEL] " for a moment.
    static std::string LinePrefix(const SystemInfoCollector::Time& time, Level level);
    static std::string FileName(const SystemInfoCollector::Time* time);
    static const char* LevelName(int level);
    static std::string WithPhase(std::string_view message, Status status);
    std::filesystem::path CurrentPath() const;

    ~Logger();

private:
    Logger();

    std::unique_ptr<SystemInfoCollector> collector_;
    std::unique_ptr<LogSink> sender_;
    LogSinkFactory sinkFactory_;
    mutable std::mutex lock_;
    std::filesystem::path path_;
    std::ofstream file_;
};

}  // namespace Kavrel::Core
