#include "fleet/kit_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "engine/rules.h"
#include "fleet/options.h"
#include "fleet/progress.h"
#include "fleet/report.h"
#include "fleet/run_lock.h"
#include "platform/linux/package_linux.h"
#include "qdependent/startup.h"
#include "engine/document.h"

namespace Kavrel::Fleet {
namespace {

using Core::GlobalHolder;
using Core::Logger;
using Core::Status;
using Sites = std::set<std::string>;

// The signal that asked the run to stop; 0 while none did.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

void OnStopSignal(int signal) {
    stopSignal.store(signal);
}

// The step under way finishes (a package manager is never cut off); the
// run checks between steps and starts nothing new.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
    return stopSignal.load() != 0;
}

std::string SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : std::to_string(signal);
}

// Runs one step on the shared worker, as the window's tasks run, and waits
// for its result.
template <class Step>
auto OnWorker(Step step) -> decltype(step()) {
    using Result = decltype(step());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(step));
    std::future<Result> done = task->get_future();
    GlobalHolder::GetWorker().Post([task] { (*task)(); });
    return done.get();
}

enum class Action { None, Install, Configure, Failed, Skipped };

const char* ActionWord(Action action) {
    switch (action) {
    case Action::None: return "none";
    case Action::Install: return "install";
    case Action::Configure: return "configure";
    case Action::Failed: return "failed";
    case Action::Skipped: return "skipped";
    }
    return "failed";
}

const char* StatusWords(Status status) {
    switch (status) {
    case Status::DownloadFailed: return "download failed";
    case Status::InstallFailed: return "installation failed";
    case Status::InstallTimedOut: return "installation ended by its time-out";
    case Status::ConfigureFailed: return "configuration failed";
    default: return "failed";
    }
}

// What failed, with the step's own last error lines: the tool's words.
std::string Reason(const std::string& what, const std::vector<std::string>& errors) {
    std::string reason = what;
    const std::size_t from = errors.size() > 3 ? errors.size() - 3 : 0;
    for (std::size_t i = from; i < errors.size(); ++i)
        reason += (i == from ? ": " : "; ") + errors[i];
    return reason;
}

QJsonArray Texts(const std::vector<std::string>& texts) {
    QJsonArray array;
    for (const std::string& text : texts)
        array.append(QString::fromStdString(text));
    return array;
}

QJsonValue SitesValue(const std::optional<Sites>& sites) {
    if (!sites)
        return QJsonValue::Null;
    return Texts(std::vector<std::string>(sites->begin(), sites->end()));
}

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

struct PackageEntry {
    Core::PackagePtr package;
    std::vector<std::string> names;
    Sites sites;  // trusted sites its configuration registers
    std::string before;
    std::string after;
    Action action = Action::Skipped;
    bool present = false;  // in a sufficient version, at the end of the run
    bool sitesWritten = false;
    bool failsKit = false;  // a failure the window's kit result counts
    std::string reason;
};

struct CertEntry {
    std::string url;
    Core::RootCertResult result;
    Action action = Action::Skipped;
    std::string reason;
};

// One run of "check" or "apply" for a kit, after the lock is taken.
class KitRun {
public:
    KitRun(const Options& options, Report& report, Progress& progress)
        : options_(options), report_(report), progress_(progress),
          changes_(options.command == Command::Apply && !options.dryRun) {}

    int Run();

private:
    int FailConfiguration(const std::string& msg);
    void Survey(PackageEntry& entry, int step);
    void Apply(PackageEntry& entry, int step);
    void Certificate(CertEntry& entry, const Core::RootStore* present, int step);
    int Finish();
    std::string Summary(bool pastTense) const;

    const Options& options_;
    Report& report_;
    Progress& progress_;
    const bool changes_;  // apply without --dry-run

    std::shared_ptr<Core::Configuration> configuration_;
    std::vector<PackageEntry> packages_;
    std::vector<CertEntry> certs_;
    Sites wantedSites_;
    std::optional<Sites> sitesBefore_;
    std::optional<Sites> sitesAfter_;  // read back, or what apply would leave
    Action sitesAction_ = Action::None;
    bool sitesEvaluated_ = false;  // a package with sites was processed
    std::string sitesReason_;
    int interruptedBy_ = 0;
    int notStarted_ = 0;
};

int KitRun::FailConfiguration(const std::string& msg) {
    progress_.Finish(1, "configuration", "failed");
    report_.SetOutcome(false, true, msg);
    return kExitNoConfiguration;
}

