#include "core/direct_downloader.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/global_holder.h"
#include "core/logger.h"

namespace Kavrel::Core {
namespace {

// Installers, archives and root certificates are installed as root, so the
// transport must be authenticated.
bool IsHttps(const std::string& url) {
    static const std::string kScheme = "https://";
    return url.size() > kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// The name comes from the configuration document or an address: it must
// name a file inside the download directory, not a path out of it.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

thread_local const std::atomic<bool>* threadCancel = nullptr;

}  // namespace

void DirectDownloader::CancelOnThisThread(const std::atomic<bool>* flag) {
    threadCancel = flag;
}

bool DirectDownloader::Cancelled() {
    return GlobalHolder::StopRequested().load() || (threadCancel && threadCancel->load());
}

std::filesystem::path DirectDownloader::DownloadFile(const std::string& url,
                                                     const std::string& fileName,
                                                     const Progress& progress,
                                                     const std::string& expectedSha256,
                                                     StepResult* result) {
    const std::filesystem::path target = GlobalHolder::DownloadDir() / fileName;
    const std::string step = "DownloadFile " + url + " " + target.string();
    Logger::Log(step, Logger::Start, true);

    StepResult own;
    StepResult& outcome = result ? *result : own;
    outcome = StepResult::Failure(Status::DownloadFailed, {});
    if (!IsPlainFileName(fileName)) {
        outcome.reason = "not a plain file name: " + fileName;
        outcome.reasonRu = "неверное имя файла в конфигурации";
        Logger::FuncFailed("DownloadFile", outcome.reason.c_str());
        Logger::Log(step, Logger::Failed, true);
        return {};
    }
    if (Cancelled()) {
        // A step that begins after the stop fetches nothing.
        outcome.reason = GlobalHolder::StopRequested().load() ? "stopped by the user"
                                                              : "no longer needed";
        outcome.reasonRu = "загрузка остановлена";
        Logger::FuncFailed("DownloadFile", (outcome.reason + ": not started").c_str());
    } else if (!IsHttps(url)) {
        outcome.reason = "not an https address: " + url;
        outcome.reasonRu = "адрес в конфигурации не защищён (не https)";
        Logger::FuncFailed("DownloadFile", outcome.reason.c_str());
    } else if (std::unique_ptr<DirectDownloader> downloader = Create()) {
        outcome = downloader->Download(url, target, progress, expectedSha256);
    } else {
        outcome.reason = "cannot create a downloader";
        outcome.reasonRu = "внутренняя ошибка загрузки";
        Logger::FuncFailed("DownloadFile", outcome.reason.c_str());
    }

    if (outcome.status != Status::Ok) {
        // A failed download leaves no earlier file of that name behind for a
        // later step to mistake for this one.
        std::error_code ignored;
        if (!std::filesystem::is_directory(target, ignored))
            std::filesystem::remove(target, ignored);
        Logger::Log(step, Logger::Failed, true);
        return {};
    }
    Logger::Log(step, Logger::Successful, true);
    return target;
}

}  // namespace Kavrel::Core
