#pragma once

#include <memory>

#include "core/direct_downloader.h"

class QNetworkAccessManager;

namespace Kavrel::Network {

// One transfer with Qt Network, waited for in a local event loop on the
// calling thread. Lives for one DownloadFile call. A transfer fails when
// Core::Limits' download inactivity passes without a progress notification.
class DirectDownloader final : public Core::DirectDownloader {
public:
    DirectDownloader();
    ~DirectDownloader() override;

    Core::StepResult Download(const std::string& url, const std::filesystem::path& target,
                          const Progress& progress,
                          const std::string& expectedSha256) const override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace Kavrel::Network