int KitRun::Run() {
    const std::string url = GlobalHolder::CfgJsonUrl();
    progress_.Update(1, "configuration", "downloading " + url);
    struct Fetched {
        Engine::CfgDownload download;
        std::vector<std::string> errors;
    };
    Fetched fetched = OnWorker([url] {
        Logger::Tap tap;
        Fetched result{Engine::DownloadCfgDocument(url, GlobalHolder::CfgPublicKey()), {}};
        result.errors = tap.Lines();
        return result;
    });
    report_.SetConfig(url, fetched.download.sha256);
    if (!fetched.download.fetched)
        return FailConfiguration(
            Reason("the configuration document could not be downloaded from " + url,
                   fetched.errors));
    if (!fetched.download.configuration)
        return FailConfiguration(
            Reason("the configuration document from " + url + " could not be read",
                   fetched.errors));
    configuration_ = std::move(fetched.download.configuration);

    for (const Core::PackagePtr& package : configuration_->GetPackages(options_.kit)) {
        PackageEntry entry;
        entry.package = package;
        if (const auto* platform = dynamic_cast<const Platform::Package*>(package.get()))
            entry.names = platform->GetStrings("packages");
        entry.sites = Platform::WantedTrustedSites(*package);
        wantedSites_.insert(entry.sites.begin(), entry.sites.end());
        packages_.push_back(std::move(entry));
    }
    if (packages_.empty())
        return FailConfiguration("the configuration document from " + url +
                                 " lists no packages for kit " + options_.kitWord);
    // Only a kit with the crypto provider has a store to add them to.
    for (const std::string& cert : Engine::RootCertificatesOf(*configuration_, options_.kit))
        certs_.push_back({cert, {}, Action::Skipped, {}});

    const int total = 1 + int(packages_.size()) + int(certs_.size());
    progress_.SetSteps(total);
    progress_.Finish(1, "configuration",
                     "read; " + Plural(packages_.size(), "package", "packages") + " and " +
                         Plural(certs_.size(), "root certificate", "root certificates") +
                         " for kit " + options_.kitWord);

    // Read once: what every later site decision is measured against.
    if (!wantedSites_.empty())
        sitesBefore_ = OnWorker([] {
            Sites sites;
            return Platform::CryptoProPlugTrustedSites(sites) ? std::optional<Sites>(sites)
                                                              : std::nullopt;
        });
    sitesAfter_ = sitesBefore_;

    int step = 1;
    for (PackageEntry& entry : packages_) {
        ++step;
        if (Interrupted()) {
            ++notStarted_;
            // Not reached, not changed: its version is what is there (a
            // null version means not fully installed).
            entry.before = entry.after =
                OnWorker([&entry] { return entry.package->InstalledVersion(); });
            continue;
        }
        if (changes_)
            Apply(entry, step);
        else
            Survey(entry, step);
    }

    if (!certs_.empty() && !Interrupted()) {
        std::optional<Core::RootStore> present = OnWorker([this] {
            if (changes_)
                Logger::Log("InstallRootCerts", Logger::Start, true);
            return Core::MachineRootCerts();
        });
        for (CertEntry& entry : certs_) {
            ++step;
            if (Interrupted()) {
                ++notStarted_;
                continue;
            }
            Certificate(entry, present ? &*present : nullptr, step);
        }
        if (changes_ && !Interrupted()) {
            const bool all = std::none_of(certs_.begin(), certs_.end(), [](const CertEntry& e) {
                return e.action == Action::Failed;
            });
            OnWorker([all] {
                Logger::Log("InstallRootCerts", all ? Logger::Successful : Logger::Unsuccessful,
                            true);
                return 0;
            });
        }
    } else if (Interrupted()) {
        notStarted_ += int(certs_.size());
    }

    // What the plug-in holds now, when this run wrote to it.
    const bool written = std::any_of(packages_.begin(), packages_.end(),
                                     [](const PackageEntry& e) { return e.sitesWritten; });
    if (changes_ && written)
        sitesAfter_ = OnWorker([] {
            Sites sites;
            return Platform::CryptoProPlugTrustedSites(sites) ? std::optional<Sites>(sites)
                                                              : std::nullopt;
        });
    interruptedBy_ = stopSignal.load();
    return Finish();
}

