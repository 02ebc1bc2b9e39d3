/*
 * Takes one kit from a configuration to a verdict: interrupted package work is looked after first,
 * then the packages, the browser extension policy, the trusted sites and the certificates. The
 * constructor turns the configuration into outcome records, Next advances the run by one step, and
 * Run repeats Next until Done. A whole run ends in Conclude, while a run narrowed to one part does
 * that part alone and ends in ConcludePart. Apply mode changes the machine; the other modes fill
 * the same records with what would change. Steps depend on their order, since sites_.after and the
 * shared package snapshot carry what earlier steps found or did to later ones. Sites, stores,
 * repairs and policies are reached through Machine, packages through their own methods.
 */
#include "engine/kit_engine.h"

#include <algorithm>
#include <csignal>

#include "core/logger.h"
#include "core/prefetch.h"
#include "core/text.h"
#include "platform/linux/package_linux.h"

namespace Kavrel::Engine {
namespace {

using Core::Logger;
using Core::Status;

// Apply opens this log step and InstallAndConfigure closes it on each of its return paths, so both
// must keep using the same name for the start and end lines to pair up.
constexpr const char* kConfigureStep = "InstallingAndConfiguringPackages";

// Binds the Machine interface to the real system by plain forwarding. It declares no fields, so
// one instance can serve several engines; decisions belong in KitEngine, which sees only the
// interface.
class System final : public Machine {
public:
    std::optional<Sites> RegisteredSites() override {
        Sites sites;
        // A read that fails becomes no value rather than an empty list. The difference matters
        // later: MergedTrustedSites is applied only when there is a list to merge into.
        return Platform::CryptoProPlugTrustedSites(sites) ? std::optional<Sites>(sites)
                                                          : std::nullopt;
    }
    std::optional<Core::RootStore> RootStore(bool* noProvider) override {
        return Core::MachineRootCerts(noProvider);
    }
    Core::RootCertResult RootCertificate(const Core::Configuration& configuration,
                                         const std::string& url, const Core::RootStore* present,
                                         bool dryRun) override {
        return configuration.InstallRootCert(url, present, dryRun);
    }
    std::optional<Core::RootStore> IntermediateStore(bool* noProvider) override {
        return Core::MachineCaCerts(noProvider);
    }
    Core::RootCertResult IntermediateCertificate(const Core::Configuration& configuration,
                                                 const std::string& url,
                                                 const Core::RootStore* present,
                                                 bool dryRun) override {
        return configuration.InstallIntermediateCert(url, present, dryRun);
    }
    Upkeep::Repair RepairInterruptedRuns(Platform::Installer::PkgMgrType type,
                                         const Upkeep::RepairRun& run) override {
        return Upkeep::RepairInterruptedRuns(type, run);
    }
    Platform::BrowserPolicy::Browsers PolicyBrowsers() override {
        return Platform::BrowserPolicy::Discover();
    }
    Platform::BrowserPolicy::Outcome PutPolicy(const Platform::BrowserPolicy::Target& target,
                                               const std::vector<Core::BrowserExtension>& extensions,
                                               bool write) override {
        return Platform::BrowserPolicy::Put("/", target, extensions, write);
    }
};

// The package manager the kit's packages name.
Platform::Installer::PkgMgrType ManagerOf(const std::vector<PackageOutcome>& packages) {
    using Type = Platform::Installer::PkgMgrType;
    // The first package that names a known manager decides for the whole kit, and later ones are
    // not asked. Packages that are not Platform::Package, name no manager or name an unknown one
    // are passed over.
    for (const PackageOutcome& e : packages)
        if (const auto* platform = dynamic_cast<const Platform::Package*>(e.package.get())) {
            // Only the first entry of the list counts: {"rpm", "deb"} gives Rpm. The empty test
            // has to come before front(), which is undefined on an empty vector.
            const std::vector<std::string> kind = platform->GetStrings("packageManager");
            if (kind.empty())
                continue;
            if (kind.front() == "deb")
                return Type::Deb;
            if (kind.front() == "rpm")
                return Type::Rpm;
            if (kind.front() == "arch")
                return Type::Arch;
        }
    return Type::Undetermined;
}

// Only exactly 1 takes the singular, so 0 would read "0 packages"; callers that build lists of
// changes leave zero counts out themselves.
std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A step's reason and the tool's own lines, as the outcome's details.
std::vector<std::string> DetailsOf(const Core::StepResult& result) {
    // The step's own reason goes in front of the tool's lines. Reason() quotes only the last three
    // details, so with a reason and four tool lines the sentence shows the last three tool lines,
    // while the outcome keeps all five.
    std::vector<std::string> details;
    if (result.Ok())
        return details;
    std::string reason = result.reason;
    if (!result.proxy.empty())
        reason += " (through proxy " + result.proxy + ")";
    if (!reason.empty())
        details.push_back(reason);
    details.insert(details.end(), result.details.begin(), result.details.end());
    return details;
}

// Worded to stand after "failed: " in Apply and before the details that Reason() appends, as in
// "failed: installation failed: <detail>". A status without its own words falls back to the plain
// "failed".
const char* FailureEn(Status status) {
    switch (status) {
    case Status::DownloadFailed: return "download failed";
    case Status::InstallFailed: return "installation failed";
    case Status::InstallTimedOut: return "installation ended by its time-out";
    case Status::ConfigureFailed: return "configuration failed";
    default: return "failed";
    }
}

// Takes the same statuses as FailureEn; a status given words in one needs them in the other, or
// the two languages tell different stories about one failure.
const char* FailureRu(Status status) {
    switch (status) {
    case Status::DownloadFailed: return "не удалось скачать";
    case Status::InstallFailed: return "не удалось установить";
    case Status::InstallTimedOut: return "установка прервана: истекло время ожидания";
    case Status::ConfigureFailed: return "не удалось настроить";
    default: return "ошибка";
    }
}

// An unknown version adds nothing, not even a space: "present" stays "present", and with version
// 1.2 it becomes "present 1.2".
std::string WithVersion(const std::string& text, const std::string& version) {
    return version.empty() ? text : text + " " + version;
}

// The words of one certificate store in the log, the report and the window.
struct StoreWords {
    const char* step;   // the log's
    const char* what;   // "root certificate"
    const char* store;  // "the machine root store"
    const char* ru;     // "хранилище компьютера"
};

// The two sets are function statics, so the reference RunStore holds stays valid for the whole run
// and beyond.
const StoreWords& WordsOf(bool intermediate) {
    static const StoreWords kRoots{"InstallRootCerts", "root certificate", "the machine root store",
                                   "хранилище компьютера"};
    static const StoreWords kIntermediates{"InstallIntermediateCerts", "intermediate certificate",
                                           "the machine intermediate store",
                                           "хранилище промежуточных сертификатов"};
    return intermediate ? kIntermediates : kRoots;
}

// Add counts as in the store, although outside Apply it only means the certificate would be added;
// ConcludePart narrows that case itself. Skipped and Failed both give false, and an empty list
// gives true.
bool AllInStore(const std::vector<CertificateOutcome>& outcomes) {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const CertificateOutcome& e) {
        return e.action == Action::None || e.action == Action::Add;
    });
}

}  // namespace

