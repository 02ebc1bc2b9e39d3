/*
 * Carries out one check or apply of a kit without a display and turns the result into a report on
 * standard output and an exit code. Admit comes first and settles the arguments and the rights.
 * RunKitCommand then fills a report with default values, decides from the state of the run lock
 * and the offline bundle whether work may begin, and leaves the work to RunKit. RunKit downloads
 * the configuration document, runs the engine on the shared worker and copies its outcomes into
 * the report. A stop signal only sets a shared atomic number, which the engine reads through the
 * observer.
 */
#include "fleet/kit_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "core/configuration.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/service_addresses.h"
#include "core/text.h"
#include "engine/document.h"
#include "engine/kit_engine.h"
#include "fleet/options.h"
#include "fleet/progress.h"
#include "fleet/report.h"
#include "network/bundle.h"
#include "platform/linux/package_linux.h"

namespace Kavrel::Fleet {
namespace {

using Core::GlobalHolder;
using Core::Logger;
using Sites = std::set<std::string>;

// The signal that asked the run to stop; 0 while none did.
std::atomic<int> stopSignal{0};
// An atomic that used a lock could deadlock if the signal arrived while the interrupted thread
// held that lock, so a platform without a lock-free int must fail to build.
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

// Does nothing but store the number, since logging, allocating or taking a mutex is not allowed
// inside a signal handler. A second signal overwrites the first, so readers get the latest one.
void OnStopSignal(int signal) {
    stopSignal.store(signal);
}

// Runs one step on the shared worker, as the window's tasks run, and waits
// for its result.
template <class Step>
auto OnWorker(Step step) -> decltype(step()) {
    using Result = decltype(step());
    // A packaged_task can only be moved; behind a shared_ptr the posted lambda can be copied, and
    // the task lives until its last holder lets go.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(step));
    std::future<Result> done = task->get_future();
    // The worker has to be running by now, or the wait below would not end; RunKitCommand starts
    // it before it calls RunKit.
    GlobalHolder::GetWorker().Post([task] { (*task)(); });
    // Blocks until the step is done, which is what lets a step capture the caller's locals by
    // reference. An exception thrown in the step comes out here, on the calling thread.
    return done.get();
}

using Engine::Action;

// An empty list gives an empty array, not null.
QJsonArray Texts(const std::vector<std::string>& texts) {
    QJsonArray array;
    for (const std::string& text : texts)
        array.append(QString::fromStdString(text));
    return array;
}

// Keeps two cases apart in the report: no value becomes null, while an empty set becomes an empty
// array.
QJsonValue SitesValue(const std::optional<Sites>& sites) {
    if (!sites)
        return QJsonValue::Null;
    // A std::set is walked in order, so the array comes out sorted and without duplicates.
    return Texts(std::vector<std::string>(sites->begin(), sites->end()));
}

// Only exactly 1 takes the singular: "1 package", but "0 packages" and "2 packages".
std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The engine's steps on standard error; a stop asked for by a signal.
class ProgressObserver final : public Engine::Observer {
public:
    // Holds a reference only, so the Progress must outlive the observer. The engine runs on the
    // worker, so these calls arrive on that thread rather than on the one that made the Progress.
    explicit ProgressObserver(Progress& progress) : progress_(progress) {}
    void StepStarted(int step, const std::string& name, const std::string& what) override {
        progress_.Update(step, name, what);
    }
    void StepProgress(int step, const std::string& name, const std::string& what,
                      int percent) override {
        progress_.Update(step, name, what, percent);
    }
    void StepFinished(int step, const std::string& name, const std::string& outcome) override {
        progress_.Finish(step, name, outcome);
    }
    // Hands over the signal number itself, not just a yes or no; 0 means go on.
    int StopRequested() override { return stopSignal.load(); }

private:
    Progress& progress_;
};

// Shared ending for each way step 1 can fail: closes the step's progress line, reports nothing
// changed and a failure, and gives exit code 3 for RunKit to return directly.
int FailConfiguration(Report& report, Progress& progress, const std::string& msg) {
    progress.Finish(1, "configuration", "failed");
    report.SetOutcome(false, true, msg);
    return kExitNoConfiguration;
}

// One run of "check" or "apply" for a kit, after the lock is taken.
int RunKit(const Options& options, Report& report, Progress& progress) {
    const std::string url = GlobalHolder::CfgJsonUrl();
    progress.Update(1, "configuration", "downloading " + url);
    Engine::CfgDownload download =
        OnWorker([url] { return Engine::DownloadCfgDocument(url, GlobalHolder::CfgPublicKey()); });
    // Stored before the checks below, so that a report of a failed download still names the
    // address. An empty hash becomes null.
    report.SetConfig(url, download.sha256);
    // Reads only download.details, which stays valid when the configuration is moved out further
    // down.
    const auto reason = [&download](const std::string& what) {
        return Engine::Reason(what, download.details);
    };
    // Fetching and reading are tested apart because a document can arrive and still be unusable;
    // both give exit code 3, with different messages.
    if (!download.fetched)
        return FailConfiguration(
            report, progress,
            reason("the configuration document could not be downloaded from " + url));
    if (!download.configuration)
        return FailConfiguration(report, progress,
                                 reason("the configuration document from " + url +
                                        " could not be read"));
    // Check is tested first and so wins over dryRun.
    const Engine::Mode mode = options.command == Command::Check ? Engine::Mode::Check
                              : options.dryRun                  ? Engine::Mode::DryRun
                                                                : Engine::Mode::Apply;
    // Takes the configuration over; download.configuration must not be used after this line.
    Engine::KitEngine engine(std::move(download.configuration), options.kit, mode);
    // A package manager at work gets what another run of this program gets.
    engine.SetLockWait(std::chrono::seconds(options.lockTimeoutSeconds));
    // A kit without packages would leave nothing to check or install, so it counts as a
    // configuration failure and not as a complete kit. The count comes from the engine, hence the
    // test after it is built.
    if (engine.PackageCount() == 0)
        return FailConfiguration(report, progress,
                                 "the configuration document from " + url +
                                     " lists no packages for kit " + options.kitWord);
    // The 1 is the configuration step itself: 4 packages, 2 root certificates and 1 intermediate
    // give 8 steps. Set before the step is finished, so that its last line already reads [1/8]
    // instead of [1/?].
    progress.SetSteps(1 + int(engine.PackageCount()) + int(engine.CertificateCount()) +
                      int(engine.IntermediateCount()));
    // With those numbers the line reads "read; 4 packages and 2 root certificates (and 1
    // intermediate certificate) for kit" and the kit's word; the part in brackets is left out when
    // there are no intermediates.
    progress.Finish(1, "configuration",
                    "read; " + Plural(engine.PackageCount(), "package", "packages") + " and " +
                        Plural(engine.CertificateCount(), "root certificate",
                               "root certificates") +
                        (engine.IntermediateCount()
                             ? " (and " +
                                   Plural(engine.IntermediateCount(), "intermediate certificate",
                                          "intermediate certificates") +
                                   ")"
                             : std::string()) +
                        " for kit " + options.kitWord);

    ProgressObserver observer(progress);
    // Both references stay valid during the run because OnWorker does not return before the engine
    // has finished.
    const Engine::Verdict verdict = OnWorker([&engine, &observer] { return engine.Run(observer); });

    QJsonArray packages;
    for (const Engine::PackageOutcome& e : engine.Packages()) {
        std::vector<std::string> names;
        // Only a Platform::Package can name the system packages behind it; for another kind the
        // list stays empty and is reported as an empty array.
        if (const auto* platform = dynamic_cast<const Platform::Package*>(e.package.get()))
            names = platform->GetStrings("packages");
        // The reason is filled only for a failed action and is null otherwise; the details are
        // listed whatever the action was.
        packages.append(QJsonObject{
            {"role", QString::fromStdString(e.package->Tag())},
            {"name", QString::fromStdString(e.package->GuiName())},
            {"packages", Texts(names)},
            {"mandatory", e.package->MandatoryDelivery()},
            {"minimum_version", TextOrNull(e.package->MinimumRequiredVersion())},
            {"version_before", TextOrNull(e.before)},
            {"version_after", TextOrNull(e.after)},
            {"action", Engine::ActionWord(e.action)},
            {"reason", TextOrNull(FailureReason(e.action, e.en))},
            {"details", Texts(e.details)},
        });
    }
    const Engine::SitesOutcome& sites = engine.TrustedSites();
    const bool changes = mode == Engine::Mode::Apply;
    // A check reports changed as false whatever the verdict holds; a dry run and a real apply pass
    // the verdict's own value on.
    report.SetOutcome(mode == Engine::Mode::Check ? false : verdict.changes, verdict.failed,
                      verdict.en);
    // True for a check as well as for apply --dry-run, which agrees with the default set in
    // RunKitCommand.
    report.Set("dry_run", !changes);
    report.Set("complete", verdict.complete);
    report.Set("packages", packages);
    report.Set("root_certificates", CertificatesValue(engine.Certificates()));
    report.Set("intermediate_certificates", CertificatesValue(engine.Intermediates()));
    const Upkeep::Repair& repair = engine.Repairs();
    report.Set("repair", QJsonObject{{"action", Upkeep::StateWord(repair.state)},
                                     {"msg", TextOrNull(repair.en)},
                                     {"details", Texts(repair.details)}});
    // When no sites are wanted, before and after are reported as null even if the engine filled
    // them, while wanted itself stays an empty array.
    report.Set("trusted_sites",
               QJsonObject{{"wanted", SitesValue(sites.wanted)},
                           {"before", sites.wanted.empty() ? QJsonValue::Null
                                                           : SitesValue(sites.before)},
                           {"after", sites.wanted.empty() ? QJsonValue::Null
                                                          : SitesValue(sites.after)},
                           {"action", Engine::ActionWord(sites.action)},
                           {"reason", TextOrNull(sites.en)}});
    report.Set("extension_policy", ExtensionPolicyValue(engine.ExtensionPolicy()));
    // Tested before the general failure, so that a busy verdict gives 75, try again later, even
    // when it is also marked as failed. An interrupted run passes over this and is judged by the
    // tests below.
    if (verdict.busy && !verdict.interruptedBy)
        return kExitLocked;
    if (verdict.failed)
        return kExitFailed;
    // Exit code 5 belongs to check alone; a dry run that finds the kit incomplete but did not fail
    // ends with 0.
    if (mode == Engine::Mode::Check && !verdict.complete)
        return kExitMissing;
    return kExitOk;
}

// What the report says without --json: the same facts, for a person.
std::string Text(const QJsonObject& report) {
    std::string text = report["msg"].toString().toStdString() + "\n";
    // Only null is shown as "-"; an empty string prints as nothing.
    const auto value = [](const QJsonValue& v) {
        return v.isNull() ? std::string("-") : v.toString().toStdString();
    };
    // A missing or null value reads as an empty array, so a section without entries loses its
    // heading too.
    const QJsonArray packages = report["packages"].toArray();
    if (!packages.isEmpty())
        text += "packages:\n";
    for (const QJsonValue& p : packages) {
        const QJsonObject o = p.toObject();
        // A package that was absent before and is now at 5.0 ends in "- -> 5.0 (minimum 5.0)".
        text += "  " + o["action"].toString().toStdString() + "\t" + value(o["role"]) + "\t" +
                value(o["name"]) + "\t" + value(o["version_before"]) + " -> " +
                value(o["version_after"]) + " (minimum " + value(o["minimum_version"]) + ")\n";
        if (!o["reason"].isNull())
            text += "    " + value(o["reason"]) + "\n";
    }
    // The key doubles as the heading once its underscores are replaced: "root_certificates" prints
    // as "root certificates:".
    for (const char* key : {"root_certificates", "intermediate_certificates"}) {
        const QJsonArray certs = report[key].toArray();
        if (!certs.isEmpty())
            text += QString(key).replace('_', ' ').toStdString() + ":\n";
        for (const QJsonValue& c : certs) {
            const QJsonObject o = c.toObject();
            text += "  " + o["action"].toString().toStdString() + "\t" + value(o["subject"]) +
                    "\tuntil " + value(o["expires"]) + "\t" + value(o["thumbprint"]) + "\n";
        }
    }
    const QJsonObject sites = report["trusted_sites"].toObject();
    // Decided by what was wanted, but the lines below list the sites found afterwards. If after is
    // null, only the heading with the action is printed.
    if (!sites["wanted"].toArray().isEmpty()) {
        text += "trusted sites: " + sites["action"].toString().toStdString() + "\n";
        for (const QJsonValue& s : sites["after"].toArray())
            text += "  " + s.toString().toStdString() + "\n";
    }
    const QJsonObject policy = report["extension_policy"].toObject();
    if (policy["action"].toString() != "skipped") {
        text += "extension policy: " + policy["action"].toString().toStdString() + "\n";
        // A browser's reason and notes appear only in the JSON report, not in this text.
        for (const QJsonValue& b : policy["browsers"].toArray()) {
            const QJsonObject o = b.toObject();
            text += "  " + o["action"].toString().toStdString() + "\t" + value(o["browser"]) +
                    "\t" + value(o["file"]) + "\n";
        }
        // Unreached browsers carry no action of their own, so a fixed wording fills that column.
        for (const QJsonValue& b : policy["unreached"].toArray())
            text += "  not written\t" + value(b.toObject()["browser"]) + "\t" +
                    value(b.toObject()["msg"]) + "\n";
    }
    text += "log file: " + report["log_file"].toString().toStdString() + "\n";
    return text;
}

}  // namespace

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarts many system calls that the signal interrupts, so that they do not fail with EINTR
    // halfway through a step; the stop takes effect when the stored number is next read.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() {
    return stopSignal.load();
}

