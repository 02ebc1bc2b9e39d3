#include "core/package.h"

#include <array>
#include <optional>
#include <utility>

#include "core/direct_downloader.h"
#include "core/logger.h"
#include "core/prefetch.h"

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
    // Fetched ahead while the package before it installed, or now.
    std::filesystem::path stored;
    if (std::optional<std::filesystem::path> ahead =
            Prefetch::Take(directUrl, installerName, sha256)) {
        stored = std::move(*ahead);
        if (progress)
            progress(100);
    } else {
        stored = DirectDownloader::DownloadFile(directUrl, installerName, progress, sha256);
    }
    const bool ok = !stored.empty();
    if (path)
        *path = std::move(stored);
    return ok ? Status::Ok : Status::DownloadFailed;
}

}  // namespace Kavrel::Core
