#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kavrel::Privilege {

// The program's own reading of its arguments, made before any toolkit object
// exists: nothing a caller passes ever reaches Qt.
struct CommandLine {
    std::string program;
    // The first argument when it is a plain word; the rest of the arguments
    // then belong to that command, which reads them itself.
    std::string subcommand;
    std::vector<std::string> subcommandArguments;
    // "DISPLAY=", "XAUTHORITY=" and "--started-user": the last one given counts.
    std::optional<std::string> display;
    std::optional<std::string> xauthority;
    std::optional<std::string> startedUser;
    // The desktop's scale settings ("QT_SCALE_FACTOR=2"), checked: name, value.
    std::vector<std::pair<std::string, std::string>> scale;
    // Arguments that are not the program's own, in order.
    std::vector<std::string> ignored;

    static CommandLine Parse(const std::vector<std::string>& arguments);
    static CommandLine Parse(int argc, char** argv);
};

// A text from outside shown in a log line: control characters escaped,
// at most maxBytes long.
std::string Printable(const std::string& text, std::size_t maxBytes = 200);

// A command's argument: "--name=value" as its name and value, anything else
// as a name without a value.
struct Option {
    std::string name;
    std::optional<std::string> value;
};
Option SplitOption(const std::string& argument);

}  // namespace Kavrel::Privilege
