/*
 * Waits out package managers that are still at work, then finds and, where allowed, finishes an
 * installation that was cut off. RepairInterruptedRuns drives it: the wait polls recorded tools
 * and package locks, and only once these are free does the Debian or Arch step examine the
 * database. That order matters, since a database a running tool is changing can look like one left
 * half done. The outcome is a Repair value with English and Russian text, to which a note from the
 * wait is joined last.
 */
#include "upkeep/repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <QDir>
#include <QFile>

#include "core/logger.h"
#include "core/limits.h"
#include "core/text.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"

namespace Kavrel::Upkeep {
namespace {

using Core::Logger;
using Platform::ProcessResult;
using Platform::RunProcess;
using Platform::Tools;
using PkgMgrType = Platform::Installer::PkgMgrType;

constexpr const char* kPrefix = "Repair: ";

void Log(const std::string& text, Logger::Level level) {
    Logger::Log(kPrefix + text, level, true);
}

// With most 3, five non-blank lines lose their first two and the last three remain in order.
std::vector<std::string> Lines(const QByteArray& output, std::size_t most) {
    std::vector<std::string> lines;
    for (const QByteArray& line : output.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(line.trimmed().toStdString());
    if (lines.size() > most)
        lines.erase(lines.begin(), lines.end() - long(most));
    return lines;
}

Repair Fail(Repair repair, const ProcessResult& run, const std::string& command) {
    repair.state = Repair::State::Failed;
    repair.en = "the package database was left half done by an interrupted run, and " + command +
                " failed: run \"" + command + "\" as root, mend what it reports, then run again";
    repair.ru = "прерванная установка не завершена: " + command +
                " не выполнен; выполните его от имени root и исправьте ошибки";
    for (const std::string& line : Lines(run.errors + run.output, 3))
        repair.details.push_back(line);
    Log(run.Explain(command), Logger::ErrorLevel);
    return repair;
}

std::string AdminDir() {
    const std::string dir = Core::Limits::Current().dpkgAdminDir;
    return dir.empty() ? "/var/lib/dpkg" : dir;
}

// dpkg's journal of changes not yet merged into its status file: what
// --audit reads first. Anything there is worth asking about.
bool JournalPending() {
    return !QDir(QString::fromStdString(AdminDir() + "/updates"))
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty();
}

// With an empty journal and halfInstalled unset or false the result is Clean and no dpkg is
// started; halfInstalled is asked only when the journal is empty. After a finding, state goes from
// Needed to Repaired or Failed.
Repair Debian(const RepairRun& run) {
    Repair result;
    if (!JournalPending() && !(run.halfInstalled && run.halfInstalled()))
        return result;
    const bool repair = run.repair;
    const ProcessResult audit =
        RunProcess({Tools::Program(Tools::kDpkg_), {"--audit"}, Platform::queryTimeoutMsecs});
    if (!audit.started) {
        Log("cannot start dpkg --audit: " + audit.errorText.toStdString(), Logger::WarnLevel);
        return result;
    }
    // dpkg --audit prints what it found and, from dpkg 1.20, exits 1 then.
    const std::vector<std::string> found = Lines(audit.output, 20);
    // Only the printed lines decide. Testing audit.Ok() here would be wrong, because a finding may
    // come with exit code 1.
    if (found.empty())
        return result;
    result.details = Lines(audit.output, 3);
    result.state = Repair::State::Needed;
    result.en = "the package database was left half done by an interrupted run";
    result.ru = "предыдущая установка была прервана";
    Log(result.en + ": " + Core::Joined(found, " / "), Logger::WarnLevel);
    if (!repair)
        return result;

    // This has to come before apt-get, which refuses to install while dpkg is interrupted.
    const ProcessResult configure =
        RunProcess(Platform::PackageTool(Tools::Program(Tools::kDpkg_), {"--configure", "-a"}));
    if (!configure.Ok())
        return Fail(result, configure, "dpkg --configure -a");
    std::string done = "dpkg --configure -a";
    // Broken dependencies are fixed only when apt says there are any.
    const ProcessResult check =
        RunProcess({Tools::Program(Tools::kAptGet_), {"check"}, Platform::queryTimeoutMsecs});
    // A check that could not start is passed over, not counted as a failure: the state still
    // becomes Repaired, and en names only the dpkg step.
    if (check.started && !check.Ok()) {
        const ProcessResult fix = RunProcess(
            Platform::PackageTool(Tools::Program(Tools::kAptGet_), {"-f", "install", "-y"}));
        if (!fix.Ok())
            return Fail(result, fix, "apt-get -f install");
        done += ", apt-get -f install -y";
    }
    result.state = Repair::State::Repaired;
    result.en = "an interrupted installation was finished (" + done + ")";
    result.ru = "прерванная установка завершена";
    Log(result.en, Logger::InfoLevel);
    return result;
}

// The kernel cuts comm to 15 bytes, so a longer name comes back shortened; "pacman" fits whole. A
// process that has ended gives an empty string.
std::string ProgramOf(long pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed().toStdString() : std::string();
}

// A process named pacman running now: its id, or 0.
long PacmanPid() {
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        const long id = pid.toLong(&number);
        if (number && ProgramOf(id) == "pacman")
            return id;
    }
    return 0;
}

std::string PacmanLock() {
    const std::string configured = Core::Limits::Current().pacmanLockPath;
    return configured.empty() ? "/var/lib/pacman/db.lck" : configured;
}

// Who holds an fcntl write lock on path, asked without taking one: the
// query cannot leave a lock behind, and the descriptor, read-only, never
// creates the file.
std::optional<LockHolder> FcntlHolder(const std::string& path) {
    // O_NOFOLLOW makes a link in the lock's place fail to open. An absent or unreadable file
    // returns nullopt just as an unlocked one does, so nullopt means that no holder was seen.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The zeroed fields matter: l_start and l_len of 0 cover the whole file, and F_OFD_GETLK
    // demands an l_pid of 0. Asking about a write lock also reports a read lock, since the two
    // conflict.
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    int asked = ::fcntl(fd, F_OFD_GETLK, &query);
    // Kernels without open file description locks answer EINVAL; the older F_GETLK is then asked
    // with a freshly filled struct.
    if (asked != 0 && errno == EINVAL) {
        query = {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        asked = ::fcntl(fd, F_GETLK, &query);
    }
    ::close(fd);
    if (asked != 0 || query.l_type == F_UNLCK)
        return std::nullopt;
    LockHolder holder;
    holder.path = path;
    // An open file description's lock has no process: -1.
    holder.pid = query.l_pid > 0 ? long(query.l_pid) : 0;
    if (holder.pid)
        holder.program = ProgramOf(holder.pid);
    return holder;
}

// Whole seconds, cut and not rounded: 1900 ms is shown as "1 s".
std::string Seconds(std::chrono::steady_clock::duration taken) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(taken).count()) + " s";
}

std::string Shown(const Platform::RecordedTool& tool) {
    const std::string program = QFile::decodeName(QByteArray::fromStdString(tool.program))
                                    .section('/', -1)
                                    .toStdString();
    return "the previous run's " + (program.empty() ? std::string("tool") : program) +
           " (process group " + std::to_string(tool.group) + ")";
}

// Blocked with busy set means the obstacle ends when the other program does; Arch sets Blocked
// without busy for a stale lock, which needs a person.
Repair Busy(const std::string& en, const std::string& ru) {
    Repair result;
    result.state = Repair::State::Blocked;
    result.busy = true;
    result.en = en;
    result.ru = ru;
    return result;
}

// Waits, while run.repair, for a tool an earlier run left at work and for
// any package manager holding its locks; a look only says what it sees.
// Nothing: free to go on, what was waited for in note.
std::optional<Repair> WaitForPackageManagers(PkgMgrType type, const RepairRun& run,
                                             std::string& note) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // The longer of the two waits applies, so even a lockWait of 0 leaves a recorded tool
    // kPreviousToolWait to finish.
    const std::chrono::milliseconds previousWait = std::max(run.lockWait, kPreviousToolWait);
    // Each kind of holder has its own clock, started when first seen and never reset: a second
    // foreign package manager that follows the first gets only what is left of the same lockWait.
    std::optional<Clock::time_point> previousSince;
    std::optional<Clock::time_point> foreignSince;
    std::string waitedFor;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool stop = run.stop && run.stop();
        const std::vector<Platform::RecordedTool> tools = Platform::RecordedToolsAtWork();
        std::optional<LockHolder> holder;
        // Locks are asked about only when no recorded tool is at work; otherwise that tool's own
        // lock could be taken for another package manager's and held to lockWait.
        if (tools.empty())
            holder = PackageLockHolder(type);
        // This exit comes before stop is acted on, so a run asked to stop while nothing is in the
        // way returns no Busy from here.
        if (tools.empty() && !holder)
            break;
        std::string who;
        std::string said;
        if (!tools.empty()) {
            who = Shown(tools.front());
            said = who + " is still at work";
        } else {
            who = "another package manager" +
                  (holder->program.empty() ? std::string() : ", " + holder->program) +
                  (holder->pid ? " (process " + std::to_string(holder->pid) + ")" : std::string());
            said = "another package manager is at work: " + holder->Shown();
        }
        // A look never sleeps. It returns nullopt with note filled, which RepairInterruptedRuns
        // takes as the reason to leave the database unexamined.
        if (!run.repair) {
            note = said + "; what it holds was not looked at";
            Log(note, Logger::InfoLevel);
            return std::nullopt;
        }
        std::optional<Clock::time_point>& since = !tools.empty() ? previousSince : foreignSince;
        const std::chrono::milliseconds bound = !tools.empty() ? previousWait : run.lockWait;
        if (!since) {
            since = now;
            if (bound.count() > 0)
                Log(said + "; waiting up to " + Seconds(bound) + " for it to end",
                    Logger::InfoLevel);
        }
        waitedFor = who;
        // With a lockWait of 0 a foreign holder ends the wait in the round that first sees it, as
        // now - *since is 0 and 0 >= 0 holds. With 1000 ms and polls 200 ms apart, the sixth look
        // at the latest gives up. The time reported runs from start, so it covers both kinds of
        // holder.
        if (stop || now - *since >= bound) {
            const std::string waited = "; waited " + Seconds(now - start);
            Repair busy =
                stop ? Busy("stopped while waiting: " + said + waited,
                            "остановлено во время ожидания другой программы установки")
                     : Busy(said + waited + "; nothing was done, run again once it has ended",
                            "работает другая программа установки пакетов: повторите позже");
            Log(busy.en, stop ? Logger::InfoLevel : Logger::ErrorLevel);
            return busy;
        }
        std::this_thread::sleep_for(kLockPollInterval);
    }
    if (!waitedFor.empty()) {
        note = "waited " + Seconds(Clock::now() - start) + " for " + waitedFor + " to end";
        Log(note, Logger::InfoLevel);
    }
    return std::nullopt;
}