// The switch has no default label, which lets a compiler warn when an Action is added without a
// word. The return after it serves values that match no label.
const char* ActionWord(Action action) {
    switch (action) {
    case Action::None: return "none";
    case Action::Install: return "install";
    case Action::Upgrade: return "upgrade";
    case Action::Configure: return "configure";
    case Action::Add: return "add";
    case Action::Skipped: return "skipped";
    case Action::Failed: return "failed";
    }
    return "failed";
}

// Built on the first call and shared by every caller. The language makes that first initialization
// thread-safe, and the reference outlives engines made and destroyed while the program runs.
Machine& SystemMachine() {
    static System machine;
    return machine;
}

// The notifications do nothing by default, so an observer overrides only those it cares about.
void Observer::StepStarted(int, const std::string&, const std::string&) {}
void Observer::StepProgress(int, const std::string&, const std::string&, int) {}
void Observer::StepFinished(int, const std::string&, const std::string&) {}
void Observer::RowStatus(const std::string&, Core::Status, int) {}
// Zero lets the run go on. Any other value stops it between steps and reaches Conclude as the
// number of the signal to name in the verdict.
int Observer::StopRequested() { return 0; }

// Joins a failure with the last three details at most: with details a, b, c, d, e the start index
// is 2 and the result is "what: c; d; e". Without details the text comes back unchanged.
std::string Reason(const std::string& what, const std::vector<std::string>& details) {
    std::string reason = what;
    // The size is compared before subtracting because it is unsigned: 2 - 3 would wrap to a huge
    // index and the loop would show nothing.
    const std::size_t from = details.size() > 3 ? details.size() - 3 : 0;
    for (std::size_t i = from; i < details.size(); ++i)
        reason += (i == from ? ": " : "; ") + details[i];
    return reason;
}

KitEngine::KitEngine(std::shared_ptr<const Core::Configuration> configuration,
                     Core::InstallKitType kit, Mode mode, Machine& machine, Part part)
    : configuration_(std::move(configuration)), kit_(kit), mode_(mode), machine_(machine),
      part_(part), packageDatabase_(std::make_shared<Platform::PackageSnapshot>()) {
    // Without a configuration the lists stay empty. RunStore returns on an empty list before it
    // dereferences the pointer, and Conclude reports a kit without packages.
    if (!configuration_)
        return;
    // Null entries are dropped here, which is why the other methods dereference an outcome's
    // package without testing it. Indices used later count the kept packages, not the document's
    // entries.
    for (const Core::PackagePtr& package : configuration_->GetPackages(kit)) {
        if (!package)
            continue;
        // Each platform package is named to the snapshot here, before any step puts that snapshot
        // to use.
        if (const auto* platform = dynamic_cast<const Platform::Package*>(package.get()))
            platform->NameIn(*packageDatabase_);
        PackageOutcome outcome;
        outcome.package = package;
        packages_.push_back(std::move(outcome));
    }
    sites_.wanted = WantedSites(*configuration_, kit);
    // The extensions ride on the last plug-in package that has one.
    const Core::PluginExtensions::List extensions = ExtensionsOf(*configuration_, kit);
    policy_.chromium = extensions.chromium;
    policy_.firefox = extensions.firefox;
    // Later matches overwrite earlier ones: with extension-bearing packages at 1 and 3,
    // policyAfter_ ends as 3 and RunPackage writes the policy once, after package 3.
    for (std::size_t i = 0; i < packages_.size(); ++i)
        if (configuration_->BrowserExtensions().count(packages_[i].package->GetInternalTag())) {
            policy_.wanted = true;
            policyAfter_ = i;
        }
    // Roots and intermediates are kept in two lists because they go to different stores, and each
    // list can be run and judged as a part of its own.
    for (const std::string& url : RootCertificatesOf(*configuration_, kit)) {
        CertificateOutcome outcome;
        outcome.url = url;
        certificates_.push_back(std::move(outcome));
    }
    for (const std::string& url : IntermediateCertificatesOf(*configuration_, kit)) {
        CertificateOutcome outcome;
        outcome.url = url;
        intermediates_.push_back(std::move(outcome));
    }
}

// Read once: what every later site decision is measured against.
void KitEngine::ReadSitesOnce() {
    if (sitesRead_)
        return;
    // Set before the read, so a read that fails is not tried again and the whole run is measured
    // against the same starting point.
    sitesRead_ = true;
    // A kit that wants no sites does not ask the machine at all.
    if (!sites_.wanted.empty())
        sites_.before = machine_.RegisteredSites();
    // The two copies part ways from here: before stays as found, for Conclude to compare with,
    // while after moves forward as packages register their sites, or would register them.
    sites_.after = sites_.before;
}

bool KitEngine::RepairFirst(Observer& observer) {
    using State = Upkeep::Repair::State;
    // Looks for interrupted work at most once per engine, and not at all for a kit without
    // packages. The returned value says whether package steps may follow: Blocked forbids them in
    // each mode, a failed repair only in Apply.
    if (!repairRun_ && !packages_.empty()) {
        repairRun_ = true;
        const Platform::Installer::PkgMgrType type = ManagerOf(packages_);
        Upkeep::RepairRun run;
        // Outside Apply the machine is asked to look but not to repair, so a check or a dry run
        // can report State::Needed without changing anything.
        run.repair = mode_ == Mode::Apply;
        run.lockWait = lockWait_;
        // The run's own read of the database: the packages' questions use it too.
        run.halfInstalled = [this, type] {
            const Platform::PackageSnapshot::Use use(*packageDatabase_);
            return packageDatabase_->AnyHalfDone(type);
        };
        // The observer is captured by reference, so this callback is good only while the caller's
        // observer lives. It lets a repair notice a stop request while it is under way.
        run.stop = [&observer] { return observer.StopRequested() != 0; };
        repair_ = machine_.RepairInterruptedRuns(type, run);
        // A repair may have finished what was half installed.
        if (repair_.state == State::Repaired || repair_.state == State::Failed)
            packageDatabase_->Invalidate();
    }
    // Installing over a database dpkg could not finish fails too, and
    // buries the reason.
    return repair_.state != State::Blocked &&
           !(mode_ == Mode::Apply && repair_.state == State::Failed);
}

