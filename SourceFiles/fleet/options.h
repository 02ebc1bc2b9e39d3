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
};

// Reads a command's own arguments strictly: an unknown option, a missing or
// unknown kit or a configuration address that is not https:// is a usage
// error, told in error with the valid words; --help wins over everything.
struct ParsedOptions {
    Options options;
    std::string error;  // empty: parsed
};
ParsedOptions ParseOptions(Command command, const std::vector<std::string>& arguments);

// The command's --help text.
std::string Usage(Command command);

}  // namespace Kavrel::Fleet
