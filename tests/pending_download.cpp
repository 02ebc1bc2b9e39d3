// TEMPORARY until the downloader lands: lets the tests link. Weak, so the
// real definition wins as soon as the library has one.
#include "core/direct_downloader.h"

namespace Kavrel::Core {

__attribute__((weak)) std::filesystem::path DirectDownloader::DownloadFile(
    const std::string&, const std::string&, const Progress&) {
    return {};
}

}  // namespace Kavrel::Core
