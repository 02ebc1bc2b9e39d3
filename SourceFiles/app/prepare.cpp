/*
 * Brings a run from nothing to a filled RunContext. Prepare calls PrepareLog, which creates the
 * directories and opens the log, then sets up the network, settles the offline bundle and the
 * document address, and takes the run lock last if one is wanted. Results go two ways: into the
 * returned context and into GlobalHolder, which other code reads directly. The order matters,
 * because later steps log and use what earlier ones stored.
 */
#include "app/prepare.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <QSysInfo>

#include "core/global_holder.h"
#include "core/logger.h"
#include "core/service_addresses.h"
#include "core/version.h"
#include "fleet/run_lock.h"
#include "network/bundle.h"
#include "platform/linux/system_info_linux.h"

namespace Kavrel::App {
namespace {

using Core::GlobalHolder;
using Core::Logger;

// Fills GlobalHolder and makes the data directories. A failing create_directory throws, which
// Prepare turns into StartFailed.
void PrepareSystem() {
    const Platform::SystemInfoCollector collector;
    GlobalHolder::AdminRigths() = collector.AdminRights();
    GlobalHolder::Guid() = collector.GenerateGuid();
    GlobalHolder::Fingerprint() = collector.GetMachineFingerprint();
    // Explicit modes: the directories must not depend on the caller's umask.
    const auto make = [](const std::filesystem::path& dir) {
        // create_directory returns true just for a directory it made, so one that already exists
        // keeps the mode it has.
        if (std::filesystem::create_directory(dir))
            std::filesystem::permissions(dir, std::filesystem::perms(0755));
    };
    // create_directory makes a single level, so the data directory has to come before Downloads
    // inside it.
    const std::filesystem::path data = collector.GetAppDataDir() / "Kavrel";
    make(data);
    GlobalHolder::DataDir() = data;
    const std::filesystem::path downloads = data / "Downloads";
    make(downloads);
    GlobalHolder::DownloadDir() = downloads;
}

void LogSystem() {
    Logger::Log("Guid: " + GlobalHolder::Guid() + " Fingerprint: " + GlobalHolder::Fingerprint(),
                Logger::TraceLevel, false);
}

// Adds one pair to the line with a space between pairs, for example: App: "orvant-installer"
// Version: "1".
void AppendPair(std::string& line, const char* name, const std::string& value) {
    if (!line.empty())
        line += ' ';
    line += name;
    line += ": \"";
    line += value;
    line += '"';
}

// The command line's bundle replaces the settings' offline source; one of
// another kit is not used at all.
std::string UseBundleFrom(const std::string& from, const std::string& kit) {
    std::string refused;
    // The manifest is read after UseBundle succeeded, as there need be no current bundle
    // otherwise. An empty return value means the bundle is in use; any other text is the reason it
    // is not.
    if (Network::UseBundle(from, &refused) && Network::CurrentBundle()->opened->manifest.kit != kit) {
        refused = from + " holds kit " + Network::CurrentBundle()->opened->manifest.kit + ", not " + kit;
        Network::StopUsingBundle();
    }
    if (refused.empty())
        Logger::Log("Network: offline bundle " + from + " (--from): every file comes from it",
                    Logger::InfoLevel, true);
    else
        Logger::Log("Network: offline bundle refused: " + refused, Logger::ErrorLevel, true);
    return refused;
}

// Records the whole outcome in run.lock and does not throw when the lock stays with another run.
// Callers must look at held before they change anything.
void TakeRunLock(const RunLockRequest& request, const std::string& subject,
                 Network::RunContext& run) {
    Network::RunLockState& state = run.lock;
    state.wanted = true;
    const auto stopSignal = [&request] { return request.stopSignal ? request.stopSignal() : 0; };
    if (request.catchStops)
        request.catchStops();
    // WaitAcquire calls this while the lock is taken, and a true result ends the wait. The waited
    // flag keeps the message to one line however often it is called.
    const auto waiting = [&](std::chrono::milliseconds) {
        if (!state.waited) {
            state.waited = true;
            const std::string told = "waiting up to " + std::to_string(request.wait.count()) +
                                     " s for the run lock: " + state.why;
            Logger::Log(subject + ": " + told, Logger::InfoLevel, true);
            std::fprintf(stderr, "%s\n", told.c_str());
        }
        return stopSignal() != 0;
    };
    auto lock = std::make_shared<Fleet::RunLock>();
    // The steady clock does not jump when the system time is set during the wait.
    const auto start = std::chrono::steady_clock::now();
    state.held = lock->WaitAcquire(Fleet::RunLock::Path(), request.wait, &state.why, waiting);
    // The cast drops fractions: a wait of 2.9 seconds is stored as 2.
    state.waitedFor = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - start);
    // Read again after the wait, so a signal that came just as the lock was obtained is recorded
    // too.
    state.stopSignal = stopSignal();
    // The shared pointer keeps the lock object alive as long as a copy of the context exists. If
    // the lock was not obtained, the object goes away on return.
    if (state.held)
        run.lockHolder = std::move(lock);
}

}  // namespace

