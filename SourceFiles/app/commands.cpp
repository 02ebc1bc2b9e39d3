#include "app/commands.h"

#include <cstdio>
#include <exception>

#include <QIcon>
#include <QMessageBox>
#include <QSysInfo>

#include "core/service_addresses.h"
#include "fleet/kit_run.h"
#include "app/bundle_command.h"
#include "network/setup.h"
#include "platform/linux/web_browser_linux.h"
#include "readiness/diagnose.h"
#include "readiness/probe.h"
#include "qdependent/startup.h"

namespace Kavrel::App {

using QDependent::Subcommand;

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

int RunDiagnose(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    // Monitoring reads any exit but 0 to 2 as "the check could not run".
    try {
        QDependent::PrepareCore(notes);
    } catch (const std::exception& error) {
        std::fprintf(stdout, "READINESS UNKNOWN - %s\n", error.what());
        return Readiness::kDiagnoseUnknown;
    }
    Network::PrepareNetwork();
    Readiness::DiagnoseSettings settings;
    settings.configUrl = Network::DocumentUrlFor(QSysInfo::productType().toStdString());
    settings.publicKey = Core::ServiceAddresses().configPublicKey;
    return Readiness::Diagnose(line.subcommandArguments, settings);
}

int RunReadinessProbe(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    return Readiness::RunProbeCommand(line.subcommandArguments);
}

}  // namespace

const std::vector<Subcommand>& Commands() {
    static const std::vector<Subcommand> kCommands = {
        {"check", &Fleet::RunCheck, "check a kit without changing anything"},
        {"apply", &Fleet::RunApply, "install and configure what a kit is missing"},
        {"diagnose", &RunDiagnose, "check that the workstation is ready for signing"},
        {"bundle", &RunBundle, "save what a kit needs for machines with no network"},
        {"list-browsers", &ListBrowsers, "", false, true},
        {"show-message", &ShowMessage, "", true, true},
        {Readiness::kProbeCommand, &RunReadinessProbe, "", false, true},
    };
    return kCommands;
}

}  // namespace Kavrel::App
