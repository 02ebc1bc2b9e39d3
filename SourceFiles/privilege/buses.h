#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace Kavrel::Privilege {

// A bus address root would connect to for the desktop session. D-Bus
// addresses can name programs to run ("unixexec:", "autolaunch:"), so the
// only kind accepted is "unix:path=" (optionally with ",guid=") naming a
// socket that is not a link and belongs to owner. Returns the address to
// use, or nothing with the reason in why.
std::optional<std::string> CheckBusAddress(const std::string& address, uid_t owner,
                                           std::string* why);

// An address that connects nowhere: set where no bus may be used, so that
// nothing falls back to starting one.
constexpr const char* kNoBus = "unix:path=/dev/null";

}  // namespace Kavrel::Privilege
