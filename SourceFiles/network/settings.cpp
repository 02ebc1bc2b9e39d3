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

namespace Kavrel::Network {

namespace {

using Core::Logger;
using Core::Trimmed;

// A settings file is a handful of lines; anything larger is not one.
constexpr off_t kMaxSettingsBytes = 64 * 1024;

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
        } else if (key == "ca_bundle" || key == "offline_source") {
            if (IsAbsolutePath(value))
                (key == "ca_bundle" ? s.caBundle : s.offlineSource) = value;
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

bool OwnedByRootAlone(int fd, std::string* why, uid_t owner) {
    struct stat st {};
    std::string reason;
    if (::fstat(fd, &st) != 0)
        reason = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (st.st_uid != owner)
        reason = (owner == 0 ? std::string("not owned by root") : "not owned by uid " + std::to_string(owner)) +
                 " (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reason = owner == 0 ? "writable by others than root" : "writable by others than its owner";
    if (!reason.empty() && why)
        *why = reason;
    return reason.empty();
}

SettingsRead ReadSettings(const std::filesystem::path& file) {
    SettingsRead read;
    const std::string name = file.string();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        read.found = error != ENOENT;
        read.refused = read.found;
        if (read.found)
            read.notes.push_back({Logger::ErrorLevel, "Settings: cannot open " + name + ": " +
                                                          std::strerror(error) + "; defaults used"});
        return read;
    }
    std::string why;
    struct stat st {};
    std::string text;
    bool ok = OwnedByRootAlone(fd, &why) && ::fstat(fd, &st) == 0;
    if (ok && st.st_size > kMaxSettingsBytes) {
        why = "larger than " + std::to_string(kMaxSettingsBytes) + " bytes";
        ok = false;
    }
    if (ok) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                why = "cannot be read";
                ok = false;
            }
            if (got <= 0)
                break;
            text.append(buffer, std::size_t(got));
            if (text.size() > std::size_t(kMaxSettingsBytes)) {
                why = "larger than " + std::to_string(kMaxSettingsBytes) + " bytes";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) {
        read.found = true;
        read.refused = true;
        read.notes.push_back(
            {Logger::ErrorLevel, "Settings: " + name + " refused: " + why + "; defaults used"});
        return read;
    }
    read = ParseSettings(text, name);
    read.readableByAll = (st.st_mode & S_IROTH) != 0;
    return read;
}

}  // namespace Kavrel::Network
