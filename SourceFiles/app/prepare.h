#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/setup.h"
#include "privilege/session.h"

// What every kind of run does first, window or not: identifiers, rights,
// directories, the log file, the settings and the service addresses, the
// start record and, where one is wanted, the run lock. Needs no toolkit
// beyond Qt Core.
namespace Kavrel::App {

// The data directory or the log could not be made: nothing can be run.
struct StartFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RunLockRequest {
    std::chrono::seconds wait{0};
    // Called just before the wait: from then on a stop signal ends it.
    std::function<void()> catchStops;
    // The signal that asked the run to stop; 0 while none did.
    std::function<int()> stopSignal;
};

// What an entry point asks of the start-up.
struct StartRequest {
    // The lines gathered before the log was open.
    std::vector<Privilege::Note> notes;
    // The lines marked for it go to the log service (window, check, apply).
    bool uploadLog = false;
    // The command line's document instead of the service's.
    std::string configUrl;
    // The command line's offline bundle (--from), and the kit it must hold.
    std::string from;
    std::string kit;
    // A bundle is made from the network, whatever the settings name.
    bool online = false;
    // The run's own start line ("Fleet: check --kit ..."), after the start record.
    std::string subject;
    std::optional<RunLockRequest> lock;
};

// The start-up every entry point goes through; throws StartFailed when the
// log cannot be opened.
Network::RunContext Prepare(const StartRequest& request);

// Only the data directory, the log file with the start-up lines, and the
// tidy: for a run that is refused before it starts.
Upkeep::TidyReport PrepareLog(const std::vector<Privilege::Note>& notes);

// The start record: program, version, system, user and rights, one INFO line.
void LogStartInfo();

}  // namespace Kavrel::App
