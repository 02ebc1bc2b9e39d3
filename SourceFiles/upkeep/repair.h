#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/installer_linux.h"
#include "platform/linux/process_runner.h"

// A run cut off in the middle of an installation (power loss, SIGKILL, a
// dropped session) leaves the package database half done; the next run
// finishes that before it installs anything. A package manager still at
// work (the killed run's own dpkg, or another one) is waited for first: what
// it holds is not half done yet.
namespace Kavrel::Upkeep {

struct Repair {
    enum class State {
        Clean,     // nothing was left half done
        Needed,    // something is; a run that changes nothing only says so
        Repaired,
        Failed,    // the repair did not succeed: nothing is installed
        Blocked,   // nothing may be installed until a person looks (stale lock)
                   // or the package manager at work ends (busy)
    };
    State state = State::Clean;
    bool busy = false;  // blocked: a package manager was still at work
    std::string en;     // one line: what was found and done
    std::string ru;
    std::vector<std::string> details;  // the tools' own words
};

const char* StateWord(Repair::State state);

// Who holds one of a package manager's locks now.
struct LockHolder {
    std::string path;
    long pid = 0;         // 0: the system does not tell
    std::string program;  // its name, when the pid is known
    // "dpkg (process 123) holds /var/lib/dpkg/lock-frontend"
    std::string Shown() const;
};
// Tests type's locks without taking them: dpkg's lock-frontend and lock and
// rpm's transaction lock by fcntl, as the tools themselves lock them;
// pacman's lock file while a pacman runs. Nothing: none is held.
std::optional<LockHolder> PackageLockHolder(Platform::Installer::PkgMgrType type);

// A tool an earlier run left at work gets this long at least, as long as
// that run would have given it.
constexpr std::chrono::milliseconds kPreviousToolWait{Platform::increasedTimeoutMsecs};
constexpr std::chrono::milliseconds kLockPollInterval{200};

struct RepairRun {
    bool repair = false;  // finish what is found (apply); else only look
    // How long another package manager may hold its locks before the run
    // gives up. Only a repairing run waits; a look sees the machine once.
    std::chrono::milliseconds lockWait{0};
    // Whether the package database lists one of the run's packages half
    // installed; empty: not known.
    std::function<bool()> halfInstalled;
    // True: stop waiting, the run was asked to stop.
    std::function<bool()> stop;
};

// Waits for a package manager at work, then looks for what an interrupted
// run left (dpkg --audit, asked only when dpkg's updates/ journal is not
// empty or a package is half installed; a pacman database lock no pacman
// holds) and, when run.repair, finishes it: dpkg --configure -a, then
// apt-get -f install -y when dependencies are broken. A stale pacman lock
// is never removed: the run is blocked and says so.
Repair RepairInterruptedRuns(Platform::Installer::PkgMgrType type, const RepairRun& run);

}  // namespace Kavrel::Upkeep
