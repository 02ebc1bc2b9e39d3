// Started from the application menu by the desktop user: asks for
// administrator rights through polkit and starts the program for that
// user's session. Nothing from the user's environment is passed on but the
// display, its authority file, the user's name and the desktop's scale.
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "privilege/handover.h"
#include "privilege/launcher.h"
#include "privilege/launcher_paths.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Started from the menu there is no terminal: when the desktop can show a
// window, the program (as this user, unprivileged) shows the message too.
int Fail(const std::string& message) {
    std::fprintf(stderr, "orvant-installer: %s\n", message.c_str());
    if (!Kavrel::Privilege::IsLocalDisplay(Env("DISPLAY")))
        return 2;
    std::vector<std::string> command{kProgramPath, "show-message", message};
    std::vector<char*> argv = Pointers(command);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return 2;
}

}  // namespace

int main() {
    using namespace Kavrel::Privilege::Launcher;
    const uid_t uid = ::getuid();
    const struct passwd* account = ::getpwuid(uid);

    Session session;
    session.user = account ? account->pw_name : "";
    session.display = Env("DISPLAY");
    session.xauthority = Env("XAUTHORITY");
    // The window at the size the user's desktop uses.
    for (const char* name : Kavrel::Privilege::kScaleSettings)
        if (!Env(name).empty())
            session.scale.emplace_back(name, Env(name));
    if (session.xauthority.empty() && account && account->pw_dir) {
        const std::string fallback = std::string(account->pw_dir) + "/.Xauthority";
        if (UsableAuthorityFile(fallback, uid, nullptr))
            session.xauthority = fallback;
    }
    std::string error;
    if (!session.xauthority.empty() && !UsableAuthorityFile(session.xauthority, uid, &error))
        return Fail(error);
    // Desktops that set no variable keep their scale in the X resources.
    if (Kavrel::Privilege::IsLocalDisplay(session.display) && ::access(kXrdbPath, X_OK) == 0) {
        std::vector<std::string> environment{"DISPLAY=" + session.display};
        if (!session.xauthority.empty())
            environment.push_back("XAUTHORITY=" + session.xauthority);
        if (const auto resources = ProgramOutput({kXrdbPath, "-query"}, environment, 2000))
            if (const auto dpi = XftDpi(*resources))
                session.scale.emplace_back(Kavrel::Privilege::kXftDpi, *dpi);
    }

    const auto arguments = ProgramArguments(session, &error);
    if (!arguments)
        return Fail(error);

    std::vector<std::string> command;
    if (::geteuid() != 0)
        command.push_back(kPkexecPath);
    command.push_back(kProgramPath);
    command.insert(command.end(), arguments->begin(), arguments->end());
    std::vector<char*> argv = Pointers(command);
    // pkexec's own exit code (126: the password prompt was dismissed) becomes
    // ours; the prompt itself is the only dialog the user sees.
    ::execv(argv[0], argv.data());
    return Fail(std::string("не удалось запустить ") + argv[0] + ": " + std::strerror(errno));
}