// Runs one package in the current mode and, when it is the one the policy rides on, the extension
// policy after it. The step is only the number shown to the observer; the record is found by
// index, and at() throws if that is out of range.
void KitEngine::RunPackage(std::size_t index, Observer& observer, int step) {
    ReadSitesOnce();
    // The guard must stay a named local: a temporary would end at the semicolon, while the
    // package's questions below and those of the policy step are meant to fall within its life.
    const Platform::PackageSnapshot::Use use(*packageDatabase_);
    PackageOutcome& outcome = packages_.at(index);
    if (mode_ == Mode::Apply)
        Apply(index, observer, step);
    else
        Survey(outcome, observer, step);
    // Runs after Apply or Survey on purpose, because outcome.present must already tell how this
    // run left the plug-in.
    if (policyAfter_ == index)
        RunExtensionPolicy(observer, outcome.present);
}

// Walks the browsers found, puts each one's extensions in place or only asks what would change,
// then folds the results into one action and one sentence per language. A failure in one browser
// does not keep the others from getting theirs.
void KitEngine::RunExtensionPolicy(Observer& observer, bool pluginPresent) {
    using Platform::BrowserPolicy::Outcome;
    if (!policy_.wanted)
        return;
    const bool write = mode_ == Mode::Apply;
    // Old entries are cleared, so a second call would report its own browsers and not add to the
    // earlier ones.
    policy_.browsers.clear();
    // Only writing needs the plug-in. A check or dry run goes on without it and tells what is
    // missing. Leaving before the log's start line avoids a step that opens and never closes.
    if (write && !pluginPresent) {
        policy_.action = Action::Skipped;
        policy_.en = "not written: the plug-in is not installed";
        policy_.ru = "не записана: плагин не установлен";
        return;
    }
    static constexpr const char* kStep = "ExtensionPolicy";
    Logger::Log(kStep, Logger::Start, true);
    if (write)
        observer.RowStatus(kExtensionPolicyRow, Status::Installing, 0);
    const Platform::BrowserPolicy::Browsers found = machine_.PolicyBrowsers();
    policy_.unreached = found.unreached;
    bool failed = false;
    bool adds = false;
    std::string failure;
    std::string failureRu;
    std::vector<std::string> names;
    for (const Platform::BrowserPolicy::Target& target : found.targets) {
        // Each family has its own extension list. Where it is empty there is nothing to put, and
        // the browser does not enter the outcome at all.
        const std::vector<Core::BrowserExtension>& extensions =
            target.family == Platform::BrowserPolicy::Family::Chromium ? policy_.chromium
                                                                       : policy_.firefox;
        if (extensions.empty())
            continue;
        const Outcome put = machine_.PutPolicy(target, extensions, write);
        BrowserPolicyOutcome browser;
        browser.key = target.key;
        browser.name = target.nameEn;
        browser.file = target.file.string();
        // Whatever is neither None nor Add counts as a failure, so a new kind of outcome from the
        // policy writer would show up as failed until it is mapped here.
        browser.action = put.action == Outcome::Action::None  ? Action::None
                         : put.action == Outcome::Action::Add ? Action::Add
                                                              : Action::Failed;
        browser.en = put.en;
        browser.ru = put.ru;
        browser.notes = put.notes;
        // The first failure supplies the sentence for the whole step. Later ones keep their own
        // words in their browser entries.
        if (browser.action == Action::Failed && failure.empty()) {
            failure = put.en;
            failureRu = put.ru;
        }
        failed = failed || browser.action == Action::Failed;
        adds = adds || browser.action == Action::Add;
        // Only the Russian sentence lists browsers by name, hence the Russian names here; the
        // English one uses just how many there are.
        if (browser.action == Action::Add)
            names.push_back(target.nameRu);
        policy_.browsers.push_back(std::move(browser));
    }
    // Failure outranks an addition: one browser written and one failed gives Failed. The written
    // one is not lost, since Conclude looks through the browser entries for changes.
    policy_.action = failed ? Action::Failed : adds ? Action::Add : Action::None;
    std::vector<std::string> away;
    std::vector<std::string> awayRu;
    // Browsers that cannot be reached add words but do not alter the action. With everything else
    // in place the step stays None and does not make the kit incomplete.
    for (const Platform::BrowserPolicy::Unreached& browser : policy_.unreached) {
        away.push_back(browser.nameEn + ": " + browser.whatEn);
        awayRu.push_back(browser.nameRu + ": " + browser.whatRu);
    }
    // The order of the branches matters. A failure is told first, and the empty list has to be
    // caught before the last branch, which would otherwise call a policy "in place" with no
    // browser to hold it.
    if (failed) {
        policy_.en = "extension policy failed: " + failure;
        policy_.ru = failureRu;
    } else if (policy_.browsers.empty()) {
        policy_.en = "no installed browser whose policy the program writes";
        policy_.ru = "нет браузера, политику которого программа записывает";
    } else if (adds) {
        // For two browsers this gives "written for 2 browsers" in Apply and "to write for 2
        // browsers" elsewhere. Unreached browsers follow after a semicolon.
        policy_.en = std::string(write ? "written" : "to write") + " for " +
                     Plural(names.size(), "browser", "browsers");
        policy_.ru = std::string(write ? "записана: " : "не записана: ") + Core::Joined(names, ", ");
    } else {
        policy_.en = "in place";
        policy_.ru = "уже на месте";
    }
    if (!away.empty()) {
        policy_.en += "; not written for " + Core::Joined(away, "; ");
        policy_.ru += "; " + Core::Joined(awayRu, "; ");
    }
    Logger::Log("ExtensionPolicy: " + policy_.en, failed ? Logger::ErrorLevel : Logger::InfoLevel,
                true);
    Logger::Log(kStep, failed ? Logger::Unsuccessful : Logger::Successful, true);
    // The row shows Found when nothing had to be added, even if no browser was there. A needed
    // addition is Ok once written and NotFound when it was only surveyed.
    observer.RowStatus(kExtensionPolicyRow,
                       failed                  ? Status::ConfigureFailed
                       : !adds                 ? Status::Found
                       : write                 ? Status::Ok
                                               : Status::NotFound,
                       0);
}

// Fills the record of a package that a stop or a blocked repair kept from running, so the report
// still has an entry with its present version.
void KitEngine::NotReached(std::size_t index) {
    const Platform::PackageSnapshot::Use use(*packageDatabase_);
    PackageOutcome& outcome = packages_.at(index);
    outcome.action = Action::Skipped;
    // Not reached, not changed: a null version means not fully installed.
    outcome.before = outcome.after = outcome.package->InstalledVersion();
    // The text is more than display: Conclude counts a skipped package as not started only when
    // this sentence is not empty.
    outcome.en = "not started";
    outcome.ru = "не выполнялось";
    // The policy would have run after this package, so it is skipped along with it. Otherwise its
    // record would keep the action it had at the start.
    if (policyAfter_ == index) {
        policy_.action = Action::Skipped;
        policy_.en = "not started";
        policy_.ru = "не выполнялось";
    }
}

