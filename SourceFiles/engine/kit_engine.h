#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "engine/rules.h"
#include "platform/linux/browser_policy.h"
#include "platform/linux/installer_linux.h"
#include "upkeep/repair.h"

namespace Kavrel::Platform {
class PackageSnapshot;
}

// The one kit engine: what the window, check/apply and the readiness check
// all run. Given the document, the kit and the machine it makes a plan
// (packages in order, then root and intermediate certificates; trusted sites
// ride on the plug-in's package) and runs it step by step, each step ending in a typed
// outcome. How outcomes are shown is the caller's business.
namespace Kavrel::Engine {

enum class Mode {
    Check,   // what is there; nothing changes
    DryRun,  // what apply would do; nothing changes
    Apply,
};

enum class Action { None, Install, Upgrade, Configure, Add, Skipped, Failed };

// What of the plan a run is for: the whole kit, or one part of it on its own
// (the readiness check's questions and fixes), decided and done by the same
// steps. A part installs nothing.
enum class Part { Whole, RootCertificates, IntermediateCertificates, TrustedSites, ExtensionPolicy };
// The report's word for an action: "none", "install", "upgrade", ...
const char* ActionWord(Action action);

// What the engine asks of the machine beyond the packages, which answer for
// themselves. The system's answers come from SystemMachine(); tests give
// their own.
class Machine {
public:
    virtual ~Machine() = default;
    // The plug-in's trusted sites now; nothing when they cannot be read.
    virtual std::optional<Sites> RegisteredSites() = 0;
    // The machine root store now; nothing when it cannot be listed, with
    // noProvider (when given) set when that is because the crypto provider
    // is not installed.
    virtual std::optional<Core::RootStore> RootStore(bool* noProvider) = 0;
    // One certificate of the document: fetched, and added unless present
    // holds it already (a dry run adds nothing).
    virtual Core::RootCertResult RootCertificate(const Core::Configuration& configuration,
                                                 const std::string& url,
                                                 const Core::RootStore* present, bool dryRun) = 0;
    // The same of the intermediate authorities' store (mCA) and the
    // document's intermediate certificates.
    virtual std::optional<Core::RootStore> IntermediateStore(bool* noProvider) = 0;
    virtual Core::RootCertResult IntermediateCertificate(const Core::Configuration& configuration,
                                                         const std::string& url,
                                                         const Core::RootStore* present,
                                                         bool dryRun) = 0;
    // The browsers whose enterprise policy the program writes, and those it
    // cannot reach; one policy file written (or, unless write, only looked at).
    virtual Platform::BrowserPolicy::Browsers PolicyBrowsers() = 0;
    virtual Platform::BrowserPolicy::Outcome PutPolicy(
        const Platform::BrowserPolicy::Target& target,
        const std::vector<Core::BrowserExtension>& extensions, bool write) = 0;
    // What an interrupted run left half done, once no package manager is at
    // work; finished when run.repair is true.
    virtual Upkeep::Repair RepairInterruptedRuns(Platform::Installer::PkgMgrType type,
                                                 const Upkeep::RepairRun& run) = 0;
};
Machine& SystemMachine();

struct PackageOutcome {
    Core::PackagePtr package;
    Action action = Action::Skipped;
    std::string before;  // versions as the package manager reports them;
    std::string after;   // empty: not fully installed
    bool present = false;    // in a sufficient version at the end
    bool failsKit = false;   // a failure of a mandatory package
    bool sitesWritten = false;
    Core::Status failure = Core::Status::Ok;  // what failed, when action is Failed
    std::string en;  // one line on what became of it
    std::string ru;
    std::vector<std::string> details;  // the step's own error lines
    // Why it failed, for the window: Russian where known, the tool's exit
    // and last lines; and what kind of trouble it was.
    std::string reasonRu;
    Core::StepResult::Cause cause = Core::StepResult::Cause::Other;
};

struct CertificateOutcome {
    std::string url;
    Core::RootCertResult result;
    Action action = Action::Skipped;
    std::string en;
    std::string ru;
    std::vector<std::string> details;
};

struct SitesOutcome {
    Sites wanted;
    std::optional<Sites> before;
    std::optional<Sites> after;  // read back, or what apply would leave
    Action action = Action::None;
    std::string en;
    std::vector<std::string> details;
};

// The window's row of the extension policy; the engine reports its state
// under this name as it does a package's.
constexpr const char* kExtensionPolicyRow = "Расширение плагина в браузерах";

// The plug-ins' browser extensions, forced by the browsers' enterprise policy.
struct BrowserPolicyOutcome {
    std::string key;   // "chrome", "chromium", "firefox"
    std::string name;  // the browsers that read the file
    std::string file;
    Action action = Action::Skipped;
    std::string en;
    std::string ru;
    std::vector<std::string> notes;  // the organisation sets the same policy elsewhere
};
struct ExtensionPolicyOutcome {
    // The document names an extension for a plug-in of the kit.
    bool wanted = false;
    std::vector<Core::BrowserExtension> chromium;
    std::vector<Core::BrowserExtension> firefox;
    Action action = Action::Skipped;
    std::vector<BrowserPolicyOutcome> browsers;
    std::vector<Platform::BrowserPolicy::Unreached> unreached;
    std::string en;
    std::string ru;
};

struct Verdict {
    bool failed = false;
    // Every package present, every certificate in its store, every wanted
    // site registered (after apply: made so).
    bool complete = false;
    // apply: something changed; check and dry run: apply would change it
    bool changes = false;
    int interruptedBy = 0;  // the signal that stopped the run
    // An interrupted run's leftovers, a repair that failed or a package
    // manager at work stopped this run before anything was installed.
    bool blocked = false;
    bool busy = false;  // blocked by a package manager at work
    int notStarted = 0;
    std::string en;  // the run in one line
};

// Told of each step while the run goes on; every call comes on the thread
// that runs the engine.
class Observer {
public:
    virtual ~Observer() = default;
    // step counts from 1: the plan's steps, packages then certificates.
    virtual void StepStarted(int step, const std::string& name, const std::string& what);
    virtual void StepProgress(int step, const std::string& name, const std::string& what,
                              int percent);
    virtual void StepFinished(int step, const std::string& name, const std::string& outcome);
    // The package row's state, as the window shows it.
    virtual void RowStatus(const std::string& name, Core::Status status, int percent);
    // Non-zero (the signal's number) once the run should start nothing new.
    virtual int StopRequested();
};

class KitEngine {
public:
    KitEngine(std::shared_ptr<const Core::Configuration> configuration, Core::InstallKitType kit,
              Mode mode, Machine& machine = SystemMachine(), Part part = Part::Whole);
    // Fetches started ahead and never used end with the run.
    ~KitEngine();
    KitEngine(const KitEngine&) = delete;
    KitEngine& operator=(const KitEngine&) = delete;