// check and apply --dry-run: what is there, and what apply would do.
void KitRun::Survey(PackageEntry& entry, int step) {
    const std::string name = entry.package->GuiName();
    progress_.Update(step, name, "checking");
    struct Found {
        bool present;
        std::string version;
    };
    const Found found = OnWorker([this, &entry] {
        const bool present = configuration_->CheckPackage(entry.package, {});
        return Found{present, entry.package->InstalledVersion()};
    });
    entry.present = found.present;
    entry.before = entry.after = found.version;
    // Apply registers the sites unless the plug-in already has them, keeping
    // every site it holds.
    const bool writes = !entry.sites.empty() && !Engine::SitesRegistered(sitesAfter_, entry.sites);
    sitesEvaluated_ = sitesEvaluated_ || !entry.sites.empty();
    if (writes) {
        entry.sitesWritten = true;
        if (sitesAfter_)
            sitesAfter_ = Platform::MergedTrustedSites(*sitesAfter_, entry.sites);
        sitesAction_ = Action::Configure;
    }
    entry.action = !found.present ? Action::Install : writes ? Action::Configure : Action::None;
    const std::string minimum = entry.package->MinimumRequiredVersion();
    std::string outcome;
    if (!found.present)
        outcome = "missing" + (minimum.empty() ? std::string() : " (needs " + minimum + ")") +
                  (found.version.empty() ? std::string() : ", has " + found.version);
    else
        outcome = "present" + (found.version.empty() ? std::string() : " " + found.version) +
                  (writes ? ", trusted sites not registered" : "");
    progress_.Finish(step, name, outcome);
}

void KitRun::Apply(PackageEntry& entry, int step) {
    const std::string name = entry.package->GuiName();
    progress_.Update(step, name, "checking");
    struct Outcome {
        Status detected = Status::NotFound;
        std::string before;
        std::string after;
        Status installed = Status::Ok;  // the installation's result, when there was one
        bool configureFailed = false;
        bool kitGoesOn = true;
        std::vector<std::string> errors;
    };
    const bool writes = !entry.sites.empty() && !Engine::SitesRegistered(sitesAfter_, entry.sites);
    const Outcome outcome = OnWorker([this, &entry, step, name] {
        Outcome o;
        Logger::Tap tap;
        o.detected = entry.package->IsInstalled();
        o.before = entry.package->InstalledVersion();
        progress_.Update(step, name, o.detected == Status::Ok ? "configuring" : "installing");
        o.kitGoesOn = configuration_->ConfigureDetected(
            entry.package, o.detected, [&](const std::string&, Status status, int percent) {
                if (status == Status::Downloading)
                    progress_.Update(step, name, percent >= 100 ? "installing" : "downloading",
                                     percent >= 100 ? -1 : percent);
                else if (status == Status::ConfigureFailed)
                    o.configureFailed = true;
                else if (status != Status::Found)
                    o.installed = status;
            });
        o.after = o.detected == Status::Ok ? o.before : entry.package->InstalledVersion();
        o.errors = tap.Lines();
        return o;
    });
    entry.before = outcome.before;
    entry.after = outcome.after;
    entry.failsKit = !outcome.kitGoesOn;
    const bool installedNow = outcome.detected != Status::Ok && outcome.installed == Status::Ok;
    entry.present = outcome.detected == Status::Ok || installedNow;
    sitesEvaluated_ = sitesEvaluated_ || !entry.sites.empty();
    // The configuration step ran after a present package or a new one.
    const bool configured = entry.present;
    if (!configured && writes && sitesAction_ == Action::None)
        sitesAction_ = Action::Skipped;
    if (configured && writes) {
        if (outcome.configureFailed) {
            sitesAction_ = Action::Failed;
            sitesReason_ = Reason("registering the trusted sites of \"" + name + "\" failed",
                                  outcome.errors);
        } else {
            entry.sitesWritten = true;
            if (sitesAfter_)
                sitesAfter_ = Platform::MergedTrustedSites(*sitesAfter_, entry.sites);
            if (sitesAction_ != Action::Failed)
                sitesAction_ = Action::Configure;
        }
    }
    if (outcome.detected != Status::Ok && outcome.installed != Status::Ok) {
        entry.action = Action::Failed;
        entry.reason = Reason(StatusWords(outcome.installed), outcome.errors);
    } else if (outcome.configureFailed) {
        entry.action = Action::Failed;
        entry.reason = Reason(StatusWords(Status::ConfigureFailed), outcome.errors);
    } else if (installedNow) {
        entry.action = Action::Install;
    } else {
        entry.action = entry.sitesWritten ? Action::Configure : Action::None;
    }
    std::string line;
    switch (entry.action) {
    case Action::None: line = "present" + (entry.after.empty() ? "" : " " + entry.after) + ", left alone"; break;
    case Action::Install: line = "installed" + (entry.after.empty() ? "" : " " + entry.after); break;
    case Action::Configure: line = "trusted sites registered"; break;
    default: line = "failed: " + entry.reason; break;
    }
    progress_.Finish(step, name, line);
}

