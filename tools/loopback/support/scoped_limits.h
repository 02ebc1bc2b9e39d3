#pragma once

#include <string>

#include <QString>

#include "core/limits.h"

namespace TestSupport {

// The one way a test or the loopback program changes Core::Limits: the
// changes hold from the call until this object goes, and then the values in
// force at its construction come back. Objects nest like scopes.
class ScopedLimits {
public:
    ScopedLimits();
    ~ScopedLimits();
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;

    // Every child process's finish wait cut to msecs; 0: no cut.
    ScopedLimits& CapProcesses(int msecs);
    ScopedLimits& DownloadInactivity(int msecs);
    ScopedLimits& Upload(int msecs);
    // program runs in place of the tool (a name of Platform::Tools).
    ScopedLimits& Redirect(const char* tool, const QString& program);
    // The run lock and the state directory at paths of the test's own.
    ScopedLimits& RunLockAt(const std::string& path);
    ScopedLimits& StateDirAt(const std::string& dir);
    ScopedLimits& PacmanLockAt(const std::string& path);
    ScopedLimits& DpkgAdminDirAt(const std::string& dir);
    ScopedLimits& RpmLockAt(const std::string& path);
    ScopedLimits& RunDirAt(const std::string& dir);
    ScopedLimits& SettingsAt(const std::string& path);
    ScopedLimits& ReadinessRootAt(const std::string& dir);
    ScopedLimits& GuardProxies(decltype(Kavrel::Core::Limits::proxyGuard) guard);
    // Back to the values in force at construction.
    void Reset();

private:
    ScopedLimits& Change(Kavrel::Core::Limits limits);

    const Kavrel::Core::Limits saved_;
};

}  // namespace TestSupport
