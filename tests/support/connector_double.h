#pragma once

#include <QStringList>

#include "support/engine_world.h"
#include "qdependent/core_connector.h"

// Stands in for the connector: records what the screen asks of it and lets
// the test play the worker's part through the Emit… functions.
class ConnectorDouble : public Kavrel::QDependent::CoreConnector {
public:
    void DownloadCfg() override { calls << "DownloadCfg"; }
    std::shared_ptr<Kavrel::Core::Configuration> GetCfg() override { return cfg; }
    Kavrel::Core::StepResult CfgFailure() override { return cfgFailure; }
    void SetPkgsType(Kavrel::Core::InstallKitType kit) override {
        calls << QString("SetPkgsType(%1)").arg(int(kit));
    }
    void CheckPkgs() override { calls << "CheckPkgs"; }
    void ConfigPkgs() override { calls << "ConfigPkgs"; }
    void PauseConfigure(bool on) override { calls << QString("Pause(%1)").arg(on); }
    void ClearTasks() override { calls << "ClearTasks"; }
    // Nothing is queued here: it runs at once (and is not a call the
    // workflow makes of the worker, so it is not recorded).
    void AfterQueuedTasks(std::function<void()> then) override { then(); }

    std::shared_ptr<Kavrel::Engine::KitEngine> LastRun() override { return lastRun; }

    // A configuration's last reports, as the worker sends them: the packages'
    // and then the certificates', the run they come from set (unless the
    // test gave its own) before the last.
    void PlayConfigured(bool packagesOk) {
        packagesOk_ = packagesOk;
        EmitPkgsConfigured(packagesOk);
    }
    void PlayCertificates(bool added) {
        if (!lastRun)
            lastRun = FinishedRun(packagesOk_, added);
        EmitRootCertsInstalled(added);
    }

    QStringList calls;
    std::shared_ptr<Kavrel::Core::Configuration> cfg;
    Kavrel::Core::StepResult cfgFailure;
    // The engine the screen asks about; a test that plays the final reports
    // sets one whose verdict goes with them (FinishedRun).
    std::shared_ptr<Kavrel::Engine::KitEngine> lastRun;

private:
    bool packagesOk_ = true;
};
