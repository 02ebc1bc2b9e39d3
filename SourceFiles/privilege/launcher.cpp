#include "privilege/launcher.h"

#include <unistd.h>

#include "privilege/handover.h"

namespace Kavrel::Privilege::Launcher {

bool UsableAuthorityFile(const std::string& path, uid_t owner, std::string* error) {
    AuthorityProblem problem = AuthorityProblem::None;
    const int fd = OpenAuthorityFile(path, owner, &problem, nullptr);
    if (fd >= 0)
        ::close(fd);
    const char* why = nullptr;
    switch (problem) {
    case AuthorityProblem::None: return true;
    case AuthorityProblem::Relative:
    case AuthorityProblem::Unopenable: why = "не найден"; break;
    case AuthorityProblem::Link: why = "является ссылкой"; break;
    case AuthorityProblem::NotRegular: why = "не является обычным файлом"; break;
    case AuthorityProblem::OtherOwner: why = "не принадлежит пользователю"; break;
    case AuthorityProblem::TooLarge: why = "слишком велик"; break;
    }
    // The file belongs to the desktop session: a new session makes it anew.
    if (error)
        *error = "Файл " + path + " " + why +
                 ". Выйдите из системы и войдите снова; если это не поможет, обратитесь к "
                 "администратору компьютера.";
    return false;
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
    // The program shows its window only on a display of this machine.
    if (!IsLocalDisplay(session.display))
        return fail("Переменная DISPLAY задана неверно.");
    if (!IsUserName(session.user))
        return fail("Не удалось определить имя пользователя.");
    if (!session.xauthority.empty() && !IsAuthorityPath(session.xauthority))
        return fail("Переменная XAUTHORITY задана неверно.");
    std::vector<std::string> arguments{"DISPLAY=" + session.display};
    if (!session.xauthority.empty())
        arguments.push_back("XAUTHORITY=" + session.xauthority);
    for (const auto& [name, value] : session.scale)
        if (IsScaleSetting(name, value))
            arguments.push_back(name + "=" + value);
    arguments.push_back("--started-user");
    arguments.push_back(session.user);
    return arguments;
}

}  // namespace Kavrel::Privilege::Launcher