// PackageLockHolder reports a stale lock as no holder, so it passes the wait and is caught here.
// Looking for a pacman again also covers one that started since the wait ended.
Repair Arch() {
    Repair result;
    const std::string lock = PacmanLock();
    if (!QFile::exists(QString::fromStdString(lock)) || PacmanPid())
        return result;
    // pacman's own advice is to remove it by hand once sure: not ours to do.
    result.state = Repair::State::Blocked;
    result.en = "pacman's database lock " + lock +
                " is left by an interrupted run and no pacman is running; remove it once no "
                "package manager runs, then start again";
    result.ru = "база пакетов pacman заблокирована прерванной установкой (" + lock +
                "): обратитесь к администратору";
    Log(result.en, Logger::ErrorLevel);
    return result;
}

}  // namespace

const char* StateWord(Repair::State state) {
    switch (state) {
    case Repair::State::Clean: return "none";
    case Repair::State::Needed: return "needed";
    case Repair::State::Repaired: return "repaired";
    case Repair::State::Failed: return "failed";
    case Repair::State::Blocked: return "blocked";
    }
    return "failed";
}

std::string LockHolder::Shown() const {
    std::string who = program.empty() ? std::string("a process") : program;
    if (pid)
        who += " (process " + std::to_string(pid) + ")";
    return who + " holds " + path;
}