// check and apply --dry-run: what is there, and what apply would do.
void KitEngine::Survey(PackageOutcome& outcome, Observer& observer, int step) {
    // Fills the same record as Apply but only asks the package questions: neither Install nor
    // Configure is called here.
    const Core::Package& package = *outcome.package;
    const std::string name = package.GuiName();
    observer.StepStarted(step, name, "checking");
    static constexpr const char* kStep = "CheckingPackage";
    Logger::Log(kStep, Logger::Start, true);
    // False can also mean that a version is there but does not meet the need, which is why the
    // installed version is read separately below.
    const bool present = package.IsInstalled() == Status::Ok;
    observer.RowStatus(name, present ? Status::Found : Status::NotFound, 0);
    Logger::Log(kStep, present ? Logger::Successful : Logger::Unsuccessful, true);

    outcome.present = present;
    outcome.before = outcome.after = package.InstalledVersion();
    const Sites own = Platform::WantedTrustedSites(package);
    // Apply registers the sites unless the plug-in already has them, keeping
    // every site it holds.
    const bool writes = !own.empty() && !SitesRegistered(sites_.after, own);
    // Once set it stays set. Conclude takes it as proof that some package with sites was looked
    // at; without it, wanted sites are reported as skipped.
    sitesEvaluated_ = sitesEvaluated_ || !own.empty();
    // Nothing is written here, yet the sites are merged into the expected state. If two packages
    // want the same site, the first claims it and the second finds it registered, as would happen
    // in Apply.
    if (writes) {
        outcome.sitesWritten = true;
        if (sites_.after)
            sites_.after = Platform::MergedTrustedSites(*sites_.after, own);
        sites_.action = Action::Configure;
    }
    const std::string& minimum = package.MinimumRequiredVersion();
    if (!present) {
        // A version on the machine makes the difference between an install and an upgrade. With
        // 4.0 present and 5.0 required, the action is Upgrade and the text "missing (needs 5.0),
        // has 4.0".
        outcome.action = outcome.before.empty() ? Action::Install : Action::Upgrade;
        outcome.en = "missing" + (minimum.empty() ? std::string() : " (needs " + minimum + ")") +
                     (outcome.before.empty() ? std::string() : ", has " + outcome.before);
        outcome.ru = outcome.before.empty()
                         ? "не установлен"
                         : "установлена версия " + outcome.before + ", нужна " + minimum;
    } else {
        // Even a present package counts as work to do when some of its sites are still
        // unregistered.
        outcome.action = writes ? Action::Configure : Action::None;
        outcome.en = WithVersion("present", outcome.before) +
                     (writes ? ", trusted sites not registered" : "");
        outcome.ru = WithVersion("установлен", outcome.before) +
                     (writes ? ", доверенные сайты не добавлены" : "");
    }
    observer.StepFinished(step, name, outcome.en);
}

KitEngine::~KitEngine() {
    // Downloads are started with this engine's address as their owner. Cancelling them here keeps
    // none running under the address of an object that is gone.
    Core::Prefetch::CancelAll(this);
}

// Starts downloading the installer of the next package that seems to need one, while the current
// package is being installed. If package 1 already reaches its minimum and package 2 has no
// version, a call with index 0 skips 1, considers 2 and leaves 3 for later.
void KitEngine::FetchNextAhead(std::size_t index) {
    for (std::size_t next = index + 1; next < packages_.size(); ++next) {
        const Core::Package& package = *packages_[next].package;
        // A guess from the snapshot: a wrong one costs a fetch or saves none.
        const std::string version = package.InstalledVersion();
        // An empty version means not fully installed, so such a package is never skipped here. The
        // minimum is compared only when there is a version to compare.
        if (!version.empty() && Platform::VersionReaches(version, package.MinimumRequiredVersion()))
            continue;
        // A package lacking an address or an installer name, or sharing its installer's name with
        // the current package, is left to its own step. The search ends there all the same: at
        // most one download is started per call.
        if (!package.DirectUrl().empty() && !package.InstallerName().empty() &&
            package.InstallerName() != packages_[index].package->InstallerName())
            Core::Prefetch::Start(this, package.DirectUrl(), package.InstallerName(),
                                  package.Sha256());
        return;
    }
}

// Detects the package, installs or configures it, reads the result back and only then chooses the
// action and the words. The order is essential: before must be read ahead of the install, and
// after only once the snapshot has been invalidated.
void KitEngine::Apply(std::size_t index, Observer& observer, int step) {
    PackageOutcome& outcome = packages_.at(index);
    const Core::PackagePtr& package = outcome.package;
    const std::string name = package->GuiName();
    observer.StepStarted(step, name, "checking");
    const Sites own = Platform::WantedTrustedSites(*package);
    // Compared with the running state and not with the first read, so sites registered by an
    // earlier package in this run do not make this one configure again.
    const bool writes = !own.empty() && !SitesRegistered(sites_.after, own);

    Logger::Log(kConfigureStep, Logger::Start, true);
    const Status detected = package->IsInstalled();
    outcome.before = package->InstalledVersion();
    // Started before this package's own install, which the run then waits for; that waiting time
    // is what the early download makes use of.
    if (detected != Status::Ok)
        FetchNextAhead(index);
    // Only a step that will change something says so.
    observer.StepProgress(step, name,
                          detected != Status::Ok ? "installing"
                          : writes               ? "configuring"
                                                 : "present",
                          -1);
    // Stays Ok when no install runs, so it says nothing on its own. The code below reads it
    // together with detected.
    Status installed = Status::Ok;
    bool configureFailed = false;
    Core::StepResult result;
    // The third argument means "configuration must run", not "sites are missing". A package
    // without sites always passes true; one with sites passes true only while at least one of them
    // is unregistered.
    const bool kitGoesOn =
        InstallAndConfigure(index, detected, own.empty() || writes, observer, step, result,
                            installed, configureFailed);
    // An install step ran: what the database holds is read again.
    if (detected != Status::Ok)
        packageDatabase_->Invalidate();
    // A package that was present has not been installed again, so its version is reused. After an
    // install attempt it is asked anew, even if the attempt failed, since a version may have
    // changed anyway.
    outcome.after = detected == Status::Ok ? outcome.before : package->InstalledVersion();
    outcome.details = DetailsOf(result);
    outcome.reasonRu = result.Ok() ? std::string() : result.Ru();
    outcome.cause = result.cause;
    // Decides in Conclude whether a failure of this package fails the run or is merely mentioned
    // as optional.
    outcome.failsKit = !kitGoesOn;

    // Both conditions are needed: a package found present also has installed at Ok, but this run
    // did not install it.
    const bool installedNow = detected != Status::Ok && installed == Status::Ok;
    outcome.present = detected == Status::Ok || installedNow;
    sitesEvaluated_ = sitesEvaluated_ || !own.empty();
    // The configuration ran after a present package or a new one.
    if (!outcome.present && writes && sites_.action == Action::None)
        sites_.action = Action::Skipped;
    // Sites are recorded only where the package is present, for only then did its configuration
    // have a chance to run. A failure is passed on, so the sites show the same result as the
    // package.
    if (outcome.present && writes)
        SitesConfigured(outcome, own, configureFailed);
    // The first match wins. An install failure hides a configuration failure, and a package that
    // installed but could not be configured ends as Failed with ConfigureFailed, although present
    // stays true.
    if (detected != Status::Ok && installed != Status::Ok) {
        outcome.action = Action::Failed;
        outcome.failure = installed;
    } else if (configureFailed) {
        outcome.action = Action::Failed;
        outcome.failure = Status::ConfigureFailed;
    } else if (installedNow) {
        // The version found before the install tells the two apart: none means Install, an older
        // one means Upgrade.
        outcome.action = outcome.before.empty() ? Action::Install : Action::Upgrade;
    } else {
        // A present package without sites may have been configured too, but that counts as None:
        // only newly registered sites turn it into Configure.
        outcome.action = outcome.sitesWritten ? Action::Configure : Action::None;
    }
    switch (outcome.action) {
    case Action::None:
        outcome.en = WithVersion("present", outcome.after) + ", left alone";
        outcome.ru = WithVersion("установлен", outcome.after);
        break;
    case Action::Install:
        outcome.en = WithVersion("installed", outcome.after);
        outcome.ru = WithVersion("установлен", outcome.after);
        break;
    case Action::Upgrade:
        // The target version is left out when the database gives none; otherwise the text reads
        // like "upgraded from 4.0 to 5.0".
        outcome.en = "upgraded from " + outcome.before +
                     (outcome.after.empty() ? std::string() : " to " + outcome.after);
        outcome.ru = WithVersion("обновлён до версии", outcome.after);
        break;
    case Action::Configure:
        outcome.en = "trusted sites registered";
        outcome.ru = "доверенные сайты добавлены";
        break;
    // Of the values chosen above only Failed arrives here. Conclude puts the package's name in
    // front, giving for example: package "X" failed: download failed.
    default:
        outcome.en = "failed: " + Reason(FailureEn(outcome.failure), outcome.details);
        outcome.ru = std::string(FailureRu(outcome.failure)) +
                     (outcome.reasonRu.empty() ? "" : ": " + outcome.reasonRu);
        break;
    }
    observer.StepFinished(step, name, outcome.en);
}