// Reads the rights from GlobalHolder, so PrepareSystem must have run before.
void LogStartInfo() {
    std::string line;
    AppendPair(line, "App", "orvant-installer");
    AppendPair(line, "Version", KAVREL_VERSION);
    const Platform::SystemInfoCollector collector;
    AppendPair(line, "OSName", collector.GetOSName());
    AppendPair(line, "Username", collector.UserName());
    AppendPair(line, "AdminPrivileges", GlobalHolder::AdminRigths() ? "true" : "false");
    Logger::Log(line, Logger::InfoLevel, true);
}

// Directories first, then the log, then the notes that had to wait for it. Tidying comes last,
// when the log is already open.
Upkeep::TidyReport PrepareLog(const std::vector<Privilege::Note>& notes) {
    PrepareSystem();
    Logger::Enable(true);
    LogSystem();
    Platform::SystemInfoCollector::LogDeferredWarnings();
    for (const Privilege::Note& note : notes)
        Logger::Log(note.text, Logger::Level(note.level), true);
    return Upkeep::TidyRunFolders();
}

Network::RunContext Prepare(const StartRequest& request) {
    Network::RunContext run;
    try {
        run.tidied = PrepareLog(request.notes);
    } catch (const std::exception& error) {
        // Covers PrepareLog alone; exceptions from the later steps reach the caller unchanged.
        throw StartFailed(error.what());
    }
    run.logFile = Logger::Instance().CurrentPath();
    Network::PrepareNetwork(run);
    // Has to follow PrepareNetwork, which may have taken up an offline source from the settings.
    if (request.online)
        Network::StopUsingBundle();
    run.productType = QSysInfo::productType().toStdString();
    Logger::Log("productType: " + run.productType, Logger::InfoLevel, true);
    // A refused bundle does not stop the start-up; the reason stays in offlineRefused for the
    // caller to act on.
    if (!request.from.empty())
        run.offlineRefused = UseBundleFrom(request.from, request.kit);
    run.services = Core::ServiceAddresses();
    // An address from the command line wins over the one for the product type.
    run.documentUrl =
        request.configUrl.empty() ? Network::DocumentUrlFor(run.productType) : request.configUrl;
    GlobalHolder::CfgJsonUrl() = run.documentUrl;
    GlobalHolder::CfgPublicKey() = run.services.configPublicKey;
    GlobalHolder::LogsSendingUrl() = Core::LogsSendingUrlFor(run.services.log);
    // Sending is switched on after its address has been stored in GlobalHolder.
    if (request.uploadLog)
        Logger::EnableSending(true);
    LogStartInfo();
    if (!request.subject.empty())
        Logger::Log(request.subject, Logger::Start, true);
    // Last, so that the wait can be logged and the lock is not held during the rest of the
    // start-up.
    if (request.lock)
        TakeRunLock(*request.lock, request.subject, run);
    return run;
}

}  // namespace Kavrel::App
