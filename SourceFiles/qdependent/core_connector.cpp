#include "qdependent/core_connector.h"

#include <QFile>

#include "core/direct_downloader.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "engine/document.h"
#include "engine/rules.h"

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
    GlobalHolder::ChosenInstallKit() = kit;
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

Core::ProgressCallback CoreConnector::StatusCallback() {
    return [self = shared_from_this()](const std::string& name, Core::Status status, int percent) {
        self->EmitPkgStatusUpdated(QString::fromStdString(name), status, percent);
    };
}

void CoreConnector::PostPackageTasks(Run run) {
    allSucceeded_ = true;
    const std::shared_ptr<Core::Configuration> configuration = GetCfg();
    const auto finish = [run](CoreConnector& self, bool result) {
        if (run == Run::Check)
            self.EmitPkgsChecked(result);
        else
            self.EmitPkgsConfigured(result);
    };
    const Core::Packages packages =
        configuration ? configuration->GetPackages(GlobalHolder::ChosenInstallKit())
                      : Core::Packages{};
    if (packages.empty()) {
        // Without a configuration, or with a document that has nothing for
        // the kit, the run can only fail; say so rather than leave the screen
        // waiting for a final signal.
        GlobalHolder::GetWorker().Post([weak = weak_from_this(), finish] {
            if (const auto self = weak.lock())
                finish(*self, false);
        });
        return;
    }
    const Core::PackagePtr last = packages.back();
    for (const Core::PackagePtr& package : packages) {
        GlobalHolder::GetWorker().Post([weak = weak_from_this(), package, last, run, finish] {
            const std::shared_ptr<CoreConnector> self = weak.lock();
            if (!self)
                return;
            const std::shared_ptr<Core::Configuration> cfg = self->GetCfg();
            if (!cfg) {
                finish(*self, false);
                return;
            }
            const bool ok = run == Run::Check ? cfg->CheckPackage(package, self->StatusCallback())
                                              : cfg->Configure(package, self->StatusCallback());
            bool all = ok && self->allSucceeded_.load();
            self->allSucceeded_ = all;
            // Every package in place is not yet a complete kit: its root
            // certificates and trusted sites must be too.
            if (package == last && run == Run::Check && all)
                all = Engine::ExtrasInPlace(*cfg, GlobalHolder::ChosenInstallKit(), nullptr);
            if (package == last)
                finish(*self, all);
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
        const std::shared_ptr<Core::Configuration> cfg = self->GetCfg();
        // A kit without the crypto provider has no store to add them to.
        if (!Engine::CarriesRootCertificates(GlobalHolder::ChosenInstallKit())) {
            self->EmitRootCertsInstalled(true);
            return;
        }
        self->EmitRootCertsInstalled(cfg && cfg->InstallRootCerts());
    });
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

void CoreConnector::AfterQueuedTasks(std::function<void()> then) {
    GlobalHolder::GetWorker().Post(std::move(then));
}

}  // namespace Kavrel::QDependent
