/*
 * Turns session data into the argument list for starting the program, or into a readable reason
 * why that is impossible. ProgramArguments checks the display, the user name and the authority
 * path as text, in that order, and stops at the first failure. UsableAuthorityFile looks at the
 * file on disk instead; ProgramArguments does not call it, so a caller that needs that check makes
 * it separately.
 */
#include "branch/launcher.h"

#include <sys/stat.h>

#include <regex>

namespace Kavrel::Branch::Launcher {

bool ValidUserName(const std::string& user) {
    // regex_match has to consume the whole string, so no anchors are needed. The name has 1 to 32
    // characters and cannot start with a digit, dot or hyphen, so it cannot look like an option.
    static const std::regex kUser("[A-Za-z_][A-Za-z0-9_.-]{0,31}");
    return std::regex_match(user, kUser);
}

// ":0" and ":10.0" pass; "host:0" fails because nothing may stand before the colon.
bool ValidDisplay(const std::string& display) {
    // The program shows its window only on a display of this machine.
    static const std::regex kDisplay(":[0-9]{1,5}(\\.[0-9]{1,3})?");
    return std::regex_match(display, kDisplay);
}

bool ValidAuthorityPath(const std::string& path) {
    // The program splits "XAUTHORITY=<path>" at every "=", and a line break
    // would forge a second argument in logs; neither belongs in a path here.
    return !path.empty() && path.front() == '/' && path.size() < 4096 &&
           path.find_first_of("=\n\r") == std::string::npos && path.find("/../") == std::string::npos;
}

bool UsableAuthorityFile(const std::string& path, uid_t owner, std::string* error) {
    struct stat info {};
    const char* why = nullptr;
    // lstat describes a link itself; stat would follow it, and the link test below could not
    // match.
    if (::lstat(path.c_str(), &info) != 0)
        why = "не найден";
    else if (S_ISLNK(info.st_mode))
        why = "является ссылкой";
    else if (!S_ISREG(info.st_mode))
        why = "не является обычным файлом";
    else if (info.st_uid != owner)
        why = "не принадлежит пользователю";
    if (why && error)
        *error = "Файл " + path + " " + why + ".";
    return !why;
}

std::optional<std::vector<std::string>> ProgramArguments(const Session& session,
                                                         std::string* error) {
    const auto fail = [error](const char* why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (session.display.empty())
        return fail("Не найден графический сеанс: запустите программу из меню рабочего стола.");
    if (!ValidDisplay(session.display))
        return fail("Переменная DISPLAY задана неверно.");
    if (!ValidUserName(session.user))
        return fail("Не удалось определить имя пользователя.");
    if (!session.xauthority.empty() && !ValidAuthorityPath(session.xauthority))
        return fail("Переменная XAUTHORITY задана неверно.");
    std::vector<std::string> arguments{"DISPLAY=" + session.display};
    if (!session.xauthority.empty())
        arguments.push_back("XAUTHORITY=" + session.xauthority);
    // LaunchCfg::Init takes the word right after this option as the user, so the two entries must
    // stay adjacent and in this order.
    arguments.push_back("--started-user");
    arguments.push_back(session.user);
    return arguments;
}

}  // namespace Kavrel::Branch::Launcher
