#include "privilege/buses.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "privilege/command_line.h"

namespace Kavrel::Privilege {

std::optional<std::string> CheckBusAddress(const std::string& address, uid_t owner,
                                           std::string* why) {
    const auto fail = [why](const std::string& reason) -> std::optional<std::string> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Escapes ('%') and lists (';') are refused rather than decoded: the
    // addresses the desktop publishes need neither.
    static const std::regex kUnixPath("unix:path=(/[^,;%]*)(,guid=[0-9a-fA-F]{32})?");
    std::smatch match;
    if (!std::regex_match(address, match, kUnixPath))
        return fail("only a unix:path= socket is used");
    const std::string path = match[1].str();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return fail("socket " + Printable(path) + " cannot be examined: " + std::strerror(errno));
    if (S_ISLNK(info.st_mode))
        return fail("socket " + Printable(path) + " is a symbolic link");
    if (!S_ISSOCK(info.st_mode))
        return fail(Printable(path) + " is not a socket");
    if (info.st_uid != owner)
        return fail("socket " + Printable(path) + " belongs to uid " + std::to_string(info.st_uid) +
                    ", not to uid " + std::to_string(owner));
    return address;
}

}  // namespace Kavrel::Privilege