// Books the result of one package's site registration, for real in Apply and as a forecast when
// RunSites merely surveys.
void KitEngine::SitesConfigured(PackageOutcome& outcome, const Sites& own, bool failed) {
    if (failed) {
        // A failure replaces an earlier success and leaves sites_.after alone, since nothing shows
        // that this package's sites went in.
        sites_.action = Action::Failed;
        sites_.details = outcome.details;
        sites_.en = Reason("registering the trusted sites of \"" + outcome.package->GuiName() +
                               "\" failed",
                           outcome.details);
        return;
    }
    outcome.sitesWritten = true;
    // With no list read there is nothing to merge into, so the state remains unknown instead of
    // being made up from this package's sites alone.
    if (sites_.after)
        sites_.after = Platform::MergedTrustedSites(*sites_.after, own);
    // A failure is not overwritten by the success of a later package, so the joint action still
    // tells that some sites are missing.
    if (sites_.action != Action::Failed)
        sites_.action = Action::Configure;
}

// Registers sites without installing anything, for a run narrowed to that part. It asks each
// package in turn to configure itself, whereas a whole run does this inside the package steps.
void KitEngine::RunSites(Observer& observer) {
    ReadSitesOnce();
    sitesEvaluated_ = true;
    // Nothing wanted, or everything already registered, ends the step before the observer hears of
    // it; the action stays as it was.
    if (sites_.wanted.empty() || SitesRegistered(sites_.before, sites_.wanted))
        return;
    const std::string name = "trusted sites";
    observer.StepStarted(1, name, "checking");
    for (PackageOutcome& outcome : packages_) {
        const Sites own = Platform::WantedTrustedSites(*outcome.package);
        // Checked again for each package, since an earlier turn of the loop may have registered
        // the sites this one wants.
        if (own.empty() || SitesRegistered(sites_.after, own))
            continue;
        if (mode_ != Mode::Apply) {
            // Outside Apply success is assumed, so the outcome tells what would be registered.
            SitesConfigured(outcome, own, false);
            continue;
        }
        // What the package's step in the kit's run does once it is present.
        const Core::StepResult result = outcome.package->Configure();
        outcome.details = DetailsOf(result);
        SitesConfigured(outcome, own, !result.Ok());
    }
    observer.StepFinished(1, name, ActionWord(sites_.action));
}

// Returns whether the kit may go on as if this step succeeded. The caller's result holds the last
// operation that ran: the configuration's replaces the install's. The parameters installed and
// configureFailed must arrive as Ok and false, because they are changed only on a failure or by a
// configuration run.
bool KitEngine::InstallAndConfigure(std::size_t index, Status detected, bool writes,
                                    Observer& observer, int step, Core::StepResult& result,
                                    Status& installed, bool& configureFailed) {
    const Core::Package& package = *packages_.at(index).package;
    const std::string name = package.GuiName();
    const auto configure = [&] {
        result = package.Configure();
        configureFailed = !result.Ok();
        // Only a failure touches the row. After a success it keeps the status from the install, or
        // is set to Found by the caller below.
        if (configureFailed)
            observer.RowStatus(name, Status::ConfigureFailed, 0);
        return !configureFailed;
    };
    if (detected == Status::Ok) {
        // A package's sites, all registered as the run's one read found:
        // its configuration would only read them again.
        if (!writes)
            Logger::Log("Configuring: trusted sites of \"" + name +
                            "\" already registered, not written again",
                        Logger::InfoLevel, true);
        // Short-circuits: when no configuration is needed the package counts as configured without
        // calling it.
        const bool configured = !writes || configure();
        if (configured)
            observer.RowStatus(name, Status::Found, 0);
        Logger::Log(kConfigureStep, configured ? Logger::Successful : Logger::Unsuccessful, true);
        return configured;
    }
    // The callback turns the percentage into words: 42 gives "downloading" with 42, 100 gives
    // "installing" with -1, and a negative value gives "downloading" with -1, where -1 stands for
    // no percentage to show.
    result = package.Install([&](int percent) {
        observer.RowStatus(name, Status::Downloading, percent);
        // A body of unknown size reports what arrived: no percentage.
        observer.StepProgress(step, name, percent >= 100 ? "installing" : "downloading",
                              percent >= 100 || percent < 0 ? -1 : percent);
    });
    observer.RowStatus(name, result.status, 0);
    // An install that reports the package found has installed it.
    if (result.status == Status::ConfigureFailed)
        configureFailed = true;
    else if (result.status != Status::Found)
        installed = result.status;
    // An optional package may fail without failing the kit.
    const bool kitGoesOn = !package.MandatoryDelivery();
    // The configuration runs only after a successful install. Otherwise result keeps the install's
    // failure, which the caller needs for its details.
    const bool done = result.Ok() && configure();
    // A failed optional package closes the log step as successful because the kit goes on; the
    // failure itself is kept in the outcome Apply writes.
    Logger::Log(kConfigureStep, done || kitGoesOn ? Logger::Successful : Logger::Unsuccessful,
                true);
    return done || kitGoesOn;
}