void KitRun::Certificate(CertEntry& entry, const Core::RootStore* present, int step) {
    const std::string file = entry.url.substr(entry.url.rfind('/') + 1);
    const std::string name = "root certificate " + file;
    progress_.Update(step, name, "checking");
    struct Outcome {
        Core::RootCertResult result;
        std::vector<std::string> errors;
    };
    const bool dryRun = !changes_;
    const Outcome outcome = OnWorker([this, &entry, present, dryRun] {
        Logger::Tap tap;
        Outcome o{configuration_->InstallRootCert(entry.url, present, dryRun), {}};
        o.errors = tap.Lines();
        return o;
    });
    entry.result = outcome.result;
    switch (outcome.result.action) {
    case Core::RootCertResult::Action::None:
        entry.action = Action::None;
        progress_.Finish(step, name, "in the machine root store, left alone");
        break;
    case Core::RootCertResult::Action::Install:
        entry.action = Action::Install;
        progress_.Finish(step, name, changes_ ? "added to the machine root store" : "missing");
        break;
    case Core::RootCertResult::Action::Failed:
        entry.action = Action::Failed;
        entry.reason = Reason("root certificate " + entry.url + " failed", outcome.errors);
        progress_.Finish(step, name, "failed");
        break;
    }
}

// "2 packages installed, 1 configured, ..." (or, before the fact, "to install").
std::string KitRun::Summary(bool pastTense) const {
    std::size_t install = 0;
    std::size_t configure = 0;
    for (const PackageEntry& e : packages_) {
        install += e.action == Action::Install;
        configure += e.action == Action::Configure;
    }
    std::size_t certs = 0;
    for (const CertEntry& e : certs_)
        certs += e.action == Action::Install;
    const bool sites = sitesAction_ == Action::Configure;
    std::vector<std::string> parts;
    if (install)
        parts.push_back(Plural(install, "package", "packages") +
                        (pastTense ? " installed" : " to install"));
    if (configure)
        parts.push_back(Plural(configure, "package", "packages") +
                        (pastTense ? " configured" : " to configure"));
    if (certs)
        parts.push_back(Plural(certs, "root certificate", "root certificates") +
                        (pastTense ? " added" : " to add"));
    if (sites)
        parts.push_back(pastTense ? "trusted sites registered" : "trusted sites to register");
    return Core::Joined(parts, ", ");
}

