#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fleet/options.h"
#include "network/setup.h"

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

// The command's arguments, --help and the rights, before anything starts:
// the options to run with, or the exit code, told on the terminal.
struct Admission {
    std::optional<Options> options;
    int code = kExitOk;
};
Admission Admit(Command command, const std::vector<std::string>& arguments);

// The run's start line in the log, "Fleet: check --kit KIT".
std::string Subject(const Options& options);

// The step under way finishes (a package manager is never cut off); the
// run checks between steps and starts nothing new. From the wait for the
// run lock on.
void CatchStopSignals();
// The signal that asked the run to stop; 0 while none did.
int StopSignal();

// The window's check and its configuration step, run without a display for
// one kit once the start-up has run, with a report.
int RunKitCommand(const Options& options, const Network::RunContext& run);

}  // namespace Kavrel::Fleet
