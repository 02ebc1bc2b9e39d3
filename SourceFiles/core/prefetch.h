#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/step_result.h"

namespace Kavrel::Core {

// Downloads that run ahead of the step that needs them: while one package
// installs, the next one's file arrives. A fetch is known by its address,
// file name and pinned digest, and belongs to the run that started it.
class Prefetch {
public:
    // Starts fetching url as fileName on a thread of its own, unless a fetch
    // of the same file is under way or waiting to be taken, or the user has
    // stopped the run.
    static void Start(const void* owner, const std::string& url, const std::string& fileName,
                      const std::string& sha256);
    // What a started fetch came to, once it has ended: the stored file, or
    // an empty path and why; nothing when none was started. While it waits,
    // progress hears how the fetch goes on, as the downloader reports it.
    struct Fetched {
        std::filesystem::path path;
        StepResult result;
    };
    static std::optional<Fetched> Take(const std::string& url, const std::string& fileName,
                                       const std::string& sha256,
                                       const std::function<void(int)>& progress = {});
    // Ends the owner's fetches nobody took: aborted, waited for, their files
    // removed.
    static void CancelAll(const void* owner);
};

}  // namespace Kavrel::Core