int KitRun::Finish() {
    const std::string kit = "kit " + options_.kitWord;
    bool changed = false;
    bool failed = false;
    bool complete = true;
    std::vector<std::string> failures;
    std::vector<std::string> optionalFailures;
    QJsonArray packages;
    for (const PackageEntry& e : packages_) {
        const std::string name = e.package->GuiName();
        if (e.action == Action::Failed) {
            const std::string text = "package \"" + name + "\" failed: " + e.reason;
            (e.failsKit ? failures : optionalFailures).push_back(text);
            failed = failed || e.failsKit;
        }
        if (changes_)
            changed = changed || e.action == Action::Install || e.action == Action::Configure ||
                      e.before != e.after;
        complete = complete && e.present && e.action != Action::Skipped &&
                   e.action != Action::Failed && (changes_ || e.action == Action::None);
        packages.append(QJsonObject{
            {"role", QString::fromStdString(e.package->Tag())},
            {"name", QString::fromStdString(name)},
            {"packages", Texts(e.names)},
            {"mandatory", e.package->MandatoryDelivery()},
            {"minimum_version", TextOrNull(e.package->MinimumRequiredVersion())},
            {"version_before", TextOrNull(e.before)},
            {"version_after", TextOrNull(e.after)},
            {"action", ActionWord(e.action)},
            {"reason", TextOrNull(e.reason)},
        });
    }
    QJsonArray certs;
    for (const CertEntry& e : certs_) {
        if (e.action == Action::Failed) {
            failures.push_back(e.reason);
            failed = true;
        }
        changed = changed || (changes_ && e.action == Action::Install);
        complete = complete && (e.action == Action::None ||
                                (changes_ && e.action == Action::Install));
        certs.append(QJsonObject{
            {"url", QString::fromStdString(e.url)},
            {"thumbprint", TextOrNull(e.result.thumbprint)},
            {"subject", TextOrNull(e.result.subject)},
            {"expires", TextOrNull(e.result.validTo)},
            {"action", ActionWord(e.action)},
            {"reason", TextOrNull(e.reason)},
        });
    }
    // A site failure fails the run through its package, as in the window.
    if (changes_)
        changed = changed || sitesAfter_ != sitesBefore_;
    if (!wantedSites_.empty() && !sitesEvaluated_)
        sitesAction_ = Action::Skipped;
    complete = complete && (sitesAction_ == Action::None ||
                            (changes_ && sitesAction_ == Action::Configure));

    const bool wouldChange = !changes_ && options_.command == Command::Apply &&
                             !Summary(false).empty();
    std::string msg;
    if (interruptedBy_) {
        failed = true;
        msg = "interrupted by " + SignalName(interruptedBy_) +
              ": the step under way finished, " + Plural(notStarted_, "step was", "steps were") +
              " not started";
    } else if (failed) {
        msg = failures.empty() ? kit + " failed" : failures.front();
        if (failures.size() > 1)
            msg += " (and " + Plural(failures.size() - 1, "more failure", "more failures") + ")";
    } else if (options_.command == Command::Check) {
        std::vector<std::string> missing;
        std::size_t packagesMissing = 0;
        std::size_t sitesMissing = 0;
        for (const PackageEntry& e : packages_) {
            packagesMissing += !e.present;
            sitesMissing += e.present && e.action == Action::Configure;
        }
        std::size_t certsMissing = 0;
        for (const CertEntry& e : certs_)
            certsMissing += e.action == Action::Install;
        if (packagesMissing)
            missing.push_back(Plural(packagesMissing, "package", "packages") + " missing");
        if (certsMissing)
            missing.push_back(Plural(certsMissing, "root certificate", "root certificates") +
                              " missing");
        if (sitesAction_ == Action::Configure)
            missing.push_back("trusted sites not registered");
        msg = complete ? kit + " is complete"
                       : kit + " is incomplete: " + Core::Joined(missing, ", ");
    } else if (!changes_) {
        msg = wouldChange ? "dry run: apply would change " + kit + ": " + Summary(false)
                          : "dry run: " + kit + " is complete, apply would change nothing";
    } else {
        msg = changed ? kit + " configured: " + (Summary(true).empty() ? "versions changed"
                                                                       : Summary(true))
                      : kit + " already configured, nothing changed";
    }
    if (!failed && !optionalFailures.empty())
        msg += "; optional " + optionalFailures.front();
    report_.SetOutcome(changes_ ? changed : wouldChange, failed, msg);
    report_.Set("dry_run", !changes_);
    report_.Set("complete", complete && !failed);
    report_.Set("packages", packages);
    report_.Set("root_certificates", certs);
    report_.Set("trusted_sites",
                QJsonObject{{"wanted", SitesValue(wantedSites_)},
                            {"before", wantedSites_.empty() ? QJsonValue::Null
                                                            : SitesValue(sitesBefore_)},
                            {"after", wantedSites_.empty() ? QJsonValue::Null
                                                           : SitesValue(sitesAfter_)},
                            {"action", ActionWord(sitesAction_)},
                            {"reason", TextOrNull(sitesReason_)}});
    if (failed)
        return kExitFailed;
    if (options_.command == Command::Check && !complete)
        return kExitMissing;
    return kExitOk;
}

