#pragma once

#include <vector>

#include "privilege/command_line.h"
#include "privilege/session.h"

namespace Kavrel::Fleet {

// Exit codes of "check" and "apply" (README, manual page).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,          // a package, certificate or site failed; interrupted
    kExitUsage = 2,
    kExitNoConfiguration = 3, // not downloaded, not readable, nothing for the kit
    kExitNotRoot = 4,
    kExitMissing = 5,         // check only: the kit is not complete
    kExitLocked = 75,         // another run holds the lock (EX_TEMPFAIL: try later)
};

// The two commands of the subcommand table: the window's check and its
// configuration step, run without a display for one kit, with a report.
int RunCheck(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes);
int RunApply(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes);

}  // namespace Kavrel::Fleet
