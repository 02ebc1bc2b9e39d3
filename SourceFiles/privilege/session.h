#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "privilege/command_line.h"
#include "privilege/handover.h"

namespace Kavrel::Privilege {

// A line for the log, kept until the log is open.
struct Note {
    int level = 0;  // Core::Logger::Level
    std::string text;
};

struct Account {
    std::string name;
    uid_t uid = 0;
    std::string home;
};

std::optional<Account> AccountByName(const std::string& name);
std::optional<Account> AccountById(uid_t uid);

// The variables that make a process or its children load code, read
// configuration or trust certificates from a path the caller chose: each
// one found at start is named in the log.
bool IsCodeLoadingVariable(const std::string& name);

// What of the caller's environment the program itself still reads once it
// has rebuilt its own; the rest is gone before any library looks.
struct CallerEnvironment {
    // Set: root is running on another account's behalf through pkexec.
    std::optional<std::string> pkexecUid;
    // A real root caller's (a root shell, sudo, a unit) display and session
    // bus; under pkexec only the command line names the display.
    std::optional<std::string> display;
    std::optional<std::string> xauthority;
    std::optional<std::string> sessionBus;

    bool UnderPkexec() const { return pkexecUid.has_value(); }

    // The caller's values without touching the environment (not root).
    static CallerEnvironment Current();
};

// Who started the program and on which display it is shown, checked before
// anything connects to that display.
struct Session {
    std::optional<Account> startedUser;
    std::string display;      // empty: none given
    std::string xauthority;   // a private copy of the checked cookie file, or empty
    std::string xauthorityFile;  // the checked file itself, for the user's own programs
    bool refused = false;     // a display or cookie that must not be used: exit 2
    std::vector<Note> notes;
};

// pkexecUid: the value of PKEXEC_UID, or nullptr. When set, the starting user
// is that account; a "--started-user" naming anyone else is refused.
std::optional<Account> ResolveStartedUser(const std::optional<std::string>& argument,
                                          const char* pkexecUid, std::vector<Note>& notes);


// Opens the cookie file without following a link and checks that it is a
// regular file of owner; returns a private copy's descriptor, or -1 with the
// reason in why.
int CopyAuthorityFile(const std::string& path, uid_t owner, std::string* why);

// The whole check: display and cookie from the command line, else from the
// caller's environment; as root, the cookie must belong to the starting user
// (else to the account that ran pkexec, else to the caller) and is used as a
// copy.
Session ResolveSession(const CommandLine& line, const CallerEnvironment& caller);

// The account whose desktop the window serves: the starting user, else the
// account that ran pkexec, else the caller.
uid_t SessionOwner(const Session& session, const CallerEnvironment& caller);

}  // namespace Kavrel::Privilege
