/*
 * Holds the table of subcommands that Start searches, together with their handlers. A handler gets
 * the parsed command line and the notes gathered before the log was open, and returns the exit
 * status. check, apply and diagnose go through Prepare and work from the RunContext it returns.
 * The handlers for list-browsers, the profile list, the probe and show-message skip it and so open
 * no log here.
 */
#include "app/commands.h"

#include <chrono>
#include <cstdio>

#include <QIcon>
#include <QMessageBox>

#include "app/bundle_command.h"
#include "app/prepare.h"
#include "fleet/kit_run.h"
#include "platform/linux/web_browser_linux.h"
#include "readiness/browser_profiles.h"
#include "readiness/diagnose.h"
#include "readiness/probe.h"

namespace Kavrel::App {

namespace {

// Run by the program itself, as the desktop user, to see their browsers.
int ListBrowsers(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    if (!line.subcommandArguments.empty()) {
        std::fprintf(stderr, "orvant-installer: list-browsers takes no arguments\n");
        return 2;
    }
    return Platform::ListBrowsersCommand();
}

// Run by the program itself, as the desktop user, to read their browser
// profiles.
int ListProfiles(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    return Readiness::ListProfilesCommand(line.subcommandArguments);
}

// The launcher's errors, for a user who started it from the menu and has
// no terminal to read them on. Runs as that user.
int ShowMessage(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    // size() counts bytes, not letters: in UTF-8 a Cyrillic letter takes two, so the limit is
    // reached at 1000 of them.
    if (line.subcommandArguments.size() != 1 || line.subcommandArguments[0].size() > 2000) {
        std::fprintf(stderr, "orvant-installer: show-message takes one message\n");
        return 2;
    }
    // A message box needs a QApplication, which RunSubcommand makes for entries marked as having a
    // window.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Кавриль"),
                    QString::fromStdString(line.subcommandArguments[0]), QMessageBox::Ok);
    box.setWindowIcon(QIcon(QStringLiteral(":/branch/icons/failed.png")));
    box.exec();
    return 0;
}

// A failed start-up is caught here and printed as UNKNOWN on stdout. Left to RunProgram, it would
// end in exit status 1, which monitoring would take for a result of the check.
int RunDiagnose(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    // Monitoring reads any exit but 0 to 2 as "the check could not run".
    StartRequest request;
    request.notes = notes;
    Network::RunContext run;
    try {
        run = Prepare(request);
    } catch (const StartFailed& error) {
        std::fprintf(stdout, "READINESS UNKNOWN - %s\n", error.what());
        return Readiness::kDiagnoseUnknown;
    }
    Readiness::DiagnoseSettings settings;
    // request.configUrl was left empty, so this is the address Prepare chose for the machine's
    // product type.
    settings.configUrl = run.documentUrl;
    settings.publicKey = run.services.configPublicKey;
    return Readiness::Diagnose(line.subcommandArguments, settings);
}

// "check" and "apply": the run lock is theirs alone among the commands.
int RunFleet(Fleet::Command command, const Privilege::CommandLine& line,
             const std::vector<Privilege::Note>& notes) {
    // Runs before Prepare, so a refused command line creates no directories and no log. Without
    // options, code is already the final exit status.
    const Fleet::Admission admitted = Fleet::Admit(command, line.subcommandArguments);
    if (!admitted.options)
        return admitted.code;
    const Fleet::Options& options = *admitted.options;
    StartRequest request;
    request.notes = notes;
    request.uploadLog = true;
    request.configUrl = options.configUrl;
    request.from = options.from;
    // Prepare compares this word with the manifest of the --from bundle and drops a bundle made
    // for another kit.
    request.kit = options.kitWord;
    request.subject = Fleet::Subject(options);
    request.lock = RunLockRequest{std::chrono::seconds(options.lockTimeoutSeconds),
                                  &Fleet::CatchStopSignals, &Fleet::StopSignal};
    // The lock may not have been obtained, and Prepare does not throw for that: the outcome
    // travels in the context's lock field, for RunKitCommand to act on.
    return Fleet::RunKitCommand(options, Prepare(request));
}

int RunCheck(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    return RunFleet(Fleet::Command::Check, line, notes);
}

int RunApply(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    return RunFleet(Fleet::Command::Apply, line, notes);
}

int RunReadinessProbe(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    return Readiness::RunProbeCommand(line.subcommandArguments);
}

}  // namespace

const std::vector<Subcommand>& Commands() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. The two flags at the end of an entry are window and hidden; a hidden command still
    // runs but is left out of the help and the list of known commands.
    static const std::vector<Subcommand> kCommands = {
        {"check", &RunCheck, "check a kit without changing anything"},
        {"apply", &RunApply, "install and configure what a kit is missing"},
        {"diagnose", &RunDiagnose, "check that the workstation is ready for signing"},
        {"bundle", &RunBundle, "save what a kit needs for machines with no network"},
        {"list-browsers", &ListBrowsers, "", false, true},
        {Readiness::kListProfilesCommand, &ListProfiles, "", false, true},
        {"show-message", &ShowMessage, "", true, true},
        {Readiness::kProbeCommand, &RunReadinessProbe, "", false, true},
    };
    return kCommands;
}

}  // namespace Kavrel::App