// firstStep is the last number already used, as RunStore counts up before each certificate. With
// three packages the document is 1, the packages 2 to 4, the argument is 4 and the first
// certificate gets 5. Zero means the steps carry no numbers.
void KitEngine::RunCertificates(Observer& observer, int firstStep) {
    // Tells a list that was looked at from one that was never reached; the in-place questions and
    // Conclude's count of steps not started depend on it.
    certificatesRun_ = true;
    // Passed on by reference, so the intermediates continue the numbering where the roots stopped.
    int step = firstStep;
    if (part_ != Part::IntermediateCertificates)
        RunStore(false, observer, firstStep != 0, step);
    // The intermediates go in after the roots they chain to.
    if (part_ != Part::RootCertificates)
        RunStore(true, observer, firstStep != 0, step);
}

// Lists one store once, then goes through its certificates against that listing. A failed
// certificate does not stop the loop, so each one gets its own outcome.
void KitEngine::RunStore(bool intermediate, Observer& observer, bool numbered, int& step) {
    std::vector<CertificateOutcome>& outcomes = intermediate ? intermediates_ : certificates_;
    // An empty list leaves the store unasked and its recorded state untouched.
    if (outcomes.empty())
        return;
    const StoreWords& words = WordsOf(intermediate);
    const bool changes = mode_ == Mode::Apply;
    if (changes)
        Logger::Log(words.step, Logger::Start, true);
    // Unlistable: every certificate is added, as if the store were empty.
    bool noProvider = false;
    const std::optional<Core::RootStore> present =
        intermediate ? machine_.IntermediateStore(&noProvider) : machine_.RootStore(&noProvider);
    (intermediate ? intermediateStore_ : store_) =
        present ? Store::Listed : noProvider ? Store::NoProvider : Store::Unlistable;
    // The readiness check's question has no answer then: nothing is fetched.
    if (!present && part_ != Part::Whole && !changes)
        return;
    bool all = true;
    for (CertificateOutcome& outcome : outcomes) {
        // Counted before the stop test, so skipped certificates use up their numbers as well.
        if (numbered)
            ++step;
        // Asked ahead of each certificate and not during one: the certificate under way is
        // finished, and those after it are marked as not started.
        if (observer.StopRequested()) {
            outcome.action = Action::Skipped;
            outcome.en = "not started";
            outcome.ru = "не выполнялось";
            continue;
        }
        const std::string name = std::string(words.what) + " " + Core::FileNameOf(outcome.url);
        observer.StepStarted(step, name, "checking");
        // A null pointer says that the store could not be listed, which is different from a
        // listing with nothing in it.
        const Core::RootStore* listed = present ? &*present : nullptr;
        outcome.result =
            intermediate
                ? machine_.IntermediateCertificate(*configuration_, outcome.url, listed, !changes)
                : machine_.RootCertificate(*configuration_, outcome.url, listed, !changes);
        outcome.details = DetailsOf(outcome.result.failure);
        switch (outcome.result.action) {
        case Core::RootCertResult::Action::None:
            outcome.action = Action::None;
            outcome.en = std::string("in ") + words.store + ", left alone";
            outcome.ru = std::string("уже в ") + words.ru;
            break;
        case Core::RootCertResult::Action::Install:
            // The same result covers both modes: the certificate was added in Apply, and is merely
            // missing when only a dry run was asked for.
            outcome.action = Action::Add;
            outcome.en = changes ? std::string("added to ") + words.store : "missing";
            outcome.ru = changes ? std::string("добавлен в ") + words.ru
                                 : std::string("нет в ") + words.ru;
            break;
        case Core::RootCertResult::Action::Failed:
            outcome.action = Action::Failed;
            all = false;
            // The sentence carries the full address, because it may end up alone in the verdict,
            // where the step's short file name is not at hand.
            outcome.en = Reason(std::string(words.what) + " " + outcome.url + " failed",
                                outcome.details);
            outcome.ru = std::string("не удалось добавить в ") + words.ru +
                         (outcome.result.failure.Ru().empty() ? std::string()
                                                              : ": " + outcome.result.failure.Ru());
            break;
        }
        // The observer gets just the word "failed"; the reason with its details stays in the
        // outcome for the verdict.
        observer.StepFinished(step, name, outcome.action == Action::Failed ? "failed" : outcome.en);
    }
    // After a stop no closing line is written, since the flag speaks only for the certificates
    // that were tried.
    if (changes && !observer.StopRequested())
        Logger::Log(words.step, all ? Logger::Successful : Logger::Unsuccessful, true);
}

// An empty list counts as in place once the certificate step has run. Without the first test it
// would already do so before anything was looked at.
bool KitEngine::CertificatesInPlace() const {
    return certificatesRun_ && configuration_ && AllInStore(certificates_);
}

// Answers for the second list alone, so a failed root certificate does not show here.
bool KitEngine::IntermediatesInPlace() const {
    return certificatesRun_ && configuration_ && AllInStore(intermediates_);
}

// "2 packages installed, 1 configured, ..." (or, before the fact, "to install").
std::string KitEngine::Summary(bool pastTense) const {
    // Counts only actions that change something; failed and skipped items are left out. Two
    // installs and a new policy give "2 packages installed, extension policy written". Callers
    // rely on an empty string meaning there was nothing to do.
    std::size_t install = 0;
    std::size_t upgrade = 0;
    std::size_t configure = 0;
    for (const PackageOutcome& e : packages_) {
        install += e.action == Action::Install;
        upgrade += e.action == Action::Upgrade;
        configure += e.action == Action::Configure;
    }
    std::size_t certs = 0;
    for (const CertificateOutcome& e : certificates_)
        certs += e.action == Action::Add;
    std::size_t intermediates = 0;
    for (const CertificateOutcome& e : intermediates_)
        intermediates += e.action == Action::Add;
    std::vector<std::string> parts;
    if (install)
        parts.push_back(Plural(install, "package", "packages") +
                        (pastTense ? " installed" : " to install"));
    if (upgrade)
        parts.push_back(Plural(upgrade, "package", "packages") +
                        (pastTense ? " upgraded" : " to upgrade"));
    if (configure)
        parts.push_back(Plural(configure, "package", "packages") +
                        (pastTense ? " configured" : " to configure"));
    if (certs)
        parts.push_back(Plural(certs, "root certificate", "root certificates") +
                        (pastTense ? " added" : " to add"));
    if (intermediates)
        parts.push_back(Plural(intermediates, "intermediate certificate",
                               "intermediate certificates") +
                        (pastTense ? " added" : " to add"));
    if (sites_.action == Action::Configure)
        parts.push_back(pastTense ? "trusted sites registered" : "trusted sites to register");
    if (policy_.action == Action::Add)
        parts.push_back(pastTense ? "extension policy written" : "extension policy to write");
    return Core::Joined(parts, ", ");
}

