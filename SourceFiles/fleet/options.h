#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/configuration.h"

namespace Kavrel::Fleet {

enum class Command { Check, Apply };
const char* CommandName(Command command);

// What "check" and "apply" were asked to do.
struct Options {
    Command command = Command::Check;
    Core::InstallKitType kit = Core::InstallKitType::CryptoPro;
    std::string kitWord;
    bool json = false;
    bool dryRun = false;
    bool help = false;
    // Empty: the configuration service's own document for this system.
    std::string configUrl;
    // An offline bundle to take every file from; empty: the network.
    std::string from;
    // How long to wait for another run's lock before giving up (exit 75).
    int lockTimeoutSeconds = 0;
};

// The longest --lock-timeout: a day; a run waiting longer is forgotten.
constexpr int kMaxLockTimeoutSeconds = 86400;

// Reads a command's own arguments strictly: an unknown option, a missing or
// unknown kit, a configuration address that is not https:// or a lock
// timeout that is not a whole number of seconds from 0 to a day is a usage
// error, told in error with the valid words; --help wins over everything.
struct ParsedOptions {
    Options options;
    std::string error;  // empty: parsed
};
ParsedOptions ParseOptions(Command command, const std::vector<std::string>& arguments);

// The command's --help text.
std::string Usage(Command command);

}  // namespace Kavrel::Fleet
