#pragma once

#include <string>

namespace Kavrel::Fleet {

// One run at a time on a machine: an exclusive flock on a file under /run,
// held until the object goes (or the process ends, however it ends).
class RunLock {
public:
    static constexpr const char* kPath_ = "/run/orvant-installer.lock";

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock without waiting. False when it cannot: why says so,
    // naming the process that holds it when the file tells.
    bool TryAcquire(const std::string& path, std::string* why);

private:
    int fd_ = -1;
};

}  // namespace Kavrel::Fleet
