#include "upkeep/repair.h"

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
    repair.en = "left half done by an interrupted run, and " + command + " failed";
    repair.ru = "прерванная установка не завершена: " + command + " не выполнен";
    for (const std::string& line : Lines(run.errors + run.output, 3))
        repair.details.push_back(line);
    Log(run.Explain(command), Logger::ErrorLevel);
    return repair;
}

Repair Debian(bool repair) {
    Repair result;
    const ProcessResult audit =
        RunProcess({Tools::Program(Tools::kDpkg_), {"--audit"}, Platform::queryTimeoutMsecs});
    if (!audit.started) {
        Log("cannot start dpkg --audit: " + audit.errorText.toStdString(), Logger::WarnLevel);
        return result;
    }
    // dpkg --audit prints what it found and, from dpkg 1.20, exits 1 then.
    const std::vector<std::string> found = Lines(audit.output, 20);
    if (found.empty())
        return result;
    result.details = Lines(audit.output, 3);
    result.state = Repair::State::Needed;
    result.en = "the package database was left half done by an interrupted run";
    result.ru = "предыдущая установка была прервана";
    Log(result.en + ": " + Core::Joined(found, " / "), Logger::WarnLevel);
    if (!repair)
        return result;

    const ProcessResult configure = RunProcess(
        {Tools::Program(Tools::kDpkg_), {"--configure", "-a"}, Platform::increasedTimeoutMsecs});
    if (!configure.Ok())
        return Fail(result, configure, "dpkg --configure -a");
    std::string done = "dpkg --configure -a";
    // Broken dependencies are fixed only when apt says there are any.
    const ProcessResult check =
        RunProcess({Tools::Program(Tools::kAptGet_), {"check"}, Platform::queryTimeoutMsecs});
    if (check.started && !check.Ok()) {
        const ProcessResult fix = RunProcess({Tools::Program(Tools::kAptGet_),
                                              {"-f", "install", "-y"},
                                              Platform::increasedTimeoutMsecs});
        if (!fix.Ok())
            return Fail(result, fix, "apt-get -f install -y");
        done += ", apt-get -f install -y";
    }
    result.state = Repair::State::Repaired;
    result.en = "an interrupted installation was finished (" + done + ")";
    result.ru = "прерванная установка завершена";
    Log(result.en, Logger::InfoLevel);
    return result;
}

// Whether a process named pacman runs now.
bool PacmanRuns() {
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        pid.toInt(&number);
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "pacman")
            return true;
    }
    return false;
}

Repair Arch() {
    Repair result;
    const std::string configured = Core::Limits::Current().pacmanLockPath;
    const std::string lock = configured.empty() ? "/var/lib/pacman/db.lck" : configured;
    if (!QFile::exists(QString::fromStdString(lock)) || PacmanRuns())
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

Repair RepairInterruptedRuns(PkgMgrType type, bool repair) {
    switch (type) {
    case PkgMgrType::Deb: return Debian(repair);
    case PkgMgrType::Arch: return Arch();
    // rpm finishes or rolls back a transaction itself: nothing is left half done.
    case PkgMgrType::Rpm:
    case PkgMgrType::Undetermined: return {};
    }
    return {};
}

}  // namespace Kavrel::Upkeep
