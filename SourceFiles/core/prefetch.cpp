#include "core/prefetch.h"

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/direct_downloader.h"

namespace Kavrel::Core {
namespace {

using Key = std::tuple<std::string, std::string, std::string>;

struct Fetch {
    const void* owner = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::future<Prefetch::Fetched> result;
};

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::map<Key, Fetch>& Fetches() {
    static std::map<Key, Fetch> fetches;
    return fetches;
}

}  // namespace

void Prefetch::Start(const void* owner, const std::string& url, const std::string& fileName,
                     const std::string& sha256) {
    std::lock_guard<std::mutex> hold(Lock());
    const Key key{url, fileName, sha256};
    if (Fetches().count(key) != 0)
        return;
    Fetch fetch;
    fetch.owner = owner;
    fetch.cancel = std::make_shared<std::atomic<bool>>(false);
    fetch.result = std::async(std::launch::async, [cancel = fetch.cancel, url, fileName, sha256] {
        DirectDownloader::CancelOnThisThread(cancel.get());
        Fetched fetched;
        fetched.path = DirectDownloader::DownloadFile(url, fileName, {}, sha256, &fetched.result);
        DirectDownloader::CancelOnThisThread(nullptr);
        return fetched;
    });
    Fetches().emplace(key, std::move(fetch));
}

std::optional<Prefetch::Fetched> Prefetch::Take(const std::string& url,
                                                const std::string& fileName,
                                                const std::string& sha256) {
    std::future<Fetched> result;
    {
        std::lock_guard<std::mutex> hold(Lock());
        const auto found = Fetches().find(Key{url, fileName, sha256});
        if (found == Fetches().end())
            return std::nullopt;
        result = std::move(found->second.result);
        Fetches().erase(found);
    }
    return result.get();
}

void Prefetch::CancelAll(const void* owner) {
    std::vector<Fetch> mine;
    {
        std::lock_guard<std::mutex> hold(Lock());
        for (auto it = Fetches().begin(); it != Fetches().end();) {
            if (it->second.owner == owner) {
                mine.push_back(std::move(it->second));
                it = Fetches().erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Fetch& fetch : mine)
        fetch.cancel->store(true);
    for (Fetch& fetch : mine) {
        const std::filesystem::path stored = fetch.result.get().path;
        std::error_code ignored;
        if (!stored.empty())
            std::filesystem::remove(stored, ignored);
    }
}

}  // namespace Kavrel::Core
