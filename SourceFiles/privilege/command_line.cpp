#include "privilege/command_line.h"

#include "privilege/handover.h"

#include <cstdio>

#include "core/text.h"

namespace Kavrel::Privilege {
namespace {

bool IsWord(const std::string& argument) {
    return !argument.empty() && argument.front() != '-' &&
           argument.find('=') == std::string::npos;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty())
        return line;
    line.program = arguments.front();
    std::size_t i = 1;
    if (i < arguments.size() && IsWord(arguments[i])) {
        line.subcommand = arguments[i];
        line.subcommandArguments.assign(arguments.begin() + 2, arguments.end());
        return line;
    }
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (StartsWith(argument, "DISPLAY=")) {
            line.display = argument.substr(8);
        } else if (StartsWith(argument, "XAUTHORITY=")) {
            line.xauthority = argument.substr(11);
        } else if (const std::size_t equals = argument.find('=');
                   equals != std::string::npos &&
                   IsScaleSetting(argument.substr(0, equals), argument.substr(equals + 1))) {
            line.scale.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
        } else if (argument == "--started-user") {
            if (i + 1 >= arguments.size()) {
                line.ignored.push_back(argument);
                break;
            }
            line.startedUser = arguments[++i];  // the value is never read as an option
        } else {
            line.ignored.push_back(argument);
        }
    }
    return line;
}

CommandLine CommandLine::Parse(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments.emplace_back(argv[i]);
    return Parse(arguments);
}

std::string Printable(const std::string& text, std::size_t maxBytes) {
    return Core::EscapeControl(text, maxBytes);
}

Option SplitOption(const std::string& argument) {
    const auto equals = argument.find('=');
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos)
        return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

}  // namespace Kavrel::Privilege
