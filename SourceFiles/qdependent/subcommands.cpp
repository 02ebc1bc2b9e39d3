#include "qdependent/application.h"

#include <cstdio>

#include "platform/linux/web_browser_linux.h"

namespace Kavrel::QDependent {

namespace {

// Run by the program itself, as the desktop user, to see their browsers.
int ListBrowsers(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    if (!line.subcommandArguments.empty()) {
        std::fprintf(stderr, "orvant-installer: list-browsers takes no arguments\n");
        return 2;
    }
    return Platform::ListBrowsersCommand();
}

}  // namespace

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> kCommands = {
        {"list-browsers", &ListBrowsers},
    };
    return kCommands;
}

}  // namespace Kavrel::QDependent
