#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "privilege/command_line.h"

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

// Clears the variables that make this process or its children load code,
// read configuration or trust certificates from a path the caller chose.
// Returns the names cleared.
std::vector<std::string> ClearCodeLoadingEnvironment();
bool IsCodeLoadingVariable(const std::string& name);

// Who started the program and on which display it is shown, checked before
// anything connects to that display.
struct Session {
    std::optional<Account> startedUser;
    std::string display;      // empty: none given
    std::string xauthority;   // a private copy of the checked cookie file, or empty
    bool refused = false;     // a display or cookie that must not be used: exit 2
    std::vector<Note> notes;
};

// pkexecUid: the value of PKEXEC_UID, or nullptr. When set, the starting user
// is that account; a "--started-user" naming anyone else is refused.
std::optional<Account> ResolveStartedUser(const std::optional<std::string>& argument,
                                          const char* pkexecUid, std::vector<Note>& notes);

// ":N" or ":N.M": a display on this machine.
bool IsLocalDisplay(const std::string& display);

// Opens the cookie file without following a link and checks that it is a
// regular file of owner; returns a private copy's descriptor, or -1 with the
// reason in why.
int CopyAuthorityFile(const std::string& path, uid_t owner, std::string* why);

// The whole check: display and cookie from the command line, else from the
// environment; as root, the cookie must belong to the starting user (else to
// the account that ran pkexec, else to the caller) and is used as a copy.
Session ResolveSession(const CommandLine& line);

}  // namespace Kavrel::Privilege
