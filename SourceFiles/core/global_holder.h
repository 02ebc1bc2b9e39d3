#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/configuration.h"
#include "core/web_browser.h"
#include "core/worker.h"

namespace Kavrel::Core {

// Process-wide state. Start-up slots are written on the GUI thread before any
// task reads them, so the holder needs no lock of its own.
class GlobalHolder {
public:
    static bool& AdminRigths();
    static std::string& Guid();
    static std::string& Fingerprint();
    static std::filesystem::path& DataDir();
    static std::filesystem::path& DownloadDir();
    static Worker& GetWorker();
    static std::string& CfgJsonUrl();
    // Base64 Ed25519 key the configuration document is checked against; empty: none.
    static std::string& CfgPublicKey();
    static std::string& LogsSendingUrl();
    static std::string& StartedUser();
    static std::shared_ptr<WebBrowser>& ChosenWebBrowser();
    static InstallKitType& ChosenInstallKit();
    // Set when the user stopped the run: downloads under way end at once.
    static std::atomic<bool>& StopRequested();

private:
    GlobalHolder() = default;
    static GlobalHolder& Instance();

    bool adminRights_ = false;
    std::string guid_;
    std::string fingerprint_;
    std::filesystem::path dataDir_;
    std::filesystem::path downloadDir_;
    std::atomic<bool> stopRequested_{false};
    Worker worker_;
    std::string cfgJsonUrl_;
    std::string cfgPublicKey_;
    std::string logsSendingUrl_;
    std::string startedUser_;
    std::shared_ptr<WebBrowser> chosenWebBrowser_;
    InstallKitType chosenInstallKit_ = InstallKitType::CryptoPro;
};

}  // namespace Kavrel::Core