// A part's verdict: its own outcomes alone.
void KitEngine::ConcludePart() {
    // In Apply an Add or Configure has been done, in the other modes it is still to be done. This
    // flag decides whether such an action counts towards completeness.
    const bool changes = mode_ == Mode::Apply;
    Verdict verdict;
    if (part_ == Part::RootCertificates || part_ == Part::IntermediateCertificates) {
        const bool roots = part_ == Part::RootCertificates;
        verdict.complete = roots ? CertificatesInPlace() : IntermediatesInPlace();
        for (const CertificateOutcome& e : roots ? certificates_ : intermediates_) {
            verdict.failed = verdict.failed || e.action == Action::Failed;
            verdict.changes = verdict.changes || e.action == Action::Add;
            // Outside Apply one certificate still to be added is enough to make the part
            // incomplete, although CertificatesInPlace accepts Add.
            verdict.complete = verdict.complete && (changes || e.action == Action::None);
        }
    } else if (part_ == Part::ExtensionPolicy) {
        verdict.failed = policy_.action == Action::Failed;
        // Taken from the browsers one by one, because a failure in one of them hides another's
        // addition in the joint action.
        verdict.changes = std::any_of(policy_.browsers.begin(), policy_.browsers.end(),
                                      [](const BrowserPolicyOutcome& e) {
                                          return e.action == Action::Add;
                                      });
        verdict.complete = policy_.action == Action::None || (changes && verdict.changes);
    } else {
        // What the plug-in holds now, when this run wrote to it.
        if (changes && sites_.action == Action::Configure)
            sites_.after = machine_.RegisteredSites();
        verdict.failed = sites_.action == Action::Failed;
        verdict.changes = sites_.action == Action::Configure;
        verdict.complete = sites_.action == Action::None || (changes && verdict.changes);
    }
    // sites_.en gets its text when a registration fails. For a certificate part it is empty, and
    // the loop picks the first failed certificate's sentence instead.
    std::string failure = part_ == Part::ExtensionPolicy && verdict.failed ? policy_.en : sites_.en;
    for (const auto* outcomes : {&certificates_, &intermediates_})
        for (const CertificateOutcome& e : *outcomes)
            if (e.action == Action::Failed && failure.empty())
                failure = e.en;
    const std::string summary = Summary(changes);
    // Failure comes first, then the list of changes. With neither, completeness decides:
    // certificates skipped by a stop leave no summary, so the part reads "not in place".
    verdict.en = verdict.failed    ? (failure.empty() ? std::string("failed") : failure)
                 : summary.empty() ? std::string(verdict.complete ? "in place" : "not in place")
                                   : summary;
    verdict_ = verdict;
}

