/*
 * Turns each event into one timestamped line, appends it to the run's file and, when marked,
 * passes a copy to the sink. The other logging calls end in the Log that takes a Level, which does
 * the writing and sending under lock_. Enable opens the file and needs GlobalHolder::DataDir set
 * first; EnableSending makes the sink and needs the factory first. Without an open file or a sink,
 * Log skips that destination.
 */
#include "core/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/global_holder.h"
#include "core/text.h"

#include <QString>

namespace Kavrel::Core {
namespace {

// Pads with zeros but never cuts: 7 at width 3 gives 007, while 1234 stays 1234.
void AppendPadded(std::string& out, int value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        out.append(width - digits.size(), '0');
    out += digits;
}

}  // namespace

Logger::Logger() = default;

Logger::~Logger() = default;

Logger& Logger::Instance() {
    static Logger logger;
    return logger;
}

const char* Logger::LevelName(int level) {
    switch (level) {
    case TraceLevel: return "TRACE";
    case DebugLevel: return "DEBUG";
    case InfoLevel: return "INFO";
    case WarnLevel: return "WARN";
    case ErrorLevel: return "ERROR";
    case FatalLevel: return "FATAL";
    default: return "";
    }
}

std::string Logger::LinePrefix(const SystemInfoCollector::Time& time, Level level) {
    std::string prefix;
    prefix.reserve(256);
    prefix += '[';
    AppendPadded(prefix, time.day, 2);
    prefix += ' ';
    prefix += time.monthName;
    prefix += ' ';
    AppendPadded(prefix, time.hour, 2);
    prefix += ':';
    AppendPadded(prefix, time.minute, 2);
    prefix += ':';
    AppendPadded(prefix, time.second, 2);
    prefix += ':';
    AppendPadded(prefix, time.milliseconds, 3);
    prefix += ' ';
    prefix += std::to_string(time.year);
    prefix += "] [";
    prefix += LevelName(level);
    prefix += "] ";
    return prefix;
}

// The numbers are not padded, so month 3 and day 5 give _3_5_ and the names do not sort by time as
// text.
std::string Logger::FileName(const SystemInfoCollector::Time* time) {
    if (!time)
        return "log.txt";
    return std::to_string(time->year) + "_" + std::to_string(time->month) + "_" +
           std::to_string(time->day) + "_" + std::to_string(time->hour) + "_" +
           std::to_string(time->minute) + "_" + std::to_string(time->second) + ".txt";
}

std::string Logger::WithPhase(std::string_view message, Status status) {
    const char* word = nullptr;
    switch (status) {
    case Start: word = "start"; break;
    case Successful: word = "successful"; break;
    case Unsuccessful: word = "unsuccessful"; break;
    case Failed: word = "failed"; break;
    default: return std::string(message);
    }
    // ToPrefix ends with the separator, so "CheckingPackage" with Start becomes "CheckingPackage:
    // start".
    return ToPrefix({std::string(message)}) + word;
}

bool Logger::Enable(bool on) {
    Logger& self = Instance();
    if (!on) {
        // The lock keeps the file from closing in the middle of another thread's line. path_ is
        // kept, so CurrentPath still names the last file.
        std::lock_guard<std::mutex> guard(self.lock_);
        self.file_.close();
        return true;
    }
    std::string name = "log.txt";
    if (self.collector_) {
        const SystemInfoCollector::Time now = self.collector_->CurrentTime();
        name = FileName(&now);
    }
    // create_directory makes only the last component, so the data directory must exist. It returns
    // false for a directory already there, whose permissions are then left alone.
    const std::filesystem::path dir = GlobalHolder::DataDir() / kDirName_;
    // throws filesystem_error on failure
    if (std::filesystem::create_directory(dir))
        std::filesystem::permissions(dir, kDirMode_);
    std::lock_guard<std::mutex> guard(self.lock_);
    self.path_ = dir / name;
    // The mode is the program's, whatever umask the caller left.
    const int created = ::open(self.path_.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode_);
    // If the name already exists, O_EXCL makes the open fail; that file keeps its mode and is
    // opened for appending below.
    if (created >= 0) {
        (void)::fchmod(created, kFileMode_);
        ::close(created);
    }
    if (self.file_.is_open())
        self.file_.close();
    // Append: a second run started within the same second must not wipe the
    // first run's record.
    self.file_.clear();
    self.file_.open(self.path_, std::ios::out | std::ios::app);
    return self.file_.is_open();
}

std::filesystem::path Logger::CurrentPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return path_;
}

