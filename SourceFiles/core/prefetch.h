#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Kavrel::Core {

// Downloads that run ahead of the step that needs them: while one package
// installs, the next one's file arrives. A fetch is known by its address,
// file name and pinned digest, and belongs to the run that started it.
class Prefetch {
public:
    // Starts fetching url as fileName on a thread of its own, unless a fetch
    // of the same file is under way or waiting to be taken.
    static void Start(const void* owner, const std::string& url, const std::string& fileName,
                      const std::string& sha256);
    // The file a started fetch stored, once it has ended; nothing when none
    // was started or it failed (the caller then fetches it itself, so that
    // the step's own lines say why).
    static std::optional<std::filesystem::path> Take(const std::string& url,
                                                     const std::string& fileName,
                                                     const std::string& sha256);
    // Ends the owner's fetches nobody took: aborted, waited for, their files
    // removed.
    static void CancelAll(const void* owner);
};

}  // namespace Kavrel::Core
