/*
 * Settles who started the program, which display it is shown on and which cookie file goes with
 * it. CallerEnvironment::Current gathers the environment's share of the input and ResolveSession
 * combines it with the command line. The account is resolved first, because SessionOwner reads it
 * to decide whose cookie file is acceptable. As root, CopyAuthorityFile then turns that file into
 * an in-memory copy. Refusals are collected as notes in the result rather than written to the log
 * here.
 */
#include "privilege/session.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "core/logger.h"

namespace Kavrel::Privilege {
namespace {

using Core::Logger;

constexpr const char* kPrefix = "Session: ";
// A cookie file holds a few entries; anything larger is not one.

void Add(std::vector<Note>& notes, Logger::Level level, const std::string& text) {
    notes.push_back({level, kPrefix + text});
}

// The lookup functions return 0 with a null entry when no account matches, so both are tested. The
// strings of entry lie in the caller's buffer and are copied while it still exists.
std::optional<Account> FromEntry(int found, struct passwd* entry) {
    if (found != 0 || !entry || !entry->pw_name)
        return std::nullopt;
    return Account{entry->pw_name, entry->pw_uid, entry->pw_dir ? entry->pw_dir : ""};
}

std::string Quoted(const std::string& text) {
    return "\"" + Printable(text) + "\"";
}

// The whole value must be digits: "1000" gives 1000, while "1000x" stops before end and "-5" fails
// at once, so both give nothing.
std::optional<uid_t> ParseUid(const std::string& value) {
    unsigned long uid = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, uid);
    if (value.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

}  // namespace

std::optional<Account> AccountByName(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const int error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    return FromEntry(error, found);
}

std::optional<Account> AccountById(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    return FromEntry(error, found);
}

bool IsCodeLoadingVariable(const std::string& name) {
    // Loaders and plug-in paths of the toolkit, GLib/GTK, the C library and
    // the interpreters that package scripts run in; the package tools' own
    // configuration redirects; TLS trust and engine settings.
    static const std::set<std::string> kNames = {
        "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
        "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "QT_XCB_GL_INTEGRATION",
        "QML_IMPORT_PATH", "QML2_IMPORT_PATH", "GIO_MODULE_DIR", "GIO_EXTRA_MODULES",
        "GIO_USE_VFS", "GSETTINGS_BACKEND", "GTK_PATH", "GTK_MODULES", "GTK3_MODULES",
        "GTK_IM_MODULE", "GTK_IM_MODULE_FILE", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX",
        "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GST_PLUGIN_PATH",
        "GST_PLUGIN_SYSTEM_PATH", "GCONV_PATH", "GETCONF_DIR", "HOSTALIASES", "LOCPATH",
        "NLSPATH", "RESOLV_HOST_CONF", "MALLOC_TRACE", "TMPDIR", "BASH_ENV", "ENV",
        "SHELLOPTS", "PERL5LIB", "PERLLIB", "PERL5OPT", "PYTHONPATH", "PYTHONHOME",
        "PYTHONSTARTUP", "APT_CONFIG", "RPM_CONFIGDIR", "DPKG_ROOT", "OPENSSL_CONF",
        "OPENSSL_ENGINES", "OPENSSL_MODULES", "SSL_CERT_FILE", "SSL_CERT_DIR",
        "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "GLIBC_TUNABLES", "RUBYOPT",
        "RUBYLIB", "NODE_OPTIONS", "NODE_PATH", "KRB5_CONFIG", "FONTCONFIG_FILE",
        "FONTCONFIG_PATH", "DPKG_ADMINDIR", "QT_QPA_PLATFORM",
    };
    // rfind with position 0 tests only the start of the name, so "LD_PRELOAD" matches and
    // "OLD_PATH" does not; the set needs the exact spelling.
    return name.rfind("LD_", 0) == 0 || kNames.count(name) != 0;
}

std::optional<Account> ResolveStartedUser(const std::optional<std::string>& argument,
                                          const char* pkexecUid, std::vector<Note>& notes) {
    // A set PKEXEC_UID outranks the argument, which may then only repeat the same name: if the uid
    // belongs to user1, "--started-user user1" or no argument gives user1, and "--started-user
    // root" gives nothing but a note.
    if (pkexecUid) {
        const std::string value(pkexecUid);
        const std::optional<uid_t> uid = ParseUid(value);
        const std::optional<Account> caller = uid ? AccountById(*uid) : std::nullopt;
        if (!caller) {
            Add(notes, Logger::ErrorLevel, "PKEXEC_UID " + Quoted(value) + " names no account");
            return std::nullopt;
        }
        if (argument && *argument != caller->name) {
            Add(notes, Logger::ErrorLevel,
                "--started-user " + Quoted(*argument) + " refused: the program was started by " +
                    Quoted(caller->name) + " through pkexec");
            return std::nullopt;
        }
        return caller;
    }
    // Neither source names an account; that is no error, so no note is added.
    if (!argument)
        return std::nullopt;
    std::optional<Account> account = AccountByName(*argument);
    if (!account)
        Add(notes, Logger::ErrorLevel,
            "starting user " + Quoted(*argument) + " is not an account on this machine");
    return account;
}

int CopyAuthorityFile(const std::string& path, uid_t owner, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return -1;
    };
    AuthorityProblem problem = AuthorityProblem::None;
    // Carries two kinds of number: an errno for Unopenable, the uid found on the file for
    // OtherOwner.
    int error = 0;
    const int fd = OpenAuthorityFile(path, owner, &problem, &error);
    switch (problem) {
    case AuthorityProblem::None: break;
    case AuthorityProblem::Relative: return fail("not an absolute path");
    case AuthorityProblem::Unopenable:
        return fail(std::string("cannot be opened: ") + std::strerror(error));
    case AuthorityProblem::Link: return fail("is a symbolic link");
    case AuthorityProblem::NotRegular: return fail("is not a regular file");
    case AuthorityProblem::OtherOwner:
        return fail("belongs to uid " + std::to_string(error) + ", not to uid " +
                    std::to_string(owner));
    case AuthorityProblem::TooLarge: return fail("is too large for an authority file");
    }
    std::string reason;
    // The file stays the user's to change; the display library reads the
    // copy, so what was checked is what is used.
    const int copy = ::memfd_create("xauthority", MFD_CLOEXEC);
    if (copy < 0) {
        ::close(fd);
        return fail(std::string("cannot make a private copy: ") + std::strerror(errno));
    }
    char buffer[8192];
    off_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file, so an empty file ends as an empty copy, not as a failure.
        if (got <= 0) {
            if (got < 0)
                reason = std::string("cannot be read: ") + std::strerror(errno);
            break;
        }
        // The size is counted again while reading, since the owner can let the file grow after it
        // was opened. The check comes before the write, so the copy never exceeds
        // kMaxAuthorityBytes; a file of exactly that size passes.
        total += got;
        if (total > kMaxAuthorityBytes) {
            reason = "is too large for an authority file";
            break;
        }
        // A short write counts as a failure too, so that a truncated cookie file is not handed on.
        if (::write(copy, buffer, static_cast<size_t>(got)) != got) {
            reason = std::string("cannot make a private copy: ") + std::strerror(errno);
            break;
        }
    }
    ::close(fd);
    if (!reason.empty()) {
        ::close(copy);
        return fail(reason);
    }
    // The caller owns this descriptor. Its offset stands at the end of the data, so a direct read
    // yields nothing without a seek; opening it through /proc/self/fd starts at the beginning.
    return copy;
}

