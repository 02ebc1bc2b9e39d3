/*
 * Each setter copies the limits in force, alters one field and hands the whole set to Change,
 * which puts it in force through Limits::Replace. Starting from the current values rather than
 * saved_ is what lets chained calls add up: CapProcesses(50).Upload(200) leaves both changes
 * standing. The limits are shared state outside the object, so overlapping objects must end in
 * reverse order of construction, or one puts back values another had set.
 */
#include "support/scoped_limits.h"

namespace TestSupport {

using Kavrel::Core::Limits;

ScopedLimits::ScopedLimits() : saved_(Limits::Current()) {}

ScopedLimits::~ScopedLimits() {
    Reset();
}

// Replaces every field at once, so a caller must pass a set built from Limits::Current() or it
// drops earlier changes.
ScopedLimits& ScopedLimits::Change(Limits limits) {
    Limits::Replace(limits);
    return *this;
}

ScopedLimits& ScopedLimits::CapProcesses(int msecs) {
    Limits limits = Limits::Current();
    limits.processCapMsecs = msecs;
    return Change(limits);
}

ScopedLimits& ScopedLimits::DownloadInactivity(int msecs) {
    Limits limits = Limits::Current();
    limits.downloadInactivityMsecs = msecs;
    return Change(limits);
}

ScopedLimits& ScopedLimits::Upload(int msecs) {
    Limits limits = Limits::Current();
    limits.uploadMsecs = msecs;
    return Change(limits);
}

ScopedLimits& ScopedLimits::Redirect(const char* tool, const QString& program) {
    Limits limits = Limits::Current();
    // Only this tool's entry is written; redirections of other tools came along in the copy and
    // stay.
    limits.tools[tool] = program;
    return Change(limits);
}

ScopedLimits& ScopedLimits::RunLockAt(const std::string& path) {
    Limits limits = Limits::Current();
    limits.runLockPath = path;
    return Change(limits);
}

ScopedLimits& ScopedLimits::StateDirAt(const std::string& dir) {
    Limits limits = Limits::Current();
    limits.stateDir = dir;
    return Change(limits);
}

ScopedLimits& ScopedLimits::PacmanLockAt(const std::string& path) {
    Limits limits = Limits::Current();
    limits.pacmanLockPath = path;
    return Change(limits);
}

ScopedLimits& ScopedLimits::DpkgAdminDirAt(const std::string& dir) {
    Limits limits = Limits::Current();
    limits.dpkgAdminDir = dir;
    return Change(limits);
}

ScopedLimits& ScopedLimits::RpmLockAt(const std::string& path) {
    Limits limits = Limits::Current();
    limits.rpmLockPath = path;
    return Change(limits);
}

ScopedLimits& ScopedLimits::RunDirAt(const std::string& dir) {
    Limits limits = Limits::Current();
    limits.runDir = dir;
    return Change(limits);
}

ScopedLimits& ScopedLimits::ReadinessRootAt(const std::string& dir) {
    Limits limits = Limits::Current();
    limits.readinessRoot = dir;
    return Change(limits);
}

ScopedLimits& ScopedLimits::SettingsAt(const std::string& path) {
    Limits limits = Limits::Current();
    limits.settingsPath = path;
    return Change(limits);
}

ScopedLimits& ScopedLimits::GuardProxies(decltype(Limits::proxyGuard) guard) {
    Limits limits = Limits::Current();
    limits.proxyGuard = std::move(guard);
    return Change(limits);
}

// Undoes all of this object's changes together. saved_ is const, so the object can be changed and
// reset again.
void ScopedLimits::Reset() {
    Limits::Replace(saved_);
}

}  // namespace TestSupport
