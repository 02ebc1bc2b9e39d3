#pragma once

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

}  // namespace Kavrel::Privilege
