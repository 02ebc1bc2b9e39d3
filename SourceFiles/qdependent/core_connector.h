#pragma once

#include <functional>

#include <atomic>
#include <memory>
#include <mutex>

#include <QObject>
#include <QString>

#include "core/configuration.h"
#include "engine/kit_engine.h"
#include "qdependent/resource_loader.h"

namespace Kavrel::QDependent {

// The bridge between the screens (GUI thread) and the long operations (the
// shared worker). Always owned through std::shared_ptr.
class CoreConnector : public QObject, public std::enable_shared_from_this<CoreConnector> {
    Q_OBJECT
public:
    CoreConnector();
    ~CoreConnector() override;

    // Virtual so that a screen can be driven by a double in tests.
    virtual void DownloadCfg();
    virtual std::shared_ptr<Core::Configuration> GetCfg();
    // Why the last document download gave no configuration; Ok when it did.
    virtual Core::StepResult CfgFailure();
    virtual void SetPkgsType(Core::InstallKitType kit);
    // The kit the next run is for.
    Core::InstallKitType Kit();
    // Each posts one engine's steps (check; apply, certificates last) and
    // relays what they come to; LastRun() has the verdict once the last
    // report (PkgsChecked; RootCertsInstalled) is sent.
    virtual void CheckPkgs();
    virtual void ConfigPkgs();
    virtual void PauseConfigure(bool on);
    virtual void ClearTasks();
    // Runs then on the worker once every task queued before it has run
    // (dropped, and so destroyed, if the queue is cleared first).
    virtual void AfterQueuedTasks(std::function<void()> then);

    // The engine of the last check or configuration, with its outcomes.
    virtual std::shared_ptr<Engine::KitEngine> LastRun();
    // What the engine asks of the machine; the system's unless a test says.
    void SetMachine(Engine::Machine* machine);

    // Replaces the configuration slot; the download task's last step.
    void SetCfg(std::shared_ptr<Core::Configuration> configuration);

    void EmitCfgDownloaded();
    void EmitPkgStatusUpdated(const QString& name, Core::Status status, int percent);
    void EmitPkgsChecked(bool allFound);
    void EmitPkgsConfigured(bool allConfigured);
    void EmitRootCertsInstalled(bool allAdded);
    void EmitIntermediateCertsInstalled(bool allAdded);
    void EmitInterruptedRunRepaired(bool repaired);

signals:
    void CfgDownloaded();
    void PkgStatusUpdated(QString name, Kavrel::QDependent::MetaTypes::CoreStatus status,
                          int percent);
    void PkgsChecked(bool allFound);
    void PkgsConfigured(bool allConfigured);
    void RootCertsInstalled(bool allAdded);
    // Sent just before RootCertsInstalled when the kit adds the document's
    // intermediate certificates.
    void IntermediateCertsInstalled(bool allAdded);
    // A configuration found what an interrupted run left half done and
    // finished it (or could not); not sent when nothing was left.
    void InterruptedRunRepaired(bool repaired);

private:
    enum class Run { Check, Configure };
    void PostSteps(Run run);
    // On the worker, after a step: the signals the step's outcome makes.
    void Relay(const Engine::KitEngine& engine, const Engine::KitEngine::Stepped& stepped,
               bool check, bool packagesBefore);

    std::shared_ptr<Core::Configuration> configuration_;
    Core::StepResult cfgFailure_;
    std::shared_ptr<Engine::KitEngine> engine_;
    // The kit the screen chose; set on the GUI thread before a run is posted.
    Core::InstallKitType kit_ = Core::InstallKitType::CryptoPro;
    Engine::Machine* machine_ = nullptr;
    std::mutex configurationLock_;
};

}  // namespace Kavrel::QDependent
