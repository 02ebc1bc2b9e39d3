/*
 * Keeps the process-wide state in one object and hands out references into it, so an assignment
 * through an accessor changes what later callers read. The stop flag is atomic because downloads
 * poll it on their own threads while another thread may set it.
 */
#include "core/global_holder.h"

namespace Kavrel::Core {

GlobalHolder& GlobalHolder::Instance() {
    // Built on the first call; the language makes that initialisation thread-safe, but not later
    // access to the plain members.
    static GlobalHolder holder;
    return holder;
}

bool& GlobalHolder::AdminRigths() { return Instance().adminRights_; }
std::string& GlobalHolder::Guid() { return Instance().guid_; }
std::string& GlobalHolder::Fingerprint() { return Instance().fingerprint_; }
std::filesystem::path& GlobalHolder::DataDir() { return Instance().dataDir_; }
std::filesystem::path& GlobalHolder::DownloadDir() { return Instance().downloadDir_; }
Worker& GlobalHolder::GetWorker() { return Instance().worker_; }
std::string& GlobalHolder::CfgJsonUrl() { return Instance().cfgJsonUrl_; }
std::string& GlobalHolder::CfgPublicKey() { return Instance().cfgPublicKey_; }
std::string& GlobalHolder::LogsSendingUrl() { return Instance().logsSendingUrl_; }
std::string& GlobalHolder::StartedUser() { return Instance().startedUser_; }
std::shared_ptr<WebBrowser>& GlobalHolder::ChosenWebBrowser() { return Instance().chosenWebBrowser_; }
InstallKitType& GlobalHolder::ChosenInstallKit() { return Instance().chosenInstallKit_; }
std::atomic<bool>& GlobalHolder::StopRequested() { return Instance().stopRequested_; }

}  // namespace Kavrel::Core
