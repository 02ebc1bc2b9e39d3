/*
 * Cuts the process environment down to an allow-list and supplies what child processes start with.
 * RebuildEnvironment sorts the caller's variables into kept and dropped, clears everything and
 * sets the fixed values before the kept ones. KeepChildEnvironment then takes a snapshot, which
 * ChildEnvironment returns from that point on, so it has to run after the rebuild. The snapshot
 * and the user's desktop are shared between threads under one lock.
 */
#include "privilege/environment.h"

#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>

#include "core/logger.h"

extern char** environ;

namespace Kavrel::Privilege {
namespace {

using Core::Logger;

// Asks the C library to load the locale, so a well-formed name that is not installed fails. An
// empty value is refused first because newlocale() would then choose the locale from the
// environment itself.
bool IsInstalledLocale(const std::string& value) {
    if (value.empty() || value.size() > 128 || value.find('/') != std::string::npos)
        return false;
    const locale_t locale = ::newlocale(LC_ALL_MASK, value.c_str(), nullptr);
    if (!locale)
        return false;
    ::freelocale(locale);
    return true;
}

bool IsLocaleVariable(const std::string& name) {
    return name == "LANG" || (name.rfind("LC_", 0) == 0 && name.size() > 3);
}

// Only the lower-case spellings count; HTTPS_PROXY is not one of them.
bool IsProxyVariable(const std::string& name) {
    return name == "https_proxy" || name == "http_proxy" || name == "no_proxy";
}

std::vector<std::string> ProcessEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// Children start from any thread; the kept values are set at start-up.
std::mutex& ChildrenLock() {
    static std::mutex lock;
    return lock;
}

// Unset until KeepChildEnvironment runs, which differs from a kept but empty list. Hold
// ChildrenLock() while using the reference.
std::optional<std::vector<std::string>>& Kept() {
    static std::optional<std::vector<std::string>> kept;
    return kept;
}

UserDesktop& Desktop() {
    static UserDesktop desktop;
    return desktop;
}

}  // namespace

bool IsAllowedVariable(const std::string& name, const std::string& value, bool underPkexec) {
    if (IsLocaleVariable(name))
        return IsInstalledLocale(value);
    if (name == "TERM") {
        static const std::regex kPlain("[A-Za-z0-9._+-]{1,64}");
        return std::regex_match(value, kPlain);
    }
    if (IsProxyVariable(name))
        return !underPkexec;
    return false;
}

CallerEnvironment RebuildEnvironment(std::vector<Note>& notes) {
    // Taken while the caller's variables are still there; clearenv() below removes them.
    const CallerEnvironment caller = CallerEnvironment::Current();
    // Copies, because the strings environ points to must not be used after clearenv().
    std::vector<std::pair<std::string, std::string>> kept;
    std::string dropped;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Splits at the first "=", so a value may contain more of them. An entry without one is
        // skipped and not noted.
        const char* equals = std::strchr(*entry, '=');
        if (!equals)
            continue;
        const std::string name(*entry, std::size_t(equals - *entry));
        const std::string value(equals + 1);
        if (IsAllowedVariable(name, value, caller.UnderPkexec())) {
            kept.emplace_back(name, value);
        } else if (IsCodeLoadingVariable(name)) {
            notes.push_back({Logger::WarnLevel, "Environment: cleared " + Printable(name)});
        } else if (name != "PKEXEC_UID") {
            dropped += (dropped.empty() ? "" : ", ") + Printable(name, 64);
        }
    }
    if (!dropped.empty())
        notes.push_back({Logger::InfoLevel, "Environment: not passed on: " + dropped});

    ::clearenv();
    ::setenv("PATH", kFixedPath, 1);
    const std::optional<Account> root = AccountById(0);
    const std::string name = root ? root->name : "root";
    ::setenv("HOME", root && !root->home.empty() ? root->home.c_str() : "/root", 1);
    ::setenv("USER", name.c_str(), 1);
    ::setenv("LOGNAME", name.c_str(), 1);
    // The fixed values stand: IsAllowedVariable refuses PATH, HOME, USER and LOGNAME, so none of
    // them can be in kept. If a name came twice, its last value wins.
    for (const auto& [variable, value] : kept)
        ::setenv(variable.c_str(), value.c_str(), 1);
    return caller;
}

// Copies the environment before taking the lock, which then covers only the move. A later call
// replaces the earlier snapshot.
void KeepChildEnvironment() {
    std::vector<std::string> entries = ProcessEnvironment();
    std::lock_guard<std::mutex> hold(ChildrenLock());
    Kept() = std::move(entries);
}

std::vector<std::string> ChildEnvironment() {
    {
        std::lock_guard<std::mutex> hold(ChildrenLock());
        if (Kept())
            return *Kept();
    }
    return ProcessEnvironment();
}

void SetUserDesktop(const UserDesktop& desktop) {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    Desktop() = desktop;
}

std::optional<UserDesktop> UserDesktopOf(uid_t account) {
    std::lock_guard<std::mutex> hold(ChildrenLock());
    // uid_t(-1) marks a desktop nobody has set. Without the second test, asking for that very id
    // would match the empty default.
    if (Desktop().owner != account || Desktop().owner == uid_t(-1))
        return std::nullopt;
    return Desktop();
}

}  // namespace Kavrel::Privilege