Session ResolveSession(const CommandLine& line, const CallerEnvironment& caller) {
    Session session;
    const char* pkexecUid = caller.pkexecUid ? caller.pkexecUid->c_str() : nullptr;
    session.startedUser = ResolveStartedUser(line.startedUser, pkexecUid, session.notes);

    // An option given on the command line wins even when empty: it then hides the caller's display
    // and counts as none given.
    session.display = line.display ? *line.display : caller.display.value_or("");
    const std::string authority = line.xauthority ? *line.xauthority : caller.xauthority.value_or("");

    if (!session.display.empty() && !IsLocalDisplay(session.display)) {
        Add(session.notes, Logger::ErrorLevel,
            "display " + Quoted(session.display) +
                " refused: only a display of this machine (:N or :N.M) is used");
        session.refused = true;
        return session;
    }
    if (authority.empty())
        return session;
    // The checks guard root's reading of someone's file; an account reading
    // its own cookie needs none.
    if (::geteuid() != 0) {
        session.xauthority = session.xauthorityFile = authority;
        return session;
    }

    const uid_t owner = SessionOwner(session, caller);
    std::string why;
    const int copy = CopyAuthorityFile(authority, owner, &why);
    if (copy < 0) {
        Add(session.notes, Logger::ErrorLevel,
            "authority file " + Quoted(authority) + " refused: " + why);
        session.refused = true;
        return session;
    }
    // This path works only inside this process and while the descriptor stays open, so it is not
    // closed here. MFD_CLOEXEC closes it in programs this one executes; those need xauthorityFile,
    // the real path.
    session.xauthority = "/proc/self/fd/" + std::to_string(copy);
    session.xauthorityFile = authority;
    Add(session.notes, Logger::InfoLevel,
        "authority file " + Quoted(authority) + " checked for uid " + std::to_string(owner));
    return session;
}

// Falls through in order, so a refused --started-user still leaves the pkexec account: with
// PKEXEC_UID "1000" and no startedUser the result is 1000. A value that is no number falls on to
// the real uid.
uid_t SessionOwner(const Session& session, const CallerEnvironment& caller) {
    if (session.startedUser)
        return session.startedUser->uid;
    if (caller.pkexecUid)
        if (const std::optional<uid_t> uid = ParseUid(*caller.pkexecUid))
            return *uid;
    return ::getuid();
}

CallerEnvironment CallerEnvironment::Current() {
    // Tells an unset variable from an empty one: PKEXEC_UID set to nothing still counts as being
    // under pkexec. The value is copied, because a later change to the environment may invalidate
    // getenv's pointer.
    const auto get = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    CallerEnvironment caller;
    caller.pkexecUid = get("PKEXEC_UID");
    // Under pkexec only the command line names the display.
    if (!caller.pkexecUid) {
        caller.display = get("DISPLAY");
        caller.xauthority = get("XAUTHORITY");
        caller.sessionBus = get("DBUS_SESSION_BUS_ADDRESS");
    }
    return caller;
}

}  // namespace Kavrel::Privilege
