#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QString>
#include <QStringList>

#include "core/configuration.h"
#include "core/logger.h"
#include "engine/kit_engine.h"
#include "platform/linux/package_linux.h"

// A machine made of plain values for the kit engine: package versions, the
// plug-in's trusted sites, the machine root store and the intermediate one. Packages and the
// machine read and change it as the real tools would, without root and
// without a package manager.
struct EngineWorld {
    using Sites = std::set<std::string>;
    struct Cert {
        std::string thumbprint;
        std::string subject;
        bool unreadable = false;  // the download or the file fails
        // How the download failed, when it did: as the downloader says it.
        Kavrel::Core::StepResult::Cause cause = Kavrel::Core::StepResult::Cause::Other;
        std::string reasonRu = {};
    };

    std::map<std::string, std::string> installed;  // package name -> version
    std::optional<Sites> sites = Sites{};          // nothing: cpconfig cannot read them
    bool sitesWriteFails = false;
    int sitesWrites = 0;
    std::optional<Kavrel::Core::RootStore> store = Kavrel::Core::RootStore{};
    bool storeAddFails = false;
    std::optional<Kavrel::Core::RootStore> intermediateStore = Kavrel::Core::RootStore{};
    std::map<std::string, Cert> certs;  // by URL, the roots' and the intermediates'
    std::vector<std::string> installs;  // names, in the order installed
    bool halfDone = false;  // an interrupted run left the database half done
    bool repairFails = false;  // and dpkg cannot finish it
    bool staleLock = false;
    int sitesReads = 0;     // the plug-in's list read, by the engine or a configuration
    // Where the browsers' policy files are written: a test's own directory;
    // empty, no browser is found.
    std::string policyRoot;
};

// A package of the world. Derived from the platform's package so that the
// engine reads its trusted sites and role exactly as it reads a real one.
class WorldPackage : public Kavrel::Platform::Package {
public:
    using Status = Kavrel::Core::Status;

    WorldPackage(EngineWorld& world, std::string name, std::string role, std::string minimum,
                 std::string installs, Status installResult = Status::Ok, bool mandatory = true,
                 std::string sites = {})
        : world_(world), name_(std::move(name)), installs_(std::move(installs)),
          installResult_(installResult) {
        SetGuiName(name_);
        SetTag(role);
        SetMinimumRequiredVersion(minimum);
        SetMandatoryDelivery(mandatory);
        Additionally more{{"packageManager", "deb"}, {"packages", name_}};
        if (!sites.empty())
            more["trustedSites"] = sites;
        SetAdditionally(more);
    }

    Status IsInstalled() const override {
        const auto found = world_.installed.find(name_);
        if (found == world_.installed.end())
            return Status::NotFound;
        return Kavrel::Platform::VersionReaches(found->second, MinimumRequiredVersion())
                   ? Status::Ok
                   : Status::NotFound;
    }
    std::string InstalledVersion() const override {
        const auto found = world_.installed.find(name_);
        return found == world_.installed.end() ? std::string() : found->second;
    }
    Kavrel::Core::StepResult Install(const std::function<void(int)>& progress) const override {
        if (progress)
            progress(100);
        if (failWith)
            return *failWith;
        if (installResult_ != Status::Ok)
            return Kavrel::Core::StepResult::Failure(
                installResult_, "apt-get install " + name_ + " failed: E: Unable to locate package " + name_);
        world_.installed[name_] = installs_;
        world_.installs.push_back(name_);
        return {};
    }
    // As the plug-in's configuration does: the union, written only when a
    // wanted site is missing, never without reading the list first.
    Kavrel::Core::StepResult Configure() const override {
        using Kavrel::Core::StepResult;
        const Sites wanted = Kavrel::Platform::WantedTrustedSites(*this);
        if (wanted.empty())
            return {};
        ++world_.sitesReads;
        if (!world_.sites)
            return StepResult::Failure(Status::ConfigureFailed, "cpconfig printed nothing");
        if (Kavrel::Platform::TrustedSitesRegistered(*world_.sites, wanted))
            return {};
        if (world_.sitesWriteFails)
            return StepResult::Failure(Status::ConfigureFailed, "exit code 1");
        world_.sites = Kavrel::Platform::MergedTrustedSites(*world_.sites, wanted);
        ++world_.sitesWrites;
        return {};
    }