// The order of the tests matters: help, then usage errors, then rights, so that a user who is not
// root can still read the help and learn of a mistyped option. Without options in the result the
// caller has only the exit code to act on.
Admission Admit(Command command, const std::vector<std::string>& arguments) {
    const std::string name = CommandName(command);
    const ParsedOptions parsed = ParseOptions(command, arguments);
    if (parsed.options.help) {
        // Help that was asked for goes to standard output; the refusals below go to standard
        // error.
        std::fputs(Usage(command).c_str(), stdout);
        return {std::nullopt, kExitOk};
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "orvant-installer %s: %s\nTry \"orvant-installer %s --help\".\n",
                     name.c_str(), parsed.error.c_str(), name.c_str());
        return {std::nullopt, kExitUsage};
    }
    // Looks at the effective user, so a start through sudo passes. The example in the message can
    // repeat the kit's word because parsing has already accepted it.
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "orvant-installer %s: must run as root (administrator rights), for "
                     "example: sudo orvant-installer %s --kit %s\n",
                     name.c_str(), name.c_str(), parsed.options.kitWord.c_str());
        return {std::nullopt, kExitNotRoot};
    }
    return {parsed.options, kExitOk};
}

// Adds the dry-run flag to the line when it is set, as in "Fleet: apply --kit KIT --dry-run".
std::string Subject(const Options& options) {
    return std::string("Fleet: ") + CommandName(options.command) + " --kit " + options.kitWord +
           (options.dryRun ? " --dry-run" : "");
}

