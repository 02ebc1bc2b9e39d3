/*
 * Carries the screen's requests to the worker queue and turns what the engine did into signals.
 * DownloadCfg stores the configuration and SetPkgsType the kit; PostSteps reads both when it
 * builds an engine, so they must be in place before a run is posted. It queues a task for each
 * engine step, and Relay decides from the engine's state which signals are due. Tasks hold the
 * connector weakly, so it must be owned by a shared_ptr and may be destroyed while work is queued.
 */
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

// Hands out shared ownership, so a caller's configuration stays alive when SetCfg replaces it.
std::shared_ptr<Core::Configuration> CoreConnector::GetCfg() {
    std::lock_guard<std::mutex> guard(configurationLock_);
    return configuration_;
}

void CoreConnector::SetCfg(std::shared_ptr<Core::Configuration> configuration) {
    std::lock_guard<std::mutex> guard(configurationLock_);
    configuration_ = std::move(configuration);
}

Core::StepResult CoreConnector::CfgFailure() {
    std::lock_guard<std::mutex> guard(configurationLock_);
    return cfgFailure_;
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
        {
            // SetCfg takes the same non-recursive lock, so this block must come after it, not
            // around it. The failure is stored before the signal, so a receiver that calls
            // CfgFailure finds this download's outcome.
            std::lock_guard<std::mutex> guard(self->configurationLock_);
            self->cfgFailure_ = download.failure;
        }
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

// One engine per check or configuration; each of its steps is a queued
// task of its own, all posted at once, so that a pause holds the next step
// and a cleared queue drops the rest. What a step came to is relayed as
// the screen's signals; the verdict is the engine's.
void CoreConnector::PostSteps(Run run) {
    auto engine = std::make_shared<Engine::KitEngine>(
        GetCfg(), Kit(), run == Run::Check ? Engine::Mode::Check : Engine::Mode::Apply,
        machine_ ? *machine_ : Engine::SystemMachine());
    {
        std::lock_guard<std::mutex> guard(configurationLock_);
        engine_ = engine;
    }
    // Each task shares the engine, which therefore survives a later run replacing engine_. If the
    // engine is done after the first of four steps, the other three tasks return without a step or
    // a signal.
    for (std::size_t step = 0; step < engine->StepCount(); ++step)
        GlobalHolder::GetWorker().Post([weak = weak_from_this(), engine, run] {
            const std::shared_ptr<CoreConnector> self = weak.lock();
            // A stale lock ended the plan at its first step.
            if (!self || engine->Done())
                return;
            RowObserver rows(*self);
            // Taken before the step, so that Relay can recognise the step that finished the
            // packages and report them once.
            const bool packagesBefore = engine->PackagesDone();
            const Engine::KitEngine::Stepped stepped = engine->Next(rows);
            self->Relay(*engine, stepped, run == Run::Check, packagesBefore);
        });
}

void CoreConnector::Relay(const Engine::KitEngine& engine, const Engine::KitEngine::Stepped& stepped,
                          bool check, bool packagesBefore) {
    using State = Upkeep::Repair::State;
    const State repair = engine.Repairs().state;
    if (stepped.step == Engine::KitEngine::Step::Repair && !check && repair != State::Clean)
        EmitInterruptedRunRepaired(repair == State::Repaired);
    if (check) {
        if (engine.Done())
            EmitPkgsChecked(engine.GetVerdict().complete);
        return;
    }
    // The kit goes on unless a mandatory package failed (a blocked run, or
    // one whose repair failed, reaches none); the certificates are the last step.
    if (!packagesBefore && engine.PackagesDone()) {
        // none_of is true for an empty list, so emptiness is tested separately: a run that reached
        // no package is reported as not configured.
        const auto& packages = engine.Packages();
        EmitPkgsConfigured(!engine.GetVerdict().blocked && !packages.empty() &&
                           std::none_of(packages.begin(), packages.end(),
                                        [](const Engine::PackageOutcome& e) { return e.failsKit; }));
    }
    if (!engine.Done())
        return;
    // Reached only at the end of a configuration. Without intermediate certificates only the root
    // signal is emitted.
    if (engine.IntermediateCount() > 0)
        EmitIntermediateCertsInstalled(engine.IntermediatesInPlace());
    EmitRootCertsInstalled(engine.CertificatesInPlace());
}

void CoreConnector::CheckPkgs() {
    PostSteps(Run::Check);
}

void CoreConnector::ConfigPkgs() {
    PostSteps(Run::Configure);
}

// The machine is not owned: it must be alive when PostSteps next builds an engine. Null selects
// Engine::SystemMachine.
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
void CoreConnector::EmitIntermediateCertsInstalled(bool allAdded) {
    emit IntermediateCertsInstalled(allAdded);
}
void CoreConnector::EmitInterruptedRunRepaired(bool repaired) {
    emit InterruptedRunRepaired(repaired);
}

// Not tied to the connector's lifetime: the task holds no pointer to it, so whatever then captures
// must stay valid on its own.
void CoreConnector::AfterQueuedTasks(std::function<void()> then) {
    GlobalHolder::GetWorker().Post(std::move(then));
}

}  // namespace Kavrel::QDependent
