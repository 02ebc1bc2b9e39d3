#include "platform/linux/process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <QFile>

#include "core/limits.h"
#include "core/text.h"
#include "platform/linux/tools.h"
#include "privilege/command_line.h"
#include "privilege/environment.h"

namespace Kavrel::Platform {
namespace {

// Commands of this process under way now, on any thread.
std::atomic<int> runningChildren{0};


int Capped(int msecs) {
    const int cap = Core::Limits::Current().processCapMsecs;
    return cap > 0 ? std::min(msecs, cap) : msecs;
}

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QByteArray ReadAll(int fd) {
    QByteArray content;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(buffer, int(got));
    }
    return content;
}

// argv and envp as the C library wants them, owning their strings.
class CStrings {
public:
    void Add(const QByteArray& text) { storage_.push_back(text); }
    char** Pointers() {
        pointers_.clear();
        for (QByteArray& text : storage_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<QByteArray> storage_;
    std::vector<char*> pointers_;
};

// Waits up to msecs for the child to end, without reaping it; true when it did.
bool WaitForExit(pid_t pid, int pidfd, int msecs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            ::poll(&entry, 1, int(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left.count(), 10)));
        }
    }
}

constexpr const char* kToolRecord = "tool.";

// The run directory, root's alone: made when create is true and missing,
// refused when anyone else could write to it or it is a link.
int OpenRunDirectory(bool create) {
    const std::string dir = RunDirectory();
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// When the process started, in clock ticks since boot; 0 when it is gone.
unsigned long long StartTime(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // The name may hold spaces and parentheses: the fields follow its last ")".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // state is field 3, starttime field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

std::string RecordName(long group) {
    return kToolRecord + std::to_string(group);
}

// Written once the tool runs; a record that cannot be written costs only
// the wait of a later run. Written under another name and renamed: a reader
// that found it empty or half written would take it for stale and remove it.
void Record(pid_t group, const QString& program) {
    const int dir = OpenRunDirectory(true);
    if (dir < 0)
        return;
    const std::string pending = "pending." + std::to_string(group);
    const int fd = ::openat(dir, pending.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string line = std::to_string(group) + " " + std::to_string(StartTime(group)) +
                                 " " + QFile::encodeName(program).toStdString() + "\n";
        const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        ::close(fd);
        if (!written || ::renameat(dir, pending.c_str(), dir, RecordName(group).c_str()) != 0)
            ::unlinkat(dir, pending.c_str(), 0);
    }
    ::close(dir);
}

void Forget(pid_t group) {
    const int dir = OpenRunDirectory(false);
    if (dir < 0)
        return;
    ::unlinkat(dir, RecordName(group).c_str(), 0);
    ::close(dir);
}

}  // namespace

std::string RunDirectory() {
    const std::string dir = Core::Limits::Current().runDir;
    return dir.empty() ? "/run/orvant-installer" : dir;
}

std::vector<RecordedTool> RecordedToolsAtWork() {
    std::vector<RecordedTool> tools;
    const int dir = OpenRunDirectory(false);
    if (dir < 0)
        return tools;
    const int listing = ::dup(dir);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        ::close(dir);
        return tools;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries))
        if (std::strncmp(entry->d_name, kToolRecord, std::strlen(kToolRecord)) == 0)
            names.push_back(entry->d_name);
    ::closedir(entries);
    for (const std::string& name : names) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char buffer[512] = {};
        const ssize_t got = fd >= 0 ? ::read(fd, buffer, sizeof buffer - 1) : -1;
        if (fd >= 0)
            ::close(fd);
        std::istringstream fields(std::string(buffer, got > 0 ? std::size_t(got) : 0));
        RecordedTool tool;
        unsigned long long started = 0;
        fields >> tool.group >> started;
        std::getline(fields >> std::ws, tool.program);
        // A live leader must be the one recorded; a group without its leader
        // keeps its number from being given to another process.
        const unsigned long long leader = tool.group > 1 ? StartTime(tool.group) : 0;
        const bool alive = tool.group > 1 && ::kill(-pid_t(tool.group), 0) == 0 &&
                           (leader == 0 || started == 0 || leader == started);
        if (alive)
            tools.push_back(tool);
        else
            ::unlinkat(dir, name.c_str(), 0);
    }
    ::close(dir);
    return tools;
}

std::string ProcessResult::ErrorsTail() const {
    QByteArray said = errors.trimmed();
    if (said.size() > kErrorsTailBytes) {
        said = said.right(kErrorsTailBytes);
        // Whole lines only, unless one line is all there is.
        const int lineEnd = said.indexOf('\n');
        if (lineEnd >= 0 && lineEnd + 1 < said.size())
            said = said.mid(lineEnd + 1);
        // Never start inside a UTF-8 sequence.
        while (!said.isEmpty() && (static_cast<unsigned char>(said.front()) & 0xC0) == 0x80)
            said.remove(0, 1);
    }
    said.replace('\n', " | ");
    return Privilege::Printable(said.toStdString(), kErrorsTailBytes + 64);
}

