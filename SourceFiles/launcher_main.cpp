// Started from the application menu by the desktop user: asks for
// administrator rights through polkit and starts the program for that
// user's session. Nothing from the user's environment is passed on but the
// display, its authority file and the user's name.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "branch/launcher.h"
#include "branch/launcher_paths.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsOwnedRegularFile(const std::string& path, uid_t owner) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner;
}

}  // namespace

int main() {
    using namespace Kavrel::Branch::Launcher;
    const uid_t uid = ::getuid();
    const struct passwd* account = ::getpwuid(uid);

    Session session;
    session.user = account ? account->pw_name : "";
    session.display = Env("DISPLAY");
    session.xauthority = Env("XAUTHORITY");
    if (session.xauthority.empty() && account && account->pw_dir) {
        const std::string fallback = std::string(account->pw_dir) + "/.Xauthority";
        if (IsOwnedRegularFile(fallback, uid))
            session.xauthority = fallback;
    }
    if (!session.xauthority.empty() && !IsOwnedRegularFile(session.xauthority, uid)) {
        std::fprintf(stderr, "orvant-installer: файл %s не принадлежит пользователю\n",
                     session.xauthority.c_str());
        return 2;
    }

    std::string error;
    const auto arguments = ProgramArguments(session, &error);
    if (!arguments) {
        std::fprintf(stderr, "orvant-installer: %s\n", error.c_str());
        return 2;
    }

    std::vector<std::string> command;
    if (::geteuid() != 0)
        command.push_back(kPkexecPath);
    command.push_back(kProgramPath);
    command.insert(command.end(), arguments->begin(), arguments->end());
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // pkexec's own exit code (126: the password prompt was dismissed) becomes
    // ours; the prompt itself is the only dialog the user sees.
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "orvant-installer: cannot start %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}
