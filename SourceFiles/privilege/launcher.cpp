/*
 * Gathers and checks what the launcher hands to the privileged program, and builds its argument
 * list. launcher_main.cpp first settles the cookie file with UsableAuthorityFile, then runs xrdb
 * through ProgramOutput and passes the text to XftDpi, and ends with ProgramArguments, which
 * checks the finished Session. The functions share no state. An unusable session or cookie file
 * gives a message for the user, while missing scale information only yields nothing.
 */
#include "privilege/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <sstream>

#include "privilege/handover.h"

namespace Kavrel::Privilege::Launcher {
namespace {

std::string Trimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos)
        return {};
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

// The pointers lead into the strings of words, which must outlive the result and stay unchanged
// while it is used. The closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<std::string> XftDpi(const std::string& resources) {
    std::istringstream lines(resources);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        // The first line with this name decides: if its value is not a plain number the result is
        // nothing, even if a later line would do.
        if (colon == std::string::npos || Trimmed(line.substr(0, colon)) != kXftDpi)
            continue;
        // Desktops write "144" or "144.0"; Xft itself takes a fraction.
        static const std::regex kNumber("[0-9]{1,4}(\\.[0-9]{1,6})?");
        const std::string value = Trimmed(line.substr(colon + 1));
        if (!std::regex_match(value, kNumber))
            return std::nullopt;
        // Rounded by hand: std::stod would follow the locale's decimal point.
        const std::size_t point = value.find('.');
        // The pattern guarantees a digit after the point, and that digit alone decides: "144.5"
        // gives 145, "96.49" gives 96. At most four digits before the point keep stoi from
        // overflowing.
        const bool up = point != std::string::npos && value[point + 1] >= '5';
        return std::to_string(std::stoi(value.substr(0, point)) + (up ? 1 : 0));
    }
    return std::nullopt;
}

std::optional<std::string> ProgramOutput(const std::vector<std::string>& command,
                                         const std::vector<std::string>& environment,
                                         int timeoutMs, std::size_t maxBytes) {
    if (command.empty())
        return std::nullopt;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    // Copies, since execve wants pointers to non-const text. They are built before the fork, so
    // the child only makes system calls.
    std::vector<std::string> words = command;
    std::vector<std::string> variables = environment;
    std::vector<char*> argv = Pointers(words);
    std::vector<char*> envp = Pointers(variables);
    const pid_t child = ::fork();
    if (child == 0) {
        // A group of its own, so that a time-out ends whatever it started.
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    ::setpgid(child, child);
    using Clock = std::chrono::steady_clock;
    // One deadline covers both reading the output and waiting for the exit; the steady clock is
    // not moved by changes to the system time.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [end] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Never negative, because poll would take that as no time limit at all. With 2000 ms
        // allowed, 1500 used leave 500, and 2100 used leave 0.
        return ms > 0 ? int(ms) : 0;
    };
    std::string text;
    bool whole = false;
    // Going past maxBytes ends the loop with whole still false, as a time-out does. text may
    // exceed the limit by less than one buffer before that is noticed.
    while (text.size() <= maxBytes) {
        pollfd ready{out[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, left());
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Only the end of the output makes it whole; a read error does not. The end comes when
            // every process holding the write end has closed it.
            whole = got == 0;
            break;
        }
        text.append(buffer, std::size_t(got));
    }
    ::close(out[0]);
    // Too slow or too much: nothing of it is used, and nothing of it stays.
    if (!whole)
        ::kill(-child, SIGKILL);
    int status = 0;
    pid_t done = 0;
    // A program may close its output and run on, so its exit is awaited separately, asking every
    // 10 ms until the same deadline.
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && left() > 0)
        ::poll(nullptr, 0, 10);
    // Still running, or waitpid failed. After the kill a blocking wait collects the child so that
    // no zombie stays behind.
    if (done != child) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    // The 127 with which the child reports a failed set-up or execve is refused here like any
    // other non-zero status.
    if (!whole || text.size() > maxBytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

bool UsableAuthorityFile(const std::string& path, uid_t owner, std::string* error) {
    AuthorityProblem problem = AuthorityProblem::None;
    // Opened only for the verdict in problem and closed at once: what is handed over later is the
    // path, not this descriptor.
    const int fd = OpenAuthorityFile(path, owner, &problem, nullptr);
    if (fd >= 0)
        ::close(fd);
    const char* why = nullptr;
    // Each problem needs a case that sets why; left null, it would go into the message below.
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
    // An empty value is allowed and simply leaves the argument out.
    if (!session.xauthority.empty() && !IsAuthorityPath(session.xauthority))
        return fail("Переменная XAUTHORITY задана неверно.");
    // These are ordinary arguments in NAME=value form, not environment variables: pkexec does not
    // pass the caller's environment on. A session on ":0" with no cookie file and no scale gives
    // "DISPLAY=:0", "--started-user" and the user's name.
    std::vector<std::string> arguments{"DISPLAY=" + session.display};
    if (!session.xauthority.empty())
        arguments.push_back("XAUTHORITY=" + session.xauthority);
    // A scale setting that fails its check is dropped silently, unlike the fields above, which
    // refuse the session.
    for (const auto& [name, value] : session.scale)
        if (IsScaleSetting(name, value))
            arguments.push_back(name + "=" + value);
    arguments.push_back("--started-user");
    arguments.push_back(session.user);
    return arguments;
}

}  // namespace Kavrel::Privilege::Launcher
