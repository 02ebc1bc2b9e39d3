#pragma once

#include <string>
#include <vector>

#include "platform/linux/installer_linux.h"

// A run cut off in the middle of an installation (power loss, SIGKILL, a
// dropped session) leaves the package database half done; the next run
// finishes that before it installs anything.
namespace Kavrel::Upkeep {

struct Repair {
    enum class State {
        Clean,     // nothing was left half done
        Needed,    // something is; a run that changes nothing only says so
        Repaired,
        Failed,    // the repair did not succeed; installs may fail too
        Blocked,   // nothing may be installed until a person looks (stale lock)
    };
    State state = State::Clean;
    std::string en;  // one line: what was found and done
    std::string ru;
    std::vector<std::string> details;  // the tools' own words
};

const char* StateWord(Repair::State state);

// Looks for what an interrupted run left (dpkg --audit; a pacman database
// lock no pacman holds) and, when repair is true, finishes it: dpkg
// --configure -a, then apt-get -f install -y when dependencies are broken.
// A stale pacman lock is never removed: the run is blocked and says so.
Repair RepairInterruptedRuns(Platform::Installer::PkgMgrType type, bool repair);

}  // namespace Kavrel::Upkeep
