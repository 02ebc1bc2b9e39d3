#include "network/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>

#include "core/logger.h"
#include "core/service_addresses.h"
#include "network/settings.h"

namespace Kavrel::Network {

namespace {

using Core::Logger;
using Core::Status;

// A manifest lists a few dozen files; a larger one is not ours.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;

std::mutex& BundleLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const ActiveBundle>& Current() {
    static std::shared_ptr<const ActiveBundle> bundle;
    return bundle;
}

bool IsHexDigest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A relative path of plain names: no "..", no ".", no empty part, no NUL.
bool IsInsidePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// No component of path below dir is a link, and the last is a regular file.
bool PlainFileBelow(const std::filesystem::path& dir, const std::string& relative,
                    std::string* why) {
    std::filesystem::path at = dir;
    std::error_code error;
    for (const auto& part : std::filesystem::path(relative)) {
        at /= part;
        const auto status = std::filesystem::symlink_status(at, error);
        if (error || !std::filesystem::exists(status)) {
            *why = "missing";
            return false;
        }
        if (std::filesystem::is_symlink(status)) {
            *why = "a link (" + at.string() + ")";
            return false;
        }
    }
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(at, error))) {
        *why = "not a regular file";
        return false;
    }
    return true;
}

// Installed as root: only files nobody else could have written are taken,
// for without a signature the manifest's digests vouch only for themselves.
bool WrittenByUsAlone(const std::filesystem::path& file, std::string* why) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        *why = "cannot be opened";
        return false;
    }
    const bool ok = OwnedByRootAlone(fd, why, ::geteuid());
    ::close(fd);
    return ok;
}

QJsonObject ToJson(const BundleFile& file) {
    return {{"role", QString::fromStdString(file.role)},
            {"url", QString::fromStdString(file.url)},
            {"path", QString::fromStdString(file.path)},
            {"sha256", QString::fromStdString(file.sha256)},
            {"size", double(file.size)}};
}

}  // namespace

std::string MachineFamily() {
    const std::string product = QSysInfo::productType().toStdString();
    if (product == "arch" || product == "manjaro" || product == "endeavouros")
        return "pacman";
    const std::string document = Core::CfgJsonUrlFor("", product);
    return document.find("rpm") != std::string::npos ? "rpm" : "deb";
}

bool IsFamily(const std::string& word) {
    return word == "deb" || word == "rpm" || word == "pacman";
}

std::string Sha256OfFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st {};
    QFile in;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) &&
                    hash.addData(&in);
    if (!in.isOpen())
        ::close(fd);
    return ok ? hash.result().toHex().toStdString() : std::string();
}

std::optional<Manifest> OpenBundle(const std::filesystem::path& dir, std::string* why) {
    const std::filesystem::path manifestPath = dir / kManifestName;
    const auto refuse = [&](const std::string& reason) -> std::optional<Manifest> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    std::string fault;
    if (!PlainFileBelow(dir, kManifestName, &fault) || !WrittenByUsAlone(manifestPath, &fault))
        return refuse(manifestPath.string() + ": " + fault);
    QFile file(QString::fromStdString(manifestPath.string()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxManifestBytes)
        return refuse(manifestPath.string() + ": cannot be read");
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
    if (!json.isObject())
        return refuse(manifestPath.string() + ": not a JSON object");
    const QJsonObject root = json.object();
    Manifest manifest;
    manifest.format = root.value("format").toInt(0);
    manifest.family = root.value("family").toString().toStdString();
    manifest.kit = root.value("kit").toString().toStdString();
    manifest.documentUrl = root.value("document_url").toString().toStdString();
    manifest.created = root.value("created").toString().toStdString();
    if (manifest.format != 1)
        return refuse(manifestPath.string() + ": format " + std::to_string(manifest.format) +
                      " is not 1");
    if (!IsFamily(manifest.family))
        return refuse(manifestPath.string() + ": family \"" + manifest.family +
                      "\" is not deb, rpm or pacman");
    bool hasDocument = false;
    for (const QJsonValue& value : root.value("files").toArray()) {
        const QJsonObject entry = value.toObject();
        BundleFile f;
        f.role = entry.value("role").toString().toStdString();
        f.url = entry.value("url").toString().toStdString();
        f.path = entry.value("path").toString().toStdString();
        f.sha256 = entry.value("sha256").toString().toStdString();
        f.size = static_cast<long long>(entry.value("size").toDouble(-1));
        if (!IsInsidePath(f.path))
            return refuse(manifestPath.string() + ": path \"" + f.path +
                          "\" is not inside the bundle");
        if (f.url.rfind("https://", 0) != 0)
            return refuse(manifestPath.string() + ": " + f.path + " has no https address");
        if (!IsHexDigest(f.sha256))
            return refuse(manifestPath.string() + ": " + f.path + " has no sha256");
        const std::filesystem::path at = dir / f.path;
        if (!PlainFileBelow(dir, f.path, &fault) || !WrittenByUsAlone(at, &fault))
            return refuse(at.string() + ": " + fault);
        const std::string actual = Sha256OfFile(at);
        if (actual != f.sha256)
            return refuse(at.string() + ": sha256 " + (actual.empty() ? "unreadable" : actual) +
                          " differs from the manifest's " + f.sha256);
        hasDocument = hasDocument || (f.role == "document" && f.url == manifest.documentUrl);
        manifest.files.push_back(std::move(f));
    }
    if (!hasDocument)
        return refuse(manifestPath.string() + ": no document for " + manifest.documentUrl);
    return manifest;
}

bool WriteManifest(const std::filesystem::path& dir, const Manifest& manifest, std::string* why) {
    QJsonArray files;
    for (const BundleFile& file : manifest.files)
        files.append(ToJson(file));
    const QJsonObject root{{"format", manifest.format},
                           {"family", QString::fromStdString(manifest.family)},
                           {"kit", QString::fromStdString(manifest.kit)},
                           {"document_url", QString::fromStdString(manifest.documentUrl)},
                           {"created", QString::fromStdString(manifest.created)},
                           {"files", files}};
    QSaveFile out(QString::fromStdString((dir / kManifestName).string()));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !out.commit()) {
        if (why)
            *why = (dir / kManifestName).string() + ": " + out.errorString().toStdString();
        return false;
    }
    return true;
}