std::optional<LockHolder> PackageLockHolder(PkgMgrType type) {
    const Core::Limits limits = Core::Limits::Current();
    std::vector<std::string> paths;
    switch (type) {
    case PkgMgrType::Deb:
        // The frontend lock first: apt and dpkg take it before the other.
        paths = {AdminDir() + "/lock-frontend", AdminDir() + "/lock"};
        break;
    case PkgMgrType::Rpm:
        paths = limits.rpmLockPath.empty()
                    ? std::vector<std::string>{"/var/lib/rpm/.rpm.lock",
                                               "/usr/lib/sysimage/rpm/.rpm.lock"}
                    : std::vector<std::string>{limits.rpmLockPath};
        break;
    case PkgMgrType::Arch: {
        // pacman's lock is a file, held for as long as it exists; without a
        // pacman it is stale, which the repair tells apart.
        const std::string lock = PacmanLock();
        const long pid = QFile::exists(QString::fromStdString(lock)) ? PacmanPid() : 0;
        if (!pid)
            return std::nullopt;
        return LockHolder{lock, pid, "pacman"};
    }
    case PkgMgrType::Undetermined: break;
    }
    // The first holder found wins. Undetermined leaves paths empty, so nothing is asked.
    for (const std::string& path : paths)
        if (std::optional<LockHolder> holder = FcntlHolder(path))
            return holder;
    return std::nullopt;
}

Repair RepairInterruptedRuns(PkgMgrType type, const RepairRun& run) {
    if (type == PkgMgrType::Undetermined)
        return {};
    std::string note;
    if (std::optional<Repair> busy = WaitForPackageManagers(type, run, note))
        return *busy;
    Repair result;
    // A note means different things in the two modes: in a look something is still at work and its
    // database must not be judged, while in a repairing run the wait is over and the examination
    // goes ahead.
    if (note.empty() || run.repair) {
        switch (type) {
        case PkgMgrType::Deb: result = Debian(run); break;
        case PkgMgrType::Arch: result = Arch(); break;
        // rpm finishes or rolls back a transaction itself: nothing is left half done.
        case PkgMgrType::Rpm:
        case PkgMgrType::Undetermined: break;
        }
    }
    // A Clean result can therefore carry text: go by state, not by an empty en, to tell whether
    // something was found.
    if (!note.empty())
        result.en = result.en.empty() ? note : note + "; " + result.en;
    return result;
}

}  // namespace Kavrel::Upkeep