    // How long an apply waits for another package manager to release its
    // locks before it gives up; the window's run waits as long as one
    // installation step may take.
    static constexpr std::chrono::milliseconds kDefaultLockWait{Platform::increasedTimeoutMsecs};
    void SetLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

    Mode GetMode() const { return mode_; }
    bool Changes() const { return mode_ == Mode::Apply; }
    std::size_t PackageCount() const { return packages_.size(); }
    std::size_t CertificateCount() const { return certificates_.size(); }
    std::size_t IntermediateCount() const { return intermediates_.size(); }

    // The plan, step by step, for a caller that queues the steps itself:
    // the repair of what an interrupted run left first (blocked: nothing
    // else runs), each package in order, then the certificates (the roots,
    // then the intermediates), after which the run is concluded. A step started once the observer asks to
    // stop does nothing and is counted as not started.
    enum class Step { None, Repair, Package, Certificates, TrustedSites, ExtensionPolicy };
    struct Stepped {
        Step step = Step::None;
        std::size_t package = 0;  // of a package step
    };
    // A part is one step.
    std::size_t StepCount() const { return part_ == Part::Whole ? packages_.size() + 2 : 1; }
    Stepped Next(Observer& observer);
    // Every step has run, or the plan has stopped: GetVerdict() is the run's.
    bool Done() const { return next_ >= StepCount(); }
    // The packages' steps are over: the next step is the certificates'.
    bool PackagesDone() const { return part_ != Part::Whole || next_ > packages_.size(); }
    // The certificates' step ran and added (or found) every root
    // certificate; every intermediate one.
    bool CertificatesInPlace() const;
    bool IntermediatesInPlace() const;
    // How the certificates' step found the machine root store, and the
    // intermediate one.
    enum class Store { NotRead, Listed, Unlistable, NoProvider };
    Store RootStoreRead() const { return store_; }
    Store IntermediateStoreRead() const { return intermediateStore_; }