bool UseBundle(const std::filesystem::path& dir, std::string* why) {
    std::optional<Manifest> manifest = OpenBundle(dir, why);
    if (!manifest)
        return false;
    if (manifest->family != MachineFamily()) {
        if (why)
            *why = (dir / kManifestName).string() + ": made for " + manifest->family +
                   " packages; this machine uses " + MachineFamily();
        return false;
    }
    auto bundle = std::make_shared<ActiveBundle>();
    bundle->dir = dir;
    bundle->manifest = std::move(*manifest);
    std::lock_guard<std::mutex> hold(BundleLock());
    Current() = std::move(bundle);
    return true;
}

void RefuseBundle(const std::filesystem::path& dir, const std::string& why) {
    auto bundle = std::make_shared<ActiveBundle>();
    bundle->dir = dir;
    bundle->refused = why;
    std::lock_guard<std::mutex> hold(BundleLock());
    Current() = std::move(bundle);
}

std::shared_ptr<const ActiveBundle> CurrentBundle() {
    std::lock_guard<std::mutex> hold(BundleLock());
    return Current();
}

void StopUsingBundle() {
    std::lock_guard<std::mutex> hold(BundleLock());
    Current().reset();
}

BundleSource::BundleSource(std::shared_ptr<const ActiveBundle> bundle)
    : bundle_(std::move(bundle)) {}

Status BundleSource::Download(const std::string& url, const std::filesystem::path& target,
                              const Progress& progress,
                              const std::string& expectedSha256) const {
    if (!bundle_->refused.empty()) {
        Logger::FuncFailed("Download", ("the offline bundle " + bundle_->dir.string() +
                                        " was refused (" + bundle_->refused +
                                        "); the network is not used either: " + url)
                                           .c_str());
        return Status::DownloadFailed;
    }
    const BundleFile* found = nullptr;
    for (const BundleFile& file : bundle_->manifest.files)
        if (file.url == url)
            found = &file;
    if (!found) {
        Logger::FuncFailed("Download", ("not in the offline bundle " + bundle_->dir.string() +
                                        ": " + url).c_str());
        return Status::DownloadFailed;
    }
    const std::filesystem::path source = bundle_->dir / found->path;
    std::string fault;
    if (!PlainFileBelow(bundle_->dir, found->path, &fault)) {
        Logger::FuncFailed("Download", (source.string() + ": " + fault).c_str());
        return Status::DownloadFailed;
    }
    // Copied, then hashed as the copy: the copy is what gets installed, so
    // a file changed since the bundle was opened cannot slip through.
    const std::filesystem::path part = target.string() + ".bundle.part";
    std::error_code error;
    std::filesystem::remove(part, error);
    std::filesystem::copy_file(source, part, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
        Logger::FuncFailed("Download", ("cannot copy " + source.string() + ": " + error.message())
                                           .c_str());
        std::filesystem::remove(part, error);
        return Status::DownloadFailed;
    }
    std::filesystem::permissions(part, std::filesystem::perms(0644), error);
    const std::string actual = Sha256OfFile(part);
    std::string mismatch;
    if (actual != found->sha256)
        mismatch = "the manifest's " + found->sha256;
    else if (!expectedSha256.empty() && actual != expectedSha256)
        mismatch = "the document's " + expectedSha256;
    if (!mismatch.empty()) {
        Logger::Log("Download: checksum mismatch for " + source.string() + ": expected sha256 " +
                        mismatch + ", got " + actual,
                    Logger::ErrorLevel, true);
        std::filesystem::remove(part, error);
        return Status::DownloadFailed;
    }
    std::filesystem::rename(part, target, error);
    if (error) {
        Logger::FuncFailed("Download", ("cannot store " + target.string() + ": " + error.message())
                                           .c_str());
        std::filesystem::remove(part, error);
        return Status::DownloadFailed;
    }
    Logger::Log("Download: offline bundle " + source.string() + " for " + url,
                Logger::InfoLevel, true);
    if (progress)
        progress(100);
    return Status::Ok;
}

}  // namespace Kavrel::Network
