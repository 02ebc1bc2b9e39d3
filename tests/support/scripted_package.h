/*
 * Hands back the statuses given at construction without touching the system, and counts how often
 * an install or configure is asked for. A mutex, a condition variable and two flags let a test
 * freeze IsInstalled half-way: call HoldNextCall, start the work on another thread, wait in
 * WaitEntered, look at the state in between, then Release. The counters are not guarded by that
 * mutex.
 */
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/package.h"

// A package whose answers are scripted by the test; optionally holds its
// install or check until the test releases it.
class ScriptedPackage : public Kavrel::Core::Package {
public:
    using Status = Kavrel::Core::Status;

    ScriptedPackage(std::string name, Status installed, Status installResult = Status::Ok,
                    Status configureResult = Status::Ok, bool mandatory = true,
                    std::vector<int> percents = {}) {
        guiName = std::move(name);
        mandatoryDelivery = mandatory;
        installed_ = installed;
        installResult_ = installResult;
        configureResult_ = configureResult;
        percents_ = std::move(percents);
    }

    Status IsInstalled() const override {
        Hold();
        return installed_;
    }
    Kavrel::Core::StepResult Install(const std::function<void(int)>& progress) const override {
        ++installs;
        // The percents are reported before the result, in the order given, even when the scripted
        // result is a failure. An empty progress function is skipped.
        for (int p : percents_)
            if (progress)
                progress(p);
        return Scripted(installResult_, "scripted install failure");
    }
    Kavrel::Core::StepResult Configure() const override {
        ++configures;
        return Scripted(configureResult_, "scripted configure failure");
    }
    void SetPackageFiles(const std::vector<QJsonObject>&) override {}

    static Kavrel::Core::StepResult Scripted(Status status, const char* reason) {
        Kavrel::Core::StepResult result;
        result.status = status;
        if (!result.Ok())
            result.reason = reason;
        return result;
    }

    // Makes IsInstalled block until Release().
    void HoldNextCall() {
        std::lock_guard<std::mutex> l(m_);
        held_ = true;
        // IsInstalled sets this on every call, held or not, so an earlier call would otherwise let
        // WaitEntered return at once.
        entered_ = false;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> l(m_);
        // False after ten seconds without a call, so the test can fail instead of hanging.
        return cv_.wait_for(l, std::chrono::seconds(10), [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> l(m_);
        held_ = false;
        cv_.notify_all();
    }

    mutable int installs = 0;
    mutable int configures = 0;

private:
    void Hold() const {
        std::unique_lock<std::mutex> l(m_);
        entered_ = true;
        cv_.notify_all();
        // Waiting gives up the mutex, which lets WaitEntered and Release take it. With held_ false
        // the call passes straight through.
        cv_.wait(l, [this] { return !held_; });
    }

    Status installed_;
    Status installResult_;
    Status configureResult_;
    std::vector<int> percents_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    mutable bool held_ = false;
    mutable bool entered_ = false;
};
