#include "privilege/document_policy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <thread>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QVariant>

#include "core/limits.h"
#include "core/logger.h"
#include "privilege/command_line.h"

namespace Kavrel::Privilege {
namespace {

using Core::Logger;
using Serials = std::map<std::string, qint64>;

constexpr const char* kShippedStateDir = "/var/lib/orvant-installer";
constexpr const char* kSerialsName = "document-serials.json";
// One name is enough: it is only written under the record's lock, and a
// leftover from a killed run is removed by the next write.
constexpr const char* kSerialsTemporary = ".document-serials.json.new";
// Serials are stored as JSON numbers; above this a reader may round them.
constexpr qint64 kMaxSerial = (qint64(1) << 53) - 1;
constexpr qint64 kMaxDocumentBytes = 64 << 20;
constexpr qint64 kMaxRecordBytes = 1 << 20;
// Another run checking a document at the same moment holds the lock for
// milliseconds; this only bounds the wait.
constexpr int kLockAttempts = 100;
constexpr std::chrono::milliseconds kLockPause{50};

std::string Errno() {
    return std::strerror(errno);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now, reporting whether the kernel accepted the close.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string JsonText(const QJsonValue& value) {
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return Printable(text.mid(1, text.size() - 2).toStdString(), 60);
}

// Whole numbers only: Qt reads an integral JSON number as a qlonglong.
std::optional<qint64> SerialOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const QVariant number = value.toVariant();
    if (number.userType() != QMetaType::LongLong)
        return std::nullopt;
    const qint64 serial = number.toLongLong();
    if (serial < 0 || serial > kMaxSerial)
        return std::nullopt;
    return serial;
}

// The service publishes one document per package family under a fixed name
// (linux_deb_config.json, linux_rpm_config.json) and a mirror copies it
// under the same name, so the name says which document's serials a copy
// must follow, whatever host serves it. Per family, because the two are
// signed apart and their serials need not keep step; "bundle --family rpm"
// on a deb machine records the rpm document too. The name is the address's
// last path segment, decoded, without query or fragment. An address with no
// such segment has nothing else that names its document: it is its own. A
// record key without "://" is already a name (a decoded segment holds no
// '/'), so a key read back maps onto itself.
std::string DocumentOf(const std::string& key) {
    if (key.find("://") == std::string::npos)
        return key;
    const QString name = QUrl(QString::fromStdString(key)).fileName(QUrl::FullyDecoded);
    return name.isEmpty() ? key : name.toStdString();
}

std::filesystem::path StateDir() {
    const std::string dir = Core::Limits::Current().stateDir;
    return dir.empty() ? std::filesystem::path(kShippedStateDir) : std::filesystem::path(dir);
}

// Root's record, or the running account's (tests run unprivileged); never
// one another account could have written.
std::string Untrusted(const struct stat& info) {
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return "belongs to uid " + std::to_string(info.st_uid) + ", not root";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        return std::string("may be written by others (mode ") + mode + ")";
    }
    return {};
}

// The serial record's directory, opened without following a link, checked
// and locked against another run for one read-check-write.
class SerialRecord {
public:
    explicit SerialRecord(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // create: make the directory (0700) when missing; otherwise a missing
    // directory is an empty record.
    bool Open(bool create, std::string* why) {
        const std::string where = "the state directory " + dir_.string();
        bool created = false;
        if (create) {
            created = ::mkdir(dir_.c_str(), 0700) == 0;
            if (!created && errno != EEXIST)
                return Fail(where + " cannot be created: " + Errno(), why);
        }
        fd_.Reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd_.Get() < 0) {
            if (errno == ENOENT && !create)
                return true;
            if (errno == ENOTDIR || errno == ELOOP)
                return Fail(where + " is not a directory", why);
            return Fail(where + " cannot be opened: " + Errno(), why);
        }
        // The mode is set, not left to the umask.
        if (created && ::fchmod(fd_.Get(), 0700) != 0)
            return Fail(where + " cannot be made private: " + Errno(), why);
        struct stat info {};
        if (::fstat(fd_.Get(), &info) != 0)
            return Fail(where + " cannot be examined: " + Errno(), why);
        if (const std::string wrong = Untrusted(info); !wrong.empty())
            return Fail(where + " " + wrong, why);
        for (int attempt = 0;; ++attempt) {
            if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return Fail(where + " cannot be locked: " + Errno(), why);
            if (attempt + 1 == kLockAttempts)
                return Fail("another run holds the serial record in " + dir_.string(), why);
            std::this_thread::sleep_for(kLockPause);
        }
    }

