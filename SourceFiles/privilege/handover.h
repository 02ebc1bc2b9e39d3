#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// What may pass from the desktop session to the privileged program. The
// launcher checks it before asking for administrator rights, the program
// again once it has them: both with these functions, which need nothing but
// the C++ library.
namespace Kavrel::Privilege {

// ":N" or ":N.M": a display on this machine.
bool IsLocalDisplay(const std::string& display);
// A login name as useradd accepts it.
bool IsUserName(const std::string& user);
// An absolute path that cannot forge a second "NAME=value" argument or a
// log line.
bool IsAuthorityPath(const std::string& path);

// The desktop's scale settings the window follows. Plain numbers, checked
// by range: they load nothing. False for any other name or value.
bool IsScaleSetting(const std::string& name, const std::string& value);
constexpr const char* kScaleSettings[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                          "QT_AUTO_SCREEN_SCALE_FACTOR", "GDK_SCALE"};
// The font resolution of the user's X resources (xrdb), a whole number of
// dots per inch from 48 to 384: the scale of desktops that set no variable.
constexpr const char* kXftDpi = "Xft.dpi";

// What the program sets in its environment for the scale settings it was
// given: Qt's own as they are; without a Qt factor, GDK_SCALE, else Xft.dpi
// (in quarters: 144 is 1.5) as QT_SCALE_FACTOR. from names the hint used.
struct ScaleVariable {
    std::string name;
    std::string value;
    std::string from;  // "" for a Qt setting taken as it is
};
std::vector<ScaleVariable> ScaleVariables(
    const std::vector<std::pair<std::string, std::string>>& settings);

// The largest cookie file taken.
constexpr off_t kMaxAuthorityBytes = 1 << 20;

enum class AuthorityProblem { None, Relative, Unopenable, Link, NotRegular, OtherOwner, TooLarge };

// Opens the cookie file without following a link and checks that it is a
// regular file of owner, no larger than kMaxAuthorityBytes. Returns the open
// descriptor, or -1 with the problem and in detail errno's value
// (Unopenable) or the file's owner (OtherOwner).
int OpenAuthorityFile(const std::string& path, uid_t owner, AuthorityProblem* problem,
                      int* error);

}  // namespace Kavrel::Privilege