    // When set, what the install comes to instead of the scripted status.
    std::optional<Kavrel::Core::StepResult> failWith;

private:
    using Sites = EngineWorld::Sites;
    EngineWorld& world_;
    std::string name_;
    std::string installs_;
    Status installResult_;
};

class WorldMachine : public Kavrel::Engine::Machine {
public:
    explicit WorldMachine(EngineWorld& world) : world_(world) {}

    Kavrel::Platform::BrowserPolicy::Browsers PolicyBrowsers() override {
        if (world_.policyRoot.empty())
            return {};
        return Kavrel::Platform::BrowserPolicy::Discover(world_.policyRoot);
    }
    Kavrel::Platform::BrowserPolicy::Outcome PutPolicy(
        const Kavrel::Platform::BrowserPolicy::Target& target,
        const std::vector<Kavrel::Core::BrowserExtension>& extensions, bool write) override {
        return Kavrel::Platform::BrowserPolicy::Put(world_.policyRoot, target, extensions, write);
    }

    std::optional<Kavrel::Engine::Sites> RegisteredSites() override {
        ++world_.sitesReads;
        return world_.sites;
    }
    std::optional<Kavrel::Core::RootStore> RootStore(bool* noProvider) override {
        if (noProvider)
            *noProvider = !world_.store;
        return world_.store;
    }
    Kavrel::Core::RootCertResult RootCertificate(const Kavrel::Core::Configuration&,
                                                 const std::string& url,
                                                 const Kavrel::Core::RootStore* present,
                                                 bool dryRun) override {
        return Add(url, present, dryRun, world_.store);
    }
    std::optional<Kavrel::Core::RootStore> IntermediateStore(bool* noProvider) override {
        if (noProvider)
            *noProvider = !world_.intermediateStore;
        return world_.intermediateStore;
    }
    Kavrel::Core::RootCertResult IntermediateCertificate(const Kavrel::Core::Configuration&,
                                                         const std::string& url,
                                                         const Kavrel::Core::RootStore* present,
                                                         bool dryRun) override {
        return Add(url, present, dryRun, world_.intermediateStore);
    }

    Kavrel::Upkeep::Repair RepairInterruptedRuns(Kavrel::Platform::Installer::PkgMgrType,
                                                 const Kavrel::Upkeep::RepairRun& run) override {
        using State = Kavrel::Upkeep::Repair::State;
        Kavrel::Upkeep::Repair result;
        if (world_.staleLock) {
            result.state = State::Blocked;
            result.en = "a stale lock";
        } else if (world_.halfDone && run.repair && world_.repairFails) {
            result.state = State::Failed;
            result.en = "dpkg --configure -a failed: run it by hand";
        } else if (world_.halfDone) {
            result.state = run.repair ? State::Repaired : State::Needed;
            result.en = run.repair ? "finished" : "half done";
            world_.halfDone = !run.repair;
        }
        return result;
    }

private:
    // As the system's step: found by thumbprint, else added unless a dry run.
    Kavrel::Core::RootCertResult Add(const std::string& url, const Kavrel::Core::RootStore* present,
                                     bool dryRun, std::optional<Kavrel::Core::RootStore>& store) {
        using Result = Kavrel::Core::RootCertResult;
        Result result;
        const auto found = world_.certs.find(url);
        if (found == world_.certs.end() || found->second.unreadable) {
            result.failure = Kavrel::Core::StepResult::Failure(Kavrel::Core::Status::DownloadFailed,
                                                               "cannot fetch " + url);
            if (found != world_.certs.end()) {
                result.failure.cause = found->second.cause;
                result.failure.reasonRu = found->second.reasonRu;
            }
            return result;
        }
        result.thumbprint = found->second.thumbprint;
        result.subject = found->second.subject;
        if (present && present->count(result.thumbprint)) {
            result.action = Result::Action::None;
            return result;
        }
        if (dryRun) {
            result.action = Result::Action::Install;
            return result;
        }
        if (world_.storeAddFails || !store) {
            result.failure = Kavrel::Core::StepResult::Failure(Kavrel::Core::Status::ConfigureFailed,
                                                               "certmgr exit code 1");
            return result;
        }
        (*store)[result.thumbprint] = {result.subject, "2036-01-01"};
        result.action = Result::Action::Install;
        return result;
    }