    // A file that cannot be trusted refuses the document. A corrupt one does
    // not: only root can write it and it is only ever replaced whole, so
    // corruption means a failing disk or a hand edit, and refusing every
    // signed document from then on would leave the machine unmanageable.
    // It is logged, read as no record, and replaced by the next accepted
    // document's record.
    bool Read(Serials* serials, std::string* why) {
        serials->clear();
        if (fd_.Get() < 0)
            return true;
        const std::string where = "the serial record " + Path().string();
        Fd file(::openat(fd_.Get(), kSerialsName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.Get() < 0) {
            if (errno == ENOENT)
                return true;
            if (errno == ELOOP)
                return Fail(where + " is a symbolic link", why);
            return Fail(where + " cannot be opened: " + Errno(), why);
        }
        struct stat info {};
        if (::fstat(file.Get(), &info) != 0)
            return Fail(where + " cannot be examined: " + Errno(), why);
        if (!S_ISREG(info.st_mode))
            return Fail(where + " is not a regular file", why);
        if (const std::string wrong = Untrusted(info); !wrong.empty())
            return Fail(where + " " + wrong, why);

        QByteArray text;
        std::string corrupt;
        if (info.st_size > kMaxRecordBytes) {
            corrupt = "larger than " + std::to_string(kMaxRecordBytes) + " bytes";
        } else {
            char buffer[8192];
            for (;;) {
                const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    corrupt = "unreadable: " + Errno();
                if (got <= 0)
                    break;
                text.append(buffer, int(got));
                if (text.size() > kMaxRecordBytes) {
                    corrupt = "larger than " + std::to_string(kMaxRecordBytes) + " bytes";
                    break;
                }
            }
        }
        if (corrupt.empty())
            corrupt = Parse(text, serials);
        if (!corrupt.empty()) {
            serials->clear();
            Logger::FuncFailed("DocumentSerials",
                               (Path().string() + " is " + corrupt +
                                "; read as no record, rewritten with the next accepted document")
                                   .c_str());
        }
        return true;
    }

    // Replaces the record whole: a temporary file in the same directory is
    // written and synced, renamed over the record, and the directory synced,
    // so a crash at any point leaves the old record or the new one.
    bool Write(const Serials& serials, std::string* why) {
        const std::string where = "the serial record " + Path().string();
        QJsonObject byDocument;
        for (const auto& [document, serial] : serials)
            byDocument.insert(QString::fromStdString(document), serial);
        const QByteArray text =
            QJsonDocument(QJsonObject{{"serials", byDocument}}).toJson(QJsonDocument::Indented);

        if (::unlinkat(fd_.Get(), kSerialsTemporary, 0) != 0 && errno != ENOENT)
            return Fail(where + " cannot be written: " + Errno(), why);
        Fd file(::openat(fd_.Get(), kSerialsTemporary,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.Get() < 0)
            return Fail(where + " cannot be written: " + Errno(), why);
        bool written = ::fchmod(file.Get(), 0600) == 0;
        for (int done = 0; written && done < text.size();) {
            const ssize_t put = ::write(file.Get(), text.constData() + done,
                                        static_cast<size_t>(text.size() - done));
            if (put < 0 && errno == EINTR)
                continue;
            written = put > 0;
            done += written ? int(put) : 0;
        }
        written = written && ::fsync(file.Get()) == 0;
        written = file.Close() && written;
        written = written &&
                  ::renameat(fd_.Get(), kSerialsTemporary, fd_.Get(), kSerialsName) == 0;
        if (!written) {
            const std::string error = Errno();
            ::unlinkat(fd_.Get(), kSerialsTemporary, 0);
            return Fail(where + " cannot be written: " + error, why);
        }
        if (::fsync(fd_.Get()) != 0)
            return Fail(where + " cannot be synced: " + Errno(), why);
        return true;
    }

    std::filesystem::path Path() const { return dir_ / kSerialsName; }

private:
    static bool Fail(const std::string& reason, std::string* why) {
        if (why)
            *why = reason;
        return false;
    }

    // {"serials": {"<document>": <serial>, ...}}; what is wrong, or "".
    // Earlier versions keyed the record by address: such a key counts for
    // its address's document, the highest of them if several.
    static std::string Parse(const QByteArray& text, Serials* serials) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        const QJsonValue byDocument = document.object().value("serials");
        if (!document.isObject() || !byDocument.isObject())
            return "no serial record";
        const QJsonObject entries = byDocument.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const std::optional<qint64> serial = SerialOf(it.value());
            if (!serial)
                return "no serial record (" + Printable(it.key().toStdString()) + ")";
            qint64& recorded = (*serials)[DocumentOf(it.key().toStdString())];
            recorded = std::max(recorded, *serial);
        }
        return {};
    }

    const std::filesystem::path dir_;
    Fd fd_;
};

}  // namespace

