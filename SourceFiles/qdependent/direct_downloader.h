#pragma once

#include <memory>

#include "core/direct_downloader.h"

class QNetworkAccessManager;

namespace Kavrel::QDependent {

// One transfer with Qt Network, waited for in a local event loop on the
// calling thread. Lives for one DownloadFile call.
class DirectDownloader final : public Core::DirectDownloader {
public:
    // A transfer fails when this long passes without a progress notification.
    static int& InactivityMsecs();

    DirectDownloader();
    ~DirectDownloader() override;

    Core::Status Download(const std::string& url, const std::filesystem::path& target,
                          const Progress& progress,
                          const std::string& expectedSha256) const override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace Kavrel::QDependent
