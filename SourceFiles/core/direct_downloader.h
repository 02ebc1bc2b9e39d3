#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/core.h"
#include "core/step_result.h"

namespace Kavrel::Core {

// The one way a file is fetched: blocking, on the calling (worker) thread.
class DirectDownloader {
public:
    // 0 to 100: the percentage of a body whose size is known; below zero,
    // for a body of unknown size, what has arrived (UnknownSize/BytesOf).
    using Progress = std::function<void(int)>;
    static constexpr int UnknownSize(long long bytes) {
        return int(-1 - std::min<long long>(bytes / 1024, 0x7ffffffe));
    }
    static constexpr long long BytesOf(int progress) {
        return progress < 0 ? (-1LL - progress) * 1024 : 0;
    }

    static std::unique_ptr<DirectDownloader> Create();
    // Stores the body under fileName in the download directory; returns the
    // stored path, or an empty path on any failure, with what it came to in
    // result when given. After a stop (Cancelled) nothing is asked of the
    // network. With expectedSha256 (lower-case hex), a body of
    // another digest never takes that name.
    static std::filesystem::path DownloadFile(const std::string& url, const std::string& fileName,
                                              const Progress& progress,
                                              const std::string& expectedSha256 = {},
                                              StepResult* result = nullptr);

    // A flag that, once set, ends this thread's transfers as the user's stop
    // does; nullptr: none.
    static void CancelOnThisThread(const std::atomic<bool>* flag);
    // Whether this thread's transfer is to end now.
    static bool Cancelled();

    virtual ~DirectDownloader() = default;
    virtual StepResult Download(const std::string& url, const std::filesystem::path& target,
                            const Progress& progress, const std::string& expectedSha256) const = 0;
};

}  // namespace Kavrel::Core