std::filesystem::path DocumentSerialsPath() {
    return StateDir() / kSerialsName;
}

std::optional<std::int64_t> ExpiryEnd(const std::string& expires) {
    // The shape is checked here, strictly; the calendar is Qt's.
    static const std::regex kIso(R"(^\d{4}-\d{2}-\d{2})"
                                 R"((T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})?)?$)");
    std::smatch part;
    if (expires.size() > 40 || !std::regex_match(expires, part, kIso))
        return std::nullopt;
    const QString text = QString::fromStdString(expires);
    if (!part[1].matched) {
        // A date holds through the end of that day, UTC.
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        return QDateTime(date.addDays(1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    }
    QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    // Qt reads "24:00" as the next day's midnight; the date must be the one written.
    if (!moment.isValid() || moment.date() != QDate::fromString(text.left(10), Qt::ISODate))
        return std::nullopt;
    // No offset: UTC, not the machine's zone.
    if (!part[4].matched)
        moment.setTimeSpec(Qt::UTC);
    return moment.toSecsSinceEpoch();
}

bool AcceptSignedDocument(const std::filesystem::path& document, const std::string& address,
                          std::int64_t now, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    QFile file(QString::fromStdString(document.string()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDocumentBytes)
        return fail("cannot read " + document.string());
    QByteArray content = file.readAll();
    // Read as the configuration reader reads it, so that what is checked
    // here is what gets used.
    const int nul = content.indexOf('\0');
    if (nul >= 0)
        content.truncate(nul);
    const QJsonDocument parsed = QJsonDocument::fromJson(content);
    if (!parsed.isObject())
        return fail("the document is not a JSON object");
    const QJsonObject top = parsed.object();
    const std::string from = Printable(address);

    std::optional<qint64> serial;
    if (top.contains("serial")) {
        serial = SerialOf(top.value("serial"));
        if (!serial)
            return fail("serial " + JsonText(top.value("serial")) +
                        " is not a whole number from 0 to " + std::to_string(kMaxSerial));
    }
    std::string expires;
    if (top.contains("expires")) {
        const QJsonValue value = top.value("expires");
        const std::optional<std::int64_t> end =
            value.isString() ? ExpiryEnd(value.toString().toStdString()) : std::nullopt;
        if (!end)
            return fail("expires " + JsonText(value) + " is not an ISO 8601 date");
        expires = Printable(value.toString().toStdString());
        if (now >= *end)
            return fail("expired on " + expires);
    }

    // Only a document with a serial can make a record; without one, no
    // directory is made.
    SerialRecord record(StateDir());
    Serials serials;
    if (!record.Open(serial.has_value(), why) || !record.Read(&serials, why)) {
        if (::geteuid() == 0)
            return false;
        // Only root keeps the record. Another account (a monitoring check)
        // changes nothing with the document, so it goes on, told so.
        Logger::Log("CheckCfgSignature: serial not compared: " + (why ? *why : std::string()),
                    Logger::WarnLevel, true);
        return true;
    }
    const std::string name = DocumentOf(address);
    const auto own = serials.find(name);
    const auto highest = std::max_element(
        serials.begin(), serials.end(),
        [](const auto& left, const auto& right) { return left.second < right.second; });
    if (!serial) {
        // Every document signed before serials existed still verifies: once
        // this machine has seen one, a document without is a replay.
        const auto seen = own != serials.end() ? own : highest;
        if (seen != serials.end())
            return fail("the document has no serial, but serial " +
                        std::to_string(seen->second) + " was accepted for " +
                        Printable(seen->first));
    } else if (own != serials.end() && *serial < own->second) {
        // Whichever address served the newer one: a mirror still holding
        // an older copy is a rollback too.
        return fail("serial " + std::to_string(*serial) + " is older than serial " +
                    std::to_string(own->second) + " accepted for " + Printable(name));
    }
    if (serial && (own == serials.end() || *serial > own->second)) {
        serials[name] = *serial;
        if (!record.Write(serials, why))
            return false;
    }

    if (!serial)
        Logger::Log("CheckCfgSignature: the document from " + from +
                        " has no serial: an older signed document would not be noticed",
                    Logger::WarnLevel, true);
    if (expires.empty())
        Logger::Log("CheckCfgSignature: the document from " + from +
                        " has no expiry date: it stays valid for ever",
                    Logger::WarnLevel, true);
    if (serial || !expires.empty())
        Logger::Log("CheckCfgSignature: serial " + (serial ? std::to_string(*serial) : "none") +
                        ", expires " + (expires.empty() ? "never" : expires),
                    Logger::InfoLevel, true);
    return true;
}

}  // namespace Kavrel::Privilege
