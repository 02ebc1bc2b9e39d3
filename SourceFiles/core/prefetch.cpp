/*
 * Runs downloads on threads of their own and keeps each in a shared table until somebody claims
 * it. Start puts an entry in, and either Take or CancelAll moves it out, so each future is read
 * once. One mutex guards the table; the waiting happens after it is released, so a slow download
 * does not block other callers.
 */
#include "core/prefetch.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/direct_downloader.h"
#include "core/global_holder.h"

namespace Kavrel::Core {
namespace {

using Key = std::tuple<std::string, std::string, std::string>;

// The last progress the fetch reported; kNone until the first.
constexpr int kNone = std::numeric_limits<int>::min();

struct Fetch {
    const void* owner = nullptr;
    // Shared with the download thread, which keeps its own reference, so the flag outlives the
    // table entry.
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<int>> progress;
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
    // The digest is part of the key: the same file asked for with another digest is a separate
    // fetch.
    const Key key{url, fileName, sha256};
    // After «Да» nothing new goes out.
    if (Fetches().count(key) != 0 || GlobalHolder::StopRequested().load())
        return;
    Fetch fetch;
    fetch.owner = owner;
    fetch.cancel = std::make_shared<std::atomic<bool>>(false);
    fetch.progress = std::make_shared<std::atomic<int>>(kNone);
    fetch.result = std::async(std::launch::async, [cancel = fetch.cancel,
                                                   progress = fetch.progress, url, fileName,
                                                   sha256] {
        // The downloader gets a raw pointer; the lambda's own share of the flag keeps it alive
        // until it is unset below.
        DirectDownloader::CancelOnThisThread(cancel.get());
        Fetched fetched;
        fetched.path = DirectDownloader::DownloadFile(
            url, fileName, [progress](int value) { progress->store(value); }, sha256,
            &fetched.result);
        DirectDownloader::CancelOnThisThread(nullptr);
        return fetched;
    });
    Fetches().emplace(key, std::move(fetch));
}

std::optional<Prefetch::Fetched> Prefetch::Take(const std::string& url,
                                                const std::string& fileName,
                                                const std::string& sha256,
                                                const std::function<void(int)>& progress) {
    std::future<Fetched> result;
    std::shared_ptr<std::atomic<int>> reported;
    {
        std::lock_guard<std::mutex> hold(Lock());
        const auto found = Fetches().find(Key{url, fileName, sha256});
        if (found == Fetches().end())
            return std::nullopt;
        // Once out of the table the fetch is beyond CancelAll's reach.
        result = std::move(found->second.result);
        reported = found->second.progress;
        Fetches().erase(found);
    }
    // The step's row moves with the fetch it waits for.
    int last = kNone;
    while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        const int now = reported->load();
        // Called on the thread that called Take, at most once per 200 ms poll: readings 40, 40, 55
        // give progress(40) and progress(55), and 100 is never passed on.
        if (progress && now != kNone && now != last && now < 100)
            progress(now);
        last = now;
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
    // Every flag is raised before the first wait, so the downloads wind down side by side rather
    // than one after another.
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
