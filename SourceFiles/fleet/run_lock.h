#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace Kavrel::Fleet {

// One run at a time on a machine, window or fleet: an exclusive flock on a
// root-only file under /run, held until the object goes (or the process
// ends, however it ends). The file is 0600 and opened for writing, so no
// other account can open it, let alone hold it.
class RunLock {
public:
    static constexpr const char* kPath_ = "/run/orvant-installer.lock";
    // kPath_, unless a test put the lock elsewhere.
    static std::string Path();

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock without waiting. False when it cannot: why says so,
    // naming the process that holds it when the file tells.
    bool TryAcquire(const std::string& path, std::string* why);
    // As TryAcquire, but while another run holds the lock it tries again
    // every kPollInterval_ until wait has passed. waiting(elapsed) is called
    // before every retry; true from it ends the wait (a stop signal). A file
    // that cannot be used fails at once: waiting would not mend it.
    static constexpr std::chrono::milliseconds kPollInterval_{200};
    bool WaitAcquire(const std::string& path, std::chrono::milliseconds wait, std::string* why,
                     const std::function<bool(std::chrono::milliseconds)>& waiting = {});
    // After a failed TryAcquire or WaitAcquire: another run holds the lock
    // (else the file could not be used at all).
    bool Busy() const { return busy_; }
    // The holder's process id as the file tells, or 0.
    long HolderPid() const { return holder_; }
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    long holder_ = 0;
    bool busy_ = false;
};

}  // namespace Kavrel::Fleet
