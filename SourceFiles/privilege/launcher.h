#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The launcher's side of the hand-over to the privileged program: it runs as
// the desktop user and checks, with the program's own checks, what it is
// about to pass on.
namespace Kavrel::Privilege::Launcher {

// What the desktop session hands to the privileged program.
struct Session {
    std::string user;
    std::string display;
    std::string xauthority;  // may be empty: the display needs no cookie
    // The desktop's scale settings (name, value); those out of range are
    // not handed over.
    std::vector<std::pair<std::string, std::string>> scale;
};

// The desktop's cookie file is handed over only when the program would take
// it: a regular file (not a link) of owner; otherwise false with the user's
// message in error.
bool UsableAuthorityFile(const std::string& path, uid_t owner, std::string* error);

// The font resolution in the X resources xrdb -query printed, as a whole
// number ("144"), or nothing when they set none or not a plain number. Its
// range is the program's check (IsScaleSetting).
std::optional<std::string> XftDpi(const std::string& resources);

// What a program (path and arguments, run with exactly environment) prints
// on standard output within timeoutMs, at most maxBytes of it; nothing when
// it could not run, failed or took longer, and then it is killed. The
// launcher asks xrdb so.
std::optional<std::string> ProgramOutput(const std::vector<std::string>& command,
                                         const std::vector<std::string>& environment,
                                         int timeoutMs, std::size_t maxBytes = 1 << 16);

// The program's argument list for a session, or nothing with a reason in
// error when the session cannot be handed over safely.
std::optional<std::vector<std::string>> ProgramArguments(const Session& session,
                                                         std::string* error);

}  // namespace Kavrel::Privilege::Launcher
