#include "core/package.h"

#include <array>
#include <utility>

#include <QCryptographicHash>
#include <QFile>

#include "core/direct_downloader.h"
#include "core/logger.h"

namespace Kavrel::Core {

InternalTag ToInernalTag(std::string_view tag) {
    static const std::array<std::pair<std::string_view, InternalTag>, 8> kTags = {{
        {"CryptoProCSP", InternalTag::CryptoProCsp},
        {"CryptoProCadesPlugin", InternalTag::CryptoProCadesPlugin},
        {"RutokenDrivers", InternalTag::RutokenDrivers},
        {"RutokenPKCS", InternalTag::RutokenPkcs},
        {"RutokenControl", InternalTag::RutokenControl},
        {"RutokenPlugin", InternalTag::RutokenPlugin},
        {"JacartaDrivers", InternalTag::JacartaDrivers},
        {"JC-WebClient", InternalTag::JcWebClient},
    }};
    for (const auto& [text, value] : kTags)
        if (text == tag)
            return value;
    return InternalTag::Unknown;
}

std::string Package::DisplayName() const {
    return displayName.empty() ? displayNameEn : displayName;
}

std::string Package::PrettyName() const {
    return version.empty() ? displayName : displayName + " " + version;
}

namespace {

// Hex SHA-256 of a file, read in pieces; empty when it cannot be read.
std::string FileSha256(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex().toStdString();
}

}  // namespace

Status Package::Download(const std::function<void(int)>& progress,
                         std::filesystem::path* path) const {
    if (malformedSha256) {
        Logger::Log("Download: refusing " + directUrl + ": the sha256 \"" + *malformedSha256 +
                        "\" of \"" + guiName + "\" is not a hex SHA-256 digest",
                    Logger::ErrorLevel, true);
        if (path)
            path->clear();
        return Status::DownloadFailed;
    }
    std::filesystem::path stored = DirectDownloader::DownloadFile(directUrl, installerName, progress);
    if (!stored.empty() && !sha256.empty()) {
        const std::string actual = FileSha256(stored);
        if (actual != sha256) {
            // Never leave an unverified installer where an installer is expected.
            std::error_code ignored;
            std::filesystem::remove(stored, ignored);
            Logger::Log("Download: checksum mismatch for " + stored.string() + ": expected sha256 " +
                            sha256 + ", got " + (actual.empty() ? "unreadable file" : actual),
                        Logger::ErrorLevel, true);
            stored.clear();
        }
    }
    const bool ok = !stored.empty();
    if (path)
        *path = std::move(stored);
    return ok ? Status::Ok : Status::DownloadFailed;
}

}  // namespace Kavrel::Core
