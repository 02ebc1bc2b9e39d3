#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/service_addresses.h"
#include "network/proxy.h"
#include "network/settings.h"
#include "upkeep/tidy.h"

namespace Kavrel::Network {

// The run lock as the start-up left it, for the entry points that take one.
struct RunLockState {
    bool wanted = false;
    bool held = false;
    // Why it is not held: the run that holds it, or what is wrong with the file.
    std::string why;
    // Another run held it when first asked, and this one waited.
    bool waited = false;
    std::chrono::seconds waitedFor{0};
    // The signal that ended the wait; 0: none did.
    int stopSignal = 0;
};

// What a run's start-up settled, handed to the code that does the run's
// work. Every entry point (window, check/apply, bundle, diagnose) gets it
// from the one start-up of app/.
struct RunContext {
    // When the start-up began: a report's duration counts from here.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    SettingsRead settings;
    // The service addresses once the settings (and a build's hooks) spoke.
    Core::ServiceUrls services;
    std::string productType;
    // The configuration document this run asks for.
    std::string documentUrl;
    // Why the bundle the command line named (--from) is not used; empty: it
    // is, or none was named.
    std::string offlineRefused;
    std::filesystem::path logFile;
    Upkeep::TidyReport tidied;
    RunLockState lock;
    // Holds the run lock until the last copy of the context goes.
    std::shared_ptr<void> lockHolder;
};

// Reads the settings file and sets this run's service addresses, the CA it
// trusts besides the system's, its proxy (chosen at the first connection to another
// machine) and its offline source; logs what
// it chose and why, and keeps it in run. The command line's own options are
// applied after it.
void PrepareNetwork(RunContext& run);

// The configuration document this run asks for: the offline bundle's when
// one is in use, else the configuration service's for productType.
std::string DocumentUrlFor(const std::string& productType);

}  // namespace Kavrel::Network