// Folds the outcomes into failed, changes and complete, then picks one sentence. It must run after
// the last step, as it takes the records as final. The argument is the stopping signal's number,
// or 0 when the run was not stopped.
void KitEngine::Conclude(int interruptedBy) {
    const bool changes = mode_ == Mode::Apply;
    const bool written = std::any_of(packages_.begin(), packages_.end(),
                                     [](const PackageOutcome& e) { return e.sitesWritten; });
    // What the plug-in holds now, when this run wrote to it.
    if (changes && written)
        sites_.after = machine_.RegisteredSites();
    // Happens when no package with sites was reached, for instance after a blocked repair. Skipped
    // then keeps the kit from counting as complete.
    if (!sites_.wanted.empty() && !sitesEvaluated_)
        sites_.action = Action::Skipped;

    Verdict verdict;
    verdict.interruptedBy = interruptedBy;
    bool changed = false;
    // A kit without packages starts out incomplete, and the conditions below can only take
    // completeness away.
    bool complete = !packages_.empty();
    std::vector<std::string> failures;
    std::vector<std::string> optionalFailures;
    for (const PackageOutcome& e : packages_) {
        if (e.action == Action::Failed) {
            // Only failures that fail the kit go into the list the verdict quotes first; optional
            // ones are added as a remark to a run that otherwise went well.
            const std::string text = "package \"" + e.package->GuiName() + "\" " + e.en;
            (e.failsKit ? failures : optionalFailures).push_back(text);
            verdict.failed = verdict.failed || e.failsKit;
        }
        if (e.action == Action::Skipped && !e.en.empty())
            ++verdict.notStarted;
        // Comparing versions catches changes the action does not show, such as a package that went
        // from 4.0 to 5.0 and then failed to be configured.
        changed = changed || e.action == Action::Install || e.action == Action::Upgrade ||
                  e.action == Action::Configure || e.before != e.after;
        // Installed, upgraded and configured packages count as complete only in Apply. In the
        // other modes the same actions are work still waiting.
        complete = complete && e.present && e.action != Action::Skipped &&
                   e.action != Action::Failed && (changes || e.action == Action::None);
    }
    for (const auto* outcomes : {&certificates_, &intermediates_})
        for (const CertificateOutcome& e : *outcomes) {
            if (e.action == Action::Failed) {
                failures.push_back(e.en);
                verdict.failed = true;
            }
            // Counted singly only if the certificate step ran. If it never did, both lists are
            // added as a whole below, so no certificate is counted twice.
            if (e.action == Action::Skipped && certificatesRun_)
                ++verdict.notStarted;
            changed = changed || e.action == Action::Add;
            complete =
                complete && (e.action == Action::None || (changes && e.action == Action::Add));
        }
    // A stop after the first of three packages, with three roots and one intermediate, gives 2 + 4
    // = 6 steps not started.
    if (!certificatesRun_ && interruptedBy)
        verdict.notStarted += int(certificates_.size() + intermediates_.size());
    // Restricted to Apply, because elsewhere sites_.after is only a forecast.
    if (changes)
        changed = changed || sites_.after != sites_.before;
    if (policy_.action == Action::Failed) {
        failures.push_back(policy_.en);
        verdict.failed = true;
    }
    // A browser's file written is a change, whatever became of another's.
    changed = changed || (changes && std::any_of(policy_.browsers.begin(), policy_.browsers.end(),
                                                 [](const BrowserPolicyOutcome& e) {
                                                     return e.action == Action::Add;
                                                 }));
    complete = complete && (!policy_.wanted || policy_.action == Action::None ||
                            (changes && policy_.action == Action::Add));
    // A site failure fails the run through its package, as its row shows.
    complete = complete && (sites_.action == Action::None ||
                            (changes && sites_.action == Action::Configure));

    // Finishing what an interrupted run left is a change like any other.
    using State = Upkeep::Repair::State;
    const bool repaired = repair_.state == State::Repaired;
    changed = changed || (changes && repaired);
    // A stop fails the run even if every package had been dealt with by then.
    if (interruptedBy)
        verdict.failed = true;
    // Mirrors the condition on which RepairFirst refuses to go on. The two must agree, or a run
    // whose packages were all passed over would not be told as blocked.
    verdict.blocked =
        repair_.state == State::Blocked || (changes && repair_.state == State::Failed);
    verdict.busy = repair_.busy;
    if (verdict.blocked)
        verdict.failed = true;
    // Set after the failures are in, so a run that failed or was interrupted is not called
    // complete even when all records look right.
    verdict.complete = complete && !verdict.failed;
    // Apply reports what did change. The other modes report whether Apply would have anything to
    // do, an interrupted installation included.
    verdict.changes =
        changes ? changed : !Summary(false).empty() || repair_.state == State::Needed;
    // The repair's sentence is the message's body when it is all there is.
    bool repairTold = false;

    // The sentence follows a fixed order: no packages, blocked, interrupted, failed, and only then
    // the words of the mode. The earliest that fits is told, because it explains those behind it.
    const std::string kit = "kit " + KitWord(kit_);
    if (packages_.empty()) {
        verdict.failed = true;
        verdict.en = "the configuration document lists no packages for " + kit;
    } else if (verdict.blocked) {
        verdict.en = "nothing installed: " + repair_.en;
    } else if (interruptedBy) {
        verdict.en = "interrupted by " +
                     std::string(interruptedBy == SIGINT    ? "SIGINT"
                                 : interruptedBy == SIGTERM ? "SIGTERM"
                                                       : std::to_string(interruptedBy)) +
                     ": the step under way finished, " +
                     Plural(std::size_t(verdict.notStarted), "step was", "steps were") +
                     " not started";
    } else if (verdict.failed) {
        // Quotes the first failure and counts the rest: three failures end in "(and 2 more
        // failures)".
        verdict.en = failures.empty() ? kit + " failed" : failures.front();
        if (failures.size() > 1)
            verdict.en += " (and " +
                          Plural(failures.size() - 1, "more failure", "more failures") + ")";
    } else if (mode_ == Mode::Check) {
        std::vector<std::string> missing;
        std::size_t packagesMissing = 0;
        std::size_t certsMissing = 0;
        std::size_t intermediatesMissing = 0;
        // Counts what is not present, so a package that is there in too low a version is among the
        // missing as well.
        for (const PackageOutcome& e : packages_)
            packagesMissing += !e.present;
        for (const CertificateOutcome& e : certificates_)
            certsMissing += e.action == Action::Add;
        for (const CertificateOutcome& e : intermediates_)
            intermediatesMissing += e.action == Action::Add;
        if (packagesMissing)
            missing.push_back(Plural(packagesMissing, "package", "packages") + " missing");
        if (certsMissing)
            missing.push_back(Plural(certsMissing, "root certificate", "root certificates") +
                              " missing");
        if (intermediatesMissing)
            missing.push_back(Plural(intermediatesMissing, "intermediate certificate",
                                     "intermediate certificates") +
                              " missing");
        if (sites_.action == Action::Configure)
            missing.push_back("trusted sites not registered");
        if (policy_.action == Action::Add)
            missing.push_back("extension policy not written");
        verdict.en = verdict.complete ? kit + " is complete"
                                      : kit + " is incomplete: " + Core::Joined(missing, ", ");
        if (!verdict.complete && !missing.empty())
            Logger::Log("CheckingKit: " + Core::Joined(missing, ", "), Logger::InfoLevel, true);
    } else if (mode_ == Mode::DryRun) {
        const std::string summary = Summary(false);
        // An empty summary with changes pending leaves the needed repair as the only reason, hence
        // the fixed words for it.
        verdict.en = verdict.changes
                         ? "dry run: apply would change " + kit + ": " +
                               (summary.empty() ? "finish an interrupted installation" : summary)
                         : "dry run: " + kit + " is complete, apply would change nothing";
    } else {
        const std::string summary = Summary(true);
        // True when the finished repair is the sole news. Its sentence then forms the body, and
        // the flag keeps it from being appended a second time at the end.
        repairTold = changed && summary.empty() && repaired;
        verdict.en = changed ? kit + " configured: " +
                                   (!summary.empty() ? summary
                                    : repairTold     ? repair_.en
                                                     : std::string("versions changed"))
                             : kit + " already configured, nothing changed";
    }
    // Only the first optional failure is named, and only in a run that did not fail; a failed run
    // keeps to its own reasons.
    if (!verdict.failed && !optionalFailures.empty())
        verdict.en += "; optional " + optionalFailures.front();
    if (!verdict.blocked && !repairTold && !repair_.en.empty())
        verdict.en += "; " + repair_.en;
    verdict_ = verdict;
}

// Does one step and tells which it was, so a caller can act between steps. A part is done in a
// single call; a whole run takes one call for the repair, one per package and one for the
// certificates. Once finished it returns an empty result and changes nothing.
KitEngine::Stepped KitEngine::Next(Observer& observer) {
    if (Done())
        return {};
    const std::size_t at = next_++;
    if (part_ == Part::ExtensionPolicy) {
        // No package step has run in this case, so the plug-in is taken as present and the policy
        // is written on that assumption.
        RunExtensionPolicy(observer, true);
        ConcludePart();
        return {Step::ExtensionPolicy, 0};
    }
    if (part_ != Part::Whole) {
        const bool certificates = part_ != Part::TrustedSites;
        if (certificates)
            RunCertificates(observer, 0);
        else
            RunSites(observer);
        ConcludePart();
        return {certificates ? Step::Certificates : Step::TrustedSites, 0};
    }
    if (at == 0) {
        if (!RepairFirst(observer)) {
            // Nothing may be installed, yet each package still gets a record with its version
            // before the verdict is drawn.
            for (std::size_t i = 0; i < packages_.size(); ++i)
                NotReached(i);
            // Moves the counter to the end, so no package or certificate step follows a refused
            // repair.
            next_ = StepCount();
            Conclude(observer.StopRequested());
        }
        return {Step::Repair, 0};
    }
    // The document was step 1.
    if (at <= packages_.size()) {
        // Positions 1 to n are packages. Position 1 is index 0 and is shown as step 2.
        const std::size_t index = at - 1;
        // A stop does not break off the sequence: the remaining packages are marked one per call,
        // and the last call still reaches Conclude.
        if (observer.StopRequested())
            NotReached(index);
        else
            RunPackage(index, observer, int(at) + 1);
        return {Step::Package, index};
    }
    // When stopped, the certificate step is left out entirely, and certificatesRun_ stays false
    // for Conclude to count its certificates as not started.
    if (!observer.StopRequested())
        RunCertificates(observer, int(packages_.size()) + 1);
    Conclude(observer.StopRequested());
    return {Step::Certificates, 0};
}

// Continues from wherever earlier calls of Next left the run, so the two can be mixed. The verdict
// is the one set by the concluding step.
Verdict KitEngine::Run(Observer& observer) {
    while (!Done())
        Next(observer);
    return verdict_;
}

}  // namespace Kavrel::Engine