    EngineWorld& world_;
};

// The usual kit of the tests: the crypto provider, its plug-in with two
// sites, an optional control panel; two root certificates. The kits with
// the crypto provider and a token share it.
inline std::shared_ptr<Kavrel::Core::Configuration> WorldConfiguration(
    EngineWorld& world, Kavrel::Core::Status cspInstall = Kavrel::Core::Status::Ok,
    Kavrel::Core::Status panelInstall = Kavrel::Core::Status::Ok,
    const std::string& sites = "https://a.example https://b.example") {
    using Kavrel::Core::Packages;
    auto cfg = std::make_shared<Kavrel::Core::Configuration>();
    const Packages crypto{
        std::make_shared<WorldPackage>(world, "csp", "CryptoProCSP", "5.0", "5.0.1", cspInstall),
        std::make_shared<WorldPackage>(world, "cades", "CryptoProCadesPlugin", "2.0", "2.0.3",
                                       Kavrel::Core::Status::Ok, true, sites),
        std::make_shared<WorldPackage>(world, "panel", "RutokenControl", "", "1.1", panelInstall,
                                       false)};
    cfg->SetCryptoProPackages(crypto);
    // The kits that add a token's packages to the crypto provider's, as
    // far as the engine's steps go.
    cfg->SetCryptoProJacartaPackages(crypto);
    cfg->SetCryptoProRutokenPackages(crypto);
    cfg->SetJacartaWebPackages(
        {std::make_shared<WorldPackage>(world, "jcweb", "JcWebClient", "4.0", "4.3")});
    cfg->SetAllPackages(crypto);
    cfg->SetRootCertsUrls({"https://certs.example/one.cer", "https://certs.example/two.cer"});
    world.certs["https://certs.example/one.cer"] = {std::string(40, 'a'), "CN=root-one"};
    world.certs["https://certs.example/two.cer"] = {std::string(40, 'b'), "CN=root-two"};
    return cfg;
}

// "none none none | none none | none": packages, certificates, sites.
inline QString Actions(const Kavrel::Engine::KitEngine& engine) {
    QStringList packages;
    for (const auto& e : engine.Packages())
        packages << Kavrel::Engine::ActionWord(e.action);
    QStringList certs;
    for (const auto& e : engine.Certificates())
        certs << Kavrel::Engine::ActionWord(e.action);
    return packages.join(' ') + " | " + certs.join(' ') + " | " +
           Kavrel::Engine::ActionWord(engine.TrustedSites().action);
}

inline QStringList Thumbprints(const std::optional<Kavrel::Core::RootStore>& store) {
    QStringList list;
    if (store)
        for (const auto& entry : *store)
            list << QString::fromStdString(entry.first);
    return list;
}

inline QString VerdictOf(const Kavrel::Engine::Verdict& v) {
    return QString("failed=%1 complete=%2 changes=%3").arg(v.failed).arg(v.complete).arg(v.changes);
}


// A configuration of the usual kit run to its end on a world of its own,
// as the window's connector leaves it: packagesOk false fails the crypto
// provider's install, certificatesOk false the machine root store. The
// world lives as long as the run.
inline std::shared_ptr<Kavrel::Engine::KitEngine> FinishedRun(bool packagesOk, bool certificatesOk) {
    struct Held {
        EngineWorld world;
        WorldMachine machine{world};
        std::shared_ptr<Kavrel::Engine::KitEngine> engine;
    };
    auto held = std::make_shared<Held>();
    using Kavrel::Core::Status;
    auto cfg = WorldConfiguration(held->world, packagesOk ? Status::Ok : Status::InstallFailed);
    held->world.storeAddFails = !certificatesOk;
    held->engine = std::make_shared<Kavrel::Engine::KitEngine>(
        cfg, Kavrel::Core::InstallKitType::CryptoPro, Kavrel::Engine::Mode::Apply, held->machine);
    Kavrel::Engine::Observer quiet;
    held->engine->Run(quiet);
    return std::shared_ptr<Kavrel::Engine::KitEngine>(held, held->engine.get());
}
