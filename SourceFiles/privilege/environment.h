#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "privilege/session.h"

namespace Kavrel::Privilege {

// The fixed search path every child gets; tools are started by absolute
// paths found along it.
constexpr const char* kFixedPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// As root: replaces the whole environment by an allow-list: the fixed PATH,
// LANG and LC_* naming installed locales, a plain TERM, root's HOME, USER
// and LOGNAME, and, for a real root caller only, the proxy variables.
// Returns what the program reads from the caller; notes name what was
// dropped (code-loading variables one WARN line each, names only).
CallerEnvironment RebuildEnvironment(std::vector<Note>& notes);

// True when the variable survives the rebuild with this value.
bool IsAllowedVariable(const std::string& name, const std::string& value, bool underPkexec);

// Fixes the environment every child of the program starts with to the
// process environment as it is now. The program calls it once its own is
// settled, before the window's session adds the display, the authority
// file, the buses and the scale: those are the toolkit's alone.
void KeepChildEnvironment();
// "NAME=value" entries: the kept environment, or, in a process that never
// kept one, the process environment as it is.
std::vector<std::string> ChildEnvironment();

// The desktop user's own session, for the program's children that run as
// that user and need their display: the display, the authority file the
// user handed over (not root's private copy), the session bus the window
// accepted. Empty strings: none.
struct UserDesktop {
    uid_t owner = uid_t(-1);
    std::string display;
    std::string xauthority;
    std::string sessionBus;
};
void SetUserDesktop(const UserDesktop& desktop);
// The desktop of that account, if it is the one the window was handed.
std::optional<UserDesktop> UserDesktopOf(uid_t account);

}  // namespace Kavrel::Privilege