std::string ProcessResult::FailureTail() const {
    std::string tail = errorText.toStdString() + " exitCode: " + std::to_string(exitCode);
    const std::string said = ErrorsTail();
    if (!said.empty())
        tail += " stderr: " + said;
    return tail;
}

std::string ProcessResult::Explain(const std::string& label, const char* failed) const {
    return label + " " + failed + " " + FailureTail();
}

std::vector<std::string> ProcessResult::ShownLines() const {
    const QByteArray& said = errors.trimmed().isEmpty() ? output : errors;
    return Core::LastLines(std::string_view(said.constData(), std::size_t(said.size())),
                           kShownLines);
}

std::string ProcessResult::ExplainRu(const std::string& what) const {
    const std::string program = "программа " + Core::EscapeControl(what, 80);
    std::string text;
    if (!started)
        text = program + " не запустилась: " + errorText.toStdString();
    else if (!finished)
        text = program + " не завершилась за отведённое время и была остановлена";
    else if (signalled)
        text = program + " прервана сигналом " + std::to_string(exitCode);
    else
        text = program + " завершилась с кодом " + std::to_string(exitCode);
    const std::vector<std::string> lines = ShownLines();
    if (!lines.empty())
        text += ": " + Core::Joined(lines, "\n");
    return text;
}

int RunningChildren() {
    return runningChildren.load();
}

QProcessEnvironment AccountEnvironment(const std::string& name, const std::string& home) {
    QProcessEnvironment environment;
    environment.insert("HOME", QString::fromStdString(home));
    environment.insert("USER", QString::fromStdString(name));
    environment.insert("LOGNAME", QString::fromStdString(name));
    environment.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
    return environment;
}

ProcessResult RunProcess(const ProcessOptions& options) {
    ProcessResult result;
    result.errorText = QStringLiteral("Unknown error");

    QStringList command{options.program};
    command += options.arguments;
    if (!options.user.isEmpty()) {
        QStringList prefix{Tools::Program(Tools::kSudo_), QStringLiteral("-u"), options.user,
                           QStringLiteral("--")};
        if (!options.environment.isEmpty())
            prefix += QStringList{Tools::Program(Tools::kEnv_), QStringLiteral("-i")} +
                      options.environment.toStringList();
        command = prefix + command;
    }
    CStrings argv;
    argv.Add(QFile::encodeName(command.front()));
    for (int i = 1; i < command.size(); ++i)
        argv.Add(command[i].toLocal8Bit());
    // Never this process's own: a window's display and buses are its toolkit's.
    CStrings envp;
    if (options.environment.isEmpty() || !options.user.isEmpty())
        for (const std::string& entry : Privilege::ChildEnvironment())
            envp.Add(QByteArray::fromStdString(entry));
    else
        for (const QString& entry : options.environment.toStringList())
            envp.Add(entry.toLocal8Bit());

    const Fd out(::memfd_create("stdout", MFD_CLOEXEC));
    const Fd err(::memfd_create("stderr", MFD_CLOEXEC));
    if (out.get() < 0 || err.get() < 0) {
        result.errorText = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.get(), STDERR_FILENO);
    // dup2 onto itself would keep close-on-exec; a copy elsewhere first.
    const Fd spare(options.descriptor3 == 3 ? ::fcntl(3, F_DUPFD_CLOEXEC, 10) : -1);
    if (options.descriptor3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, spare.get() >= 0 ? spare.get() : options.descriptor3,
                                         3);
    const QByteArray directory = QFile::encodeName(options.workingDirectory);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: a time-out ends the command and whatever it
    // started, and a signal meant for this program's terminal is not its.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv.Pointers()[0], &actions, &attributes,
                                       argv.Pointers(), envp.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        result.errorText = QString::fromLocal8Bit(std::strerror(spawned));
        return result;
    }
    result.started = true;
    struct Running {
        Running() { ++runningChildren; }
        ~Running() { --runningChildren; }
    } running;

    struct Recorded {
        Recorded(bool on, pid_t group, const QString& program) : on_(on), group_(group) {
            if (on_)
                Record(group_, program);
        }
        ~Recorded() {
            if (on_)
                Forget(group_);
        }
        bool on_;
        pid_t group_;
    } recorded(options.recorded, pid, options.program);

    const Fd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    result.finished = WaitForExit(pid, pidfd.get(), Capped(options.finishMsecs));
    if (!result.finished) {
        // Ask first: sudo and package managers pass SIGTERM on and clean up,
        // while a SIGKILL would leave their children behind.
        result.errorText = QStringLiteral("Process operation timed out");
        ::kill(-pid, SIGTERM);
        WaitForExit(pid, pidfd.get(), terminateGraceMsecs);
    }
    // Whatever of the group outlived its leader's time-out goes with it; the
    // leader is not reaped yet, so the group's number is still its own.
    if (!result.finished)
        ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) {
        result.exitCode = WTERMSIG(status);  // a signal is never a success
        result.signalled = true;
    }
    result.output = ReadAll(out.get());
    result.errors = ReadAll(err.get());
    return result;
}

}  // namespace Kavrel::Platform