int RunKitCommand(const Options& options, const Network::RunContext& run) {
    const std::string name = CommandName(options.command);
    // The duration counts from run.started, so time spent before this call is included.
    Report report(name, run.started);
    report.SetKit(options.kitWord);
    // The same keys whatever happens, so that a reader never has to ask.
    report.Set("dry_run", options.command == Command::Check || options.dryRun);
    report.Set("complete", false);
    report.Set("packages", QJsonArray());
    report.Set("root_certificates", QJsonArray());
    report.Set("intermediate_certificates", QJsonArray());
    report.Set("repair", QJsonObject{{"action", "none"},
                                     {"msg", QJsonValue::Null},
                                     {"details", QJsonArray()}});
    report.Set("trusted_sites", QJsonObject{{"wanted", QJsonArray()},
                                            {"before", QJsonValue::Null},
                                            {"after", QJsonValue::Null},
                                            {"action", "skipped"},
                                            {"reason", QJsonValue::Null}});
    // A default outcome goes through the same conversion as a real one, which keeps the keys equal
    // in both cases.
    report.Set("extension_policy", ExtensionPolicyValue(Engine::ExtensionPolicyOutcome{}));
    const std::string subject = Subject(options);
    // Started before the branches because RunKit waits on it; the Stop near the end is reached
    // from each branch.
    GlobalHolder::GetWorker().Start();

    int code = kExitOk;
    const Network::RunLockState& lock = run.lock;
    const std::string waitedFor = std::to_string(lock.waitedFor.count()) + " s";
    // Must come before the plain refusal below, since the lock is not held in either case and only
    // the signal number tells them apart. That number comes from the lock's own state, not from
    // the atomic in this file.
    if (!lock.held && lock.stopSignal != 0) {
        const int stop = lock.stopSignal;
        // Signals other than these two appear as their number.
        const std::string msg = "interrupted by " +
                                std::string(stop == SIGINT    ? "SIGINT"
                                            : stop == SIGTERM ? "SIGTERM"
                                                              : std::to_string(stop)) +
                                " while waiting for the run lock (" + lock.why + "); nothing was done";
        Logger::Log(subject + ": " + msg, Logger::ErrorLevel, true);
        report.SetOutcome(false, true, msg);
        code = kExitFailed;
    } else if (!lock.held) {
        // After a wait of 30 seconds the lock's reason is followed by "; waited 30 s"; without a
        // wait that part is left out.
        const std::string msg = lock.why + (lock.waited ? "; waited " + waitedFor : std::string()) +
                                "; nothing was done, run again once it has ended";
        Logger::Log(subject + ": refused: " + msg, Logger::ErrorLevel, true);
        report.SetOutcome(false, true, msg);
        code = kExitLocked;
    } else if (!run.offlineRefused.empty()) {
        // Reached only with the lock held. It has no log line of its own: the message reaches the
        // log with the exit code below.
        report.SetOutcome(false, true, "offline bundle refused: " + run.offlineRefused +
                                           "; nothing was done");
        code = kExitFailed;
    } else {
        if (lock.waited)
            Logger::Log(subject + ": took the run lock after waiting " + waitedFor,
                        Logger::InfoLevel, true);
        Progress progress;
        code = RunKit(options, report, progress);
    }
    // Taken once and used for both the log and the output, because each call to Object computes
    // the duration afresh.
    const QJsonObject object = report.Object();
    // A check that finds something missing has done its job, so exit code 5 is logged as
    // information and not as an error.
    Logger::Log(subject + ": exit code " + std::to_string(code) + ": " +
                    object["msg"].toString().toStdString(),
                code == kExitOk || code == kExitMissing ? Logger::InfoLevel : Logger::ErrorLevel,
                true);
    const std::string out =
        options.json ? QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n"
                     : Text(object);
    // Written and flushed before the worker is stopped, so that a reader on a pipe has the report
    // without waiting for that.
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    // What the worker still logs goes out before uploads stop.
    GlobalHolder::GetWorker().Stop();
    Logger::EnableSending(false);
    return code;
}

}  // namespace Kavrel::Fleet
