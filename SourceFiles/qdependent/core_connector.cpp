#include "qdependent/core_connector.h"

#include <algorithm>

#include <QFile>

#include "core/direct_downloader.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "engine/document.h"
#include "engine/kit_engine.h"

namespace Kavrel::QDependent {

using Core::GlobalHolder;

CoreConnector::CoreConnector() = default;
CoreConnector::~CoreConnector() = default;

std::shared_ptr<Core::Configuration> CoreConnector::GetCfg() {
    std::lock_guard<std::mutex> guard(configurationLock_);
    return configuration_;
}

void CoreConnector::SetCfg(std::shared_ptr<Core::Configuration> configuration) {
    std::lock_guard<std::mutex> guard(configurationLock_);
    configuration_ = std::move(configuration);
}

void CoreConnector::SetPkgsType(Core::InstallKitType kit) {
    std::lock_guard<std::mutex> guard(configurationLock_);
    kit_ = kit;
}

Core::InstallKitType CoreConnector::Kit() {
    std::lock_guard<std::mutex> guard(configurationLock_);
    return kit_;
}

void CoreConnector::DownloadCfg() {
    GlobalHolder::GetWorker().Post([weak = weak_from_this()] {
        Engine::CfgDownload download =
            Engine::DownloadCfgDocument(GlobalHolder::CfgJsonUrl(), GlobalHolder::CfgPublicKey());
        const std::shared_ptr<CoreConnector> self = weak.lock();
        if (!self)
            return;
        // Nothing fetched: the configuration is left as it was.
        if (download.fetched)
            self->SetCfg(std::move(download.configuration));
        self->EmitCfgDownloaded();
    });
}

namespace {

// Rows follow the engine's steps.
class RowObserver final : public Engine::Observer {
public:
    explicit RowObserver(CoreConnector& connector) : connector_(connector) {}
    void RowStatus(const std::string& name, Core::Status status, int percent) override {
        connector_.EmitPkgStatusUpdated(QString::fromStdString(name), status, percent);
    }

private:
    CoreConnector& connector_;
};

}  // namespace

std::shared_ptr<Engine::KitEngine> CoreConnector::LastRun() {
    std::lock_guard<std::mutex> guard(configurationLock_);
    return engine_;
}

void CoreConnector::PostPackageTasks(Run run) {
    const std::shared_ptr<Core::Configuration> configuration = GetCfg();
    const Core::InstallKitType kit = Kit();
    // One engine per check or configuration: its steps are the queued tasks,
    // so that a pause or a cleared queue stops between packages.
    auto engine = std::make_shared<Engine::KitEngine>(
        configuration, kit, run == Run::Check ? Engine::Mode::Check : Engine::Mode::Apply,
        machine_ ? *machine_ : Engine::SystemMachine());
    {
        std::lock_guard<std::mutex> guard(configurationLock_);
        engine_ = engine;
    }
    const auto finish = [run](CoreConnector& self, bool result) {
        if (run == Run::Check)
            self.EmitPkgsChecked(result);
        else
            self.EmitPkgsConfigured(result);
    };
    if (engine->PackageCount() == 0) {
        // Without a configuration, or with a document that has nothing for
        // the kit, the run can only fail; say so rather than leave the screen
        // waiting for a final signal.
        GlobalHolder::GetWorker().Post([weak = weak_from_this(), finish, engine] {
            engine->Conclude();
            if (const auto self = weak.lock())
                finish(*self, false);
        });
        return;
    }
    const std::size_t count = engine->PackageCount();
    for (std::size_t index = 0; index < count; ++index) {
        GlobalHolder::GetWorker().Post([weak = weak_from_this(), engine, index, count, run,
                                        finish] {
            const std::shared_ptr<CoreConnector> self = weak.lock();
            if (!self)
                return;
            RowObserver rows(*self);
            // What an interrupted run left is finished first; a stale lock
            // stops the run before anything is installed.
            const bool mayInstall = engine->RepairFirst();
            using State = Upkeep::Repair::State;
            const State repair = engine->Repairs().state;
            if (index == 0 && run == Run::Configure && repair != State::Clean)
                self->EmitInterruptedRunRepaired(repair == State::Repaired);
            if (!mayInstall) {
                if (index + 1 == count)
                    finish(*self, false);
                return;
            }
            engine->RunPackage(index, rows);
            if (index + 1 < count)
                return;
            if (run == Run::Check) {
                // Every package in place is not yet a complete kit: its root
                // certificates and trusted sites must be too.
                const auto& packages = engine->Packages();
                if (std::all_of(packages.begin(), packages.end(),
                                [](const Engine::PackageOutcome& e) { return e.present; }))
                    engine->RunCertificates(rows);
                finish(*self, engine->Conclude().complete);
                return;
            }
            // The kit goes on unless a mandatory package failed; the
            // certificates are the next screen step's.
            const auto& packages = engine->Packages();
            finish(*self, std::none_of(packages.begin(), packages.end(),
                                       [](const Engine::PackageOutcome& e) { return e.failsKit; }));
        });
    }
}

void CoreConnector::CheckPkgs() {
    PostPackageTasks(Run::Check);
}

void CoreConnector::ConfigPkgs() {
    PostPackageTasks(Run::Configure);
}

void CoreConnector::InstallRootCerts() {
    GlobalHolder::GetWorker().Post([weak = weak_from_this()] {
        const std::shared_ptr<CoreConnector> self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<Engine::KitEngine> engine = self->LastRun();
        if (!engine || engine->GetMode() != Engine::Mode::Apply) {
            const std::shared_ptr<Core::Configuration> cfg = self->GetCfg();
            if (!cfg) {
                self->EmitRootCertsInstalled(false);
                return;
            }
            engine = std::make_shared<Engine::KitEngine>(
                cfg, self->Kit(), Engine::Mode::Apply,
                self->machine_ ? *self->machine_ : Engine::SystemMachine());
        }
        // A kit without the crypto provider plans none: nothing to add.
        RowObserver rows(*self);
        const bool added = engine->RunCertificates(rows);
        engine->Conclude();
        self->EmitRootCertsInstalled(added);
    });
}

void CoreConnector::SetMachine(Engine::Machine* machine) {
    machine_ = machine;
}

void CoreConnector::PauseConfigure(bool on) {
    GlobalHolder::GetWorker().Pause(on);
}

void CoreConnector::ClearTasks() {
    GlobalHolder::GetWorker().ClearTasks();
}

void CoreConnector::EmitCfgDownloaded() { emit CfgDownloaded(); }
void CoreConnector::EmitPkgStatusUpdated(const QString& name, Core::Status status, int percent) {
    emit PkgStatusUpdated(name, status, percent);
}
void CoreConnector::EmitPkgsChecked(bool allFound) { emit PkgsChecked(allFound); }
void CoreConnector::EmitPkgsConfigured(bool allConfigured) { emit PkgsConfigured(allConfigured); }
void CoreConnector::EmitRootCertsInstalled(bool allAdded) { emit RootCertsInstalled(allAdded); }
void CoreConnector::EmitInterruptedRunRepaired(bool repaired) {
    emit InterruptedRunRepaired(repaired);
}

void CoreConnector::AfterQueuedTasks(std::function<void()> then) {
    GlobalHolder::GetWorker().Post(std::move(then));
}

}  // namespace Kavrel::QDependent
