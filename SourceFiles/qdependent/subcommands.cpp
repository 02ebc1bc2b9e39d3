#include "qdependent/application.h"

#include <cstdio>

#include <QIcon>
#include <QMessageBox>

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

// The launcher's errors, for a user who started it from the menu and has
// no terminal to read them on. Runs as that user.
int ShowMessage(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    if (line.subcommandArguments.size() != 1 || line.subcommandArguments[0].size() > 2000) {
        std::fprintf(stderr, "orvant-installer: show-message takes one message\n");
        return 2;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Кавриль"),
                    QString::fromStdString(line.subcommandArguments[0]), QMessageBox::Ok);
    box.setWindowIcon(QIcon(QStringLiteral(":/branch/icons/failed.png")));
    box.exec();
    return 0;
}

}  // namespace

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> kCommands = {
        {"list-browsers", &ListBrowsers},
        {"show-message", &ShowMessage, true},
    };
    return kCommands;
}

}  // namespace Kavrel::QDependent