// What the report says without --json: the same facts, for a person.
std::string Text(const QJsonObject& report) {
    std::string text = report["msg"].toString().toStdString() + "\n";
    const auto value = [](const QJsonValue& v) {
        return v.isNull() ? std::string("-") : v.toString().toStdString();
    };
    const QJsonArray packages = report["packages"].toArray();
    if (!packages.isEmpty())
        text += "packages:\n";
    for (const QJsonValue& p : packages) {
        const QJsonObject o = p.toObject();
        text += "  " + o["action"].toString().toStdString() + "\t" + value(o["role"]) + "\t" +
                value(o["name"]) + "\t" + value(o["version_before"]) + " -> " +
                value(o["version_after"]) + " (minimum " + value(o["minimum_version"]) + ")\n";
        if (!o["reason"].isNull())
            text += "    " + value(o["reason"]) + "\n";
    }
    const QJsonArray certs = report["root_certificates"].toArray();
    if (!certs.isEmpty())
        text += "root certificates:\n";
    for (const QJsonValue& c : certs) {
        const QJsonObject o = c.toObject();
        text += "  " + o["action"].toString().toStdString() + "\t" + value(o["subject"]) +
                "\tuntil " + value(o["expires"]) + "\t" + value(o["thumbprint"]) + "\n";
    }
    const QJsonObject sites = report["trusted_sites"].toObject();
    if (!sites["wanted"].toArray().isEmpty()) {
        text += "trusted sites: " + sites["action"].toString().toStdString() + "\n";
        for (const QJsonValue& s : sites["after"].toArray())
            text += "  " + s.toString().toStdString() + "\n";
    }
    text += "log file: " + report["log_file"].toString().toStdString() + "\n";
    return text;
}

int RunCommand(Command command, const Privilege::CommandLine& line,
               const std::vector<Privilege::Note>& notes) {
    const std::string name = CommandName(command);
    const ParsedOptions parsed = ParseOptions(command, line.subcommandArguments);
    if (parsed.options.help) {
        std::fputs(Usage(command).c_str(), stdout);
        return kExitOk;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "orvant-installer %s: %s\nTry \"orvant-installer %s --help\".\n",
                     name.c_str(), parsed.error.c_str(), name.c_str());
        return kExitUsage;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "orvant-installer %s: must run as root (administrator rights), for "
                     "example: sudo orvant-installer %s --kit %s\n",
                     name.c_str(), name.c_str(), parsed.options.kitWord.c_str());
        return kExitNotRoot;
    }
    const Options& options = parsed.options;
    Report report(name);
    report.SetKit(options.kitWord);
    // The same keys whatever happens, so that a reader never has to ask.
    report.Set("dry_run", options.command == Command::Check || options.dryRun);
    report.Set("complete", false);
    report.Set("packages", QJsonArray());
    report.Set("root_certificates", QJsonArray());
    report.Set("trusted_sites", QJsonObject{{"wanted", QJsonArray()},
                                            {"before", QJsonValue::Null},
                                            {"after", QJsonValue::Null},
                                            {"action", "skipped"},
                                            {"reason", QJsonValue::Null}});

    QDependent::PrepareCore(notes);
    const QString productType = QSysInfo::productType();
    Logger::Log(QStringLiteral("productType: %1").arg(productType).toStdString(),
                Logger::InfoLevel, true);
    const Core::ServiceUrls& services = Core::ServiceAddresses();
    GlobalHolder::CfgJsonUrl() = options.configUrl.empty()
                                     ? Core::CfgJsonUrlFor(services.config, productType.toStdString())
                                     : options.configUrl;
    GlobalHolder::CfgPublicKey() = services.configPublicKey;
    GlobalHolder::LogsSendingUrl() = Core::LogsSendingUrlFor(services.log);
    Logger::EnableSending(true);
    QDependent::LogStartInfo();
    const std::string subject = "Fleet: " + name + " --kit " + options.kitWord +
                                (options.dryRun ? " --dry-run" : "");
    Logger::Log(subject, Logger::Start, true);
    GlobalHolder::GetWorker().Start();

    int code = kExitOk;
    RunLock lock;
    std::string why;
    if (!lock.TryAcquire(RunLock::Path(), &why)) {
        Logger::Log(subject + ": refused: " + why, Logger::ErrorLevel, true);
        report.SetOutcome(false, true, why + "; nothing was done, run again once it has ended");
        code = kExitLocked;
    } else {
        CatchStopSignals();
        Progress progress;
        KitRun run(options, report, progress);
        code = run.Run();
    }
    const QJsonObject object = report.Object();
    Logger::Log(subject + ": exit code " + std::to_string(code) + ": " +
                    object["msg"].toString().toStdString(),
                code == kExitOk || code == kExitMissing ? Logger::InfoLevel : Logger::ErrorLevel,
                true);
    const std::string out =
        options.json ? QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n"
                     : Text(object);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    // What the worker still logs goes out before uploads stop.
    GlobalHolder::GetWorker().Stop();
    Logger::EnableSending(false);
    return code;
}

}  // namespace

int RunCheck(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    return RunCommand(Command::Check, line, notes);
}

int RunApply(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    return RunCommand(Command::Apply, line, notes);
}

}  // namespace Kavrel::Fleet