    // The whole plan, stopping between steps when the observer asks.
    Verdict Run(Observer& observer);

    const std::vector<PackageOutcome>& Packages() const { return packages_; }
    const std::vector<CertificateOutcome>& Certificates() const { return certificates_; }
    const std::vector<CertificateOutcome>& Intermediates() const { return intermediates_; }
    const SitesOutcome& TrustedSites() const { return sites_; }
    const ExtensionPolicyOutcome& ExtensionPolicy() const { return policy_; }
    // The package after whose step the extension policy is written; none
    // when the document names no extension for the kit.
    std::optional<std::size_t> PolicyAfter() const { return policyAfter_; }
    const Upkeep::Repair& Repairs() const { return repair_; }
    const Verdict& GetVerdict() const { return verdict_; }

private:
    // False: blocked, nothing may be installed.
    bool RepairFirst(Observer& observer);
    void RunPackage(std::size_t index, Observer& observer, int step);
    // A package the run did not reach: its version is what is there.
    void NotReached(std::size_t index);
    void RunCertificates(Observer& observer, int firstStep);
    // One store's certificates; step counts on from the roots' to the
    // intermediates'.
    void RunStore(bool intermediate, Observer& observer, bool numbered, int& step);
    // The trusted sites on their own: read, and in apply registered by the
    // plug-in packages' configuration.
    void RunSites(Observer& observer);
    // A package's configuration wrote its sites, or failed to.
    void SitesConfigured(PackageOutcome& outcome, const Sites& own, bool failed);
    // The extension policy, after the plug-in's package (present: apply
    // writes it; otherwise it waits for a plug-in that is not there).
    void RunExtensionPolicy(Observer& observer, bool pluginPresent);
    void ConcludePart();
    // Reads the trusted sites back after apply wrote them, and decides.
    void Conclude(int interruptedBy = 0);
    void ReadSitesOnce();
    void Survey(PackageOutcome& outcome, Observer& observer, int step);
    void Apply(std::size_t index, Observer& observer, int step);
    // The package's own steps, each reported on its row: configured when
    // present (unless writes is false: its sites, its configuration's only
    // work, are registered), else
    // installed and then configured. False when the kit may not go on. What
    // the install came to goes to installed, a failed configuration to
    // configureFailed, the step's result to result.
    bool InstallAndConfigure(std::size_t index, Core::Status detected, bool writes,
                             Observer& observer, int step, Core::StepResult& result,
                             Core::Status& installed, bool& configureFailed);
    // While package index installs, the file of the next package that will
    // be installed is fetched.
    void FetchNextAhead(std::size_t index);
    std::string Summary(bool pastTense) const;

    std::shared_ptr<const Core::Configuration> configuration_;
    Core::InstallKitType kit_;
    Mode mode_;
    Machine& machine_;
    Part part_;
    std::vector<PackageOutcome> packages_;
    // The run's one read of the package database, for every package's questions.
    std::shared_ptr<Platform::PackageSnapshot> packageDatabase_;
    std::vector<CertificateOutcome> certificates_;
    std::vector<CertificateOutcome> intermediates_;
    SitesOutcome sites_;
    ExtensionPolicyOutcome policy_;
    std::optional<std::size_t> policyAfter_;
    bool sitesRead_ = false;
    bool sitesEvaluated_ = false;  // a package with sites was processed
    bool certificatesRun_ = false;
    Store store_ = Store::NotRead;
    Store intermediateStore_ = Store::NotRead;
    bool repairRun_ = false;
    std::chrono::milliseconds lockWait_ = kDefaultLockWait;
    std::size_t next_ = 0;  // the plan's next step: 0 the repair, 1.. the packages
    Upkeep::Repair repair_;
    Verdict verdict_;
};

// What failed, with the last three of the step's own error lines.
std::string Reason(const std::string& what, const std::vector<std::string>& details);

}  // namespace Kavrel::Engine
