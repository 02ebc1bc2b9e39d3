/*
 * Maps configuration tags to enum values, builds a package's display names and fetches its
 * installer. Download takes over a fetch made ahead if there is one and otherwise downloads on the
 * calling thread, so its caller handles one result and one path either way.
 */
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
    // The comparison is exact and case-sensitive, so "cryptoprocsp" gives Unknown.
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

StepResult Package::Download(const std::function<void(int)>& progress,
                             std::filesystem::path* path) const {
    // Cleared before the first return, so a refusal cannot leave the caller with an old path.
    if (path)
        path->clear();
    // Checked before Prefetch::Take and DownloadFile, so a malformed digest ends the step without
    // either being called.
    if (malformedSha256) {
        const std::string reason = "the sha256 \"" + *malformedSha256 + "\" of \"" + guiName +
                                   "\" is not a hex SHA-256 digest";
        Logger::Log("Download: refusing " + directUrl + ": " + reason, Logger::ErrorLevel, true);
        return StepResult::Failure(Status::DownloadFailed, reason,
                                   "неверная контрольная сумма в конфигурации");
    }
    // Fetched ahead while the package before it installed, or now; a fetch
    // ahead that failed is this step's failure.
    StepResult result;
    std::filesystem::path stored;
    // An empty optional leads to the download below; a returned value is final, even when its path
    // is empty.
    if (std::optional<Prefetch::Fetched> ahead =
            Prefetch::Take(directUrl, installerName, sha256, progress)) {
        stored = std::move(ahead->path);
        result = std::move(ahead->result);
        // An empty path means failure, so 100 is not reported for it. The test must come before
        // stored is moved from.
        if (progress && !stored.empty())
            progress(100);
    } else {
        stored = DirectDownloader::DownloadFile(directUrl, installerName, progress, sha256, &result);
    }
    if (path)
        *path = std::move(stored);
    return result;
}

}  // namespace Kavrel::Core
