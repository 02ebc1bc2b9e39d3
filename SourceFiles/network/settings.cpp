/*
 * Turns the settings file into typed values plus notes for the log. Reading checks the directory
 * first, then the file's ownership, then its size, and only then hands the text to the parser. The
 * parser works line by line, and a value that fails its check costs a note, not the run. Addresses
 * pass through a shared URL check that callers can tighten or loosen by scheme and by whether a
 * user name may appear.
 */
#include "network/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QUrl>

#include "core/limits.h"
#include "core/logger.h"
#include "core/text.h"
#include "privilege/held_file.h"

namespace Kavrel::Network {

namespace {

using Core::Logger;
using Core::Trimmed;

// A settings file is a handful of lines; anything larger is not one.
constexpr off_t kMaxSettingsBytes = 64 * 1024;

// Exact, case-sensitive words: "on" and "1" give true, "ON" gives nothing, which the parser
// reports instead of guessing a default.
std::optional<bool> Switch(const std::string& value) {
    for (const char* on : {"on", "yes", "true", "1"})
        if (value == on)
            return true;
    for (const char* off : {"off", "no", "false", "0"})
        if (value == off)
            return false;
    return std::nullopt;
}

bool IsAbsolutePath(const std::string& value) {
    // An embedded NUL would end the path early once it reaches a C call, so the opened file would
    // differ from the one written.
    return !value.empty() && value[0] == '/' && value.find('\0') == std::string::npos;
}

}  // namespace

std::filesystem::path SettingsPath() {
    const std::string path = Core::Limits::Current().settingsPath;
    return path.empty() ? std::filesystem::path("/etc/orvant-installer/settings.conf")
                        : std::filesystem::path(path);
}

std::optional<QUrl> HostAddress(const std::string& text, const char* scheme, bool withUser,
                                const char* what, std::string* why) {
    const QUrl url(QString::fromStdString(Trimmed(text)), QUrl::StrictMode);
    std::string reason;
    // The checks run from general to specific and the first failure supplies the reason. A host is
    // therefore known to exist before user, path, query and fragment are looked at.
    if (!url.isValid() || url.scheme() != QLatin1String(scheme))
        reason = std::string("not an ") + scheme + ":// " + what;
    else if (url.host().isEmpty())
        reason = "no host";
    else if (!withUser && !url.userInfo().isEmpty())
        reason = "a user name has no place in it";
    else if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
             url.hasFragment())
        reason = std::string("only ") + (withUser ? "user, " : "scheme, ") + "host and port belong in it";
    if (reason.empty())
        return url;
    if (why)
        *why = reason;
    return std::nullopt;
}

std::optional<std::string> ServiceAddress(const std::string& text, std::string* why) {
    const std::optional<QUrl> found = HostAddress(text, "https", false, "address", why);
    if (!found)
        return std::nullopt;
    const QUrl& url = *found;
    std::string address = "https://" + url.host(QUrl::FullyEncoded).toStdString();
    if (url.host().contains(QLatin1Char(':')))
        address = "https://[" + url.host(QUrl::FullyEncoded).toStdString() + "]";
    // port() is -1 when the text names none, and the address then stays without one.
    if (url.port() != -1)
        address += ":" + std::to_string(url.port());
    return address;
}

SettingsRead ParseSettings(const std::string& text, const std::string& fileName) {
    SettingsRead read;
    read.found = true;
    Settings& s = read.settings;
    const auto note = [&](int level, int line, const std::string& what) {
        read.notes.push_back(
            {level, "Settings: " + fileName + " line " + std::to_string(line) + ": " + what});
    };
    std::size_t start = 0;
    // The bound includes text.size(), so empty text, or text ending in a newline, gets one last
    // empty line that is skipped. Blank lines and comment lines are counted too, so the numbers in
    // the notes match an editor's.
    for (int number = 1; start <= text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            note(Logger::WarnLevel, number, "not a \"key = value\" line, ignored");
            continue;
        }
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        std::string why;
        // A key given twice takes its last valid value; a later malformed one is noted and leaves
        // the earlier value standing.
        if (key == "config_service" || key == "log_service") {
            if (const auto address = ServiceAddress(value, &why))
                (key == "config_service" ? s.configService : s.logService) = *address;
            else
                note(Logger::ErrorLevel, number, key + ": " + why + ", ignored");
        } else if (key == "log_upload") {
            if (const auto on = Switch(value))
                s.logUpload = *on;
            else
                note(Logger::ErrorLevel, number, "log_upload: not on or off, ignored");
        } else if (key == "ca_bundle" || key == "offline_source" || key == "bundle_public_key") {
            if (IsAbsolutePath(value))
                (key == "ca_bundle"        ? s.caBundle
                 : key == "offline_source" ? s.offlineSource
                                           : s.bundlePublicKey) = value;
            else
                note(Logger::ErrorLevel, number, key + ": not an absolute path, ignored");
        } else if (key == "proxy") {
            // Checked with the other proxy sources, which share its syntax.
            s.proxy = value;
        } else {
            note(Logger::WarnLevel, number, "unknown key \"" + key + "\", ignored");
        }
    }
    return read;
}

SettingsRead ReadSettings(const std::filesystem::path& file) {
    SettingsRead read;
    const std::string name = file.string();
    const auto refuse = [&](const std::string& why) {
        read.found = true;
        read.refused = true;
        read.notes.push_back(
            {Logger::ErrorLevel, "Settings: " + name + " refused: " + why + "; defaults used"});
        return read;
    };
    // Its directory is checked too: where others may write, a missing or
    // replaced file says nothing about what the organisation set.
    std::string why;
    std::optional<Privilege::Anchor> dir = Privilege::OpenAnchor(file.parent_path(), &why);
    if (!dir) {
        // Only a reason ending in the nine characters ": missing" counts as an absent directory,
        // which is the ordinary case of a machine with no settings. It returns with found still
        // false and without a note. Every other reason refuses the file.
        if (why.size() >= 9 && why.compare(why.size() - 9, 9, ": missing") == 0)
            return read;
        return refuse(why);
    }
    if (!dir->chainFault.empty())
        return refuse(dir->chainFault);
    std::optional<Privilege::HeldFile> held =
        Privilege::OpenBelow(dir->fd.Get(), file.filename(), &why);
    if (!held) {
        if (why == file.filename().string() + ": missing")
            return read;
        return refuse((file.parent_path() / why).string());
    }
    if (!held->ownerFault.empty())
        return refuse((file.parent_path() / held->ownerFault).string());
    const std::optional<std::string> text =
        Privilege::ReadAll(held->fd.Get(), std::size_t(kMaxSettingsBytes), &why);
    if (!text)
        return refuse(why);
    // The parser's result replaces read whole, so readableByAll has to be set after this line or
    // it would be lost.
    read = ParseSettings(*text, name);
    read.readableByAll = (held->info.st_mode & S_IROTH) != 0;
    return read;
}

}  // namespace Kavrel::Network
