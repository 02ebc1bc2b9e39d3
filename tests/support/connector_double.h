#pragma once

#include <QStringList>

#include "qdependent/core_connector.h"

// Stands in for the connector: records what the screen asks of it and lets
// the test play the worker's part through the Emit… functions.
class ConnectorDouble : public Kavrel::QDependent::CoreConnector {
public:
    void DownloadCfg() override { calls << "DownloadCfg"; }
    std::shared_ptr<Kavrel::Core::Configuration> GetCfg() override { return cfg; }
    void SetPkgsType(Kavrel::Core::InstallKitType kit) override {
        calls << QString("SetPkgsType(%1)").arg(int(kit));
    }
    void CheckPkgs() override { calls << "CheckPkgs"; }
    void ConfigPkgs() override { calls << "ConfigPkgs"; }
    void InstallRootCerts() override { calls << "InstallRootCerts"; }
    void PauseConfigure(bool on) override { calls << QString("Pause(%1)").arg(on); }
    void ClearTasks() override { calls << "ClearTasks"; }
    // Nothing is queued here: it runs at once (and is not a call the
    // workflow makes of the worker, so it is not recorded).
    void AfterQueuedTasks(std::function<void()> then) override { then(); }

    std::shared_ptr<Kavrel::Engine::KitEngine> LastRun() override { return lastRun; }

    QStringList calls;
    std::shared_ptr<Kavrel::Core::Configuration> cfg;
    std::shared_ptr<Kavrel::Engine::KitEngine> lastRun;  // the engine the screen asks about
};