void Logger::EnableSending(bool on) {
    Logger& self = Instance();
    if (on) {
        std::lock_guard<std::mutex> guard(self.lock_);
        // A second call keeps the existing sink. The factory runs under lock_, which is not
        // recursive, so it must not log.
        if (!self.sender_ && self.sinkFactory_)
            self.sender_ = self.sinkFactory_();
        return;
    }
    std::unique_ptr<LogSink> old;
    {
        std::lock_guard<std::mutex> guard(self.lock_);
        // Once moved out, sender_ is null and Log stops sending while the old sink finishes.
        old = std::move(self.sender_);
    }
    // Destroyed outside the lock: it waits for the upload under way, and
    // other threads must keep logging meanwhile.
    old.reset();
}

void Logger::HoldSending(bool on) {
    Logger& self = Instance();
    std::lock_guard<std::mutex> guard(self.lock_);
    // The hold is not remembered: without a sink this does nothing, and a sink made later is not
    // told of it.
    if (self.sender_)
        self.sender_->Hold(on);
}

void Logger::SetSinkFactory(LogSinkFactory factory) {
    Logger& self = Instance();
    std::lock_guard<std::mutex> guard(self.lock_);
    self.sinkFactory_ = std::move(factory);
}

void Logger::SetSystemInfo(std::unique_ptr<SystemInfoCollector> collector) {
    Logger& self = Instance();
    std::lock_guard<std::mutex> guard(self.lock_);
    self.collector_ = std::move(collector);
}

void Logger::Log(std::string_view raw, Level level, bool send) {
    // One call is one line, whatever a logged value holds.
    const std::string message = EscapeControl(raw);
    Logger& self = Instance();
    // collector_ is read before the lock is taken, so it must not be replaced while other threads
    // log. Lines of two threads can also land slightly out of time order.
    const SystemInfoCollector::Time now =
        self.collector_ ? self.collector_->CurrentTime() : SystemInfoCollector::Time{};
    std::string line = LinePrefix(now, level);
    std::lock_guard<std::mutex> guard(self.lock_);
    if (self.file_.is_open()) {
        self.file_.write(line.data(), static_cast<std::streamsize>(line.size()));
        self.file_.write(message.data(), static_cast<std::streamsize>(message.size()));
        self.file_.put('\n');
        // Flushing each line hands it to the system at once, so it survives a crash of the
        // process.
        self.file_.flush();
    }
    // The guid and fingerprint are added after the file write, so they appear only in the sent
    // copy. Send runs under lock_ and must not log on this thread.
    if (send && self.sender_) {
        line += '[';
        line += GlobalHolder::Guid();
        line += "] [";
        line += GlobalHolder::Fingerprint();
        line += "] ";
        line += message;
        self.sender_->Send(QString::fromStdString(line));
    }
}

void Logger::Log(std::string_view message, Status status, bool send) {
    // Phase lines are written at TraceLevel, even for Failed.
    Log(WithPhase(message, status), TraceLevel, send);
}

void Logger::FuncFailed(const char* function, const char* message) {
    // Neither pointer may be null, as strings are built from both.
    Log(ToPrefix({function, "failed"}) + message, ErrorLevel, true);
}

void Logger::LogErrCode(const char* name, const std::error_code& code) {
    Log(ToPrefix({name}) + code.message(), ErrorLevel, true);
}

// Each part is followed by the separator, the last one too: {"a", "b"} gives "a: b: ", ready for
// the message.
std::string Logger::ToPrefix(const std::vector<std::string>& parts) {
    std::string out;
    out.reserve(64);
    for (const std::string& part : parts) {
        out += part;
        out += ": ";
    }
    return out;
}

}  // namespace Kavrel::Core
