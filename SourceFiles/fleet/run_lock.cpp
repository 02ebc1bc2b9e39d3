#include "fleet/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/limits.h"

namespace Kavrel::Fleet {

RunLock::~RunLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string RunLock::Path() {
    const std::string path = Core::Limits::Current().runLockPath;
    return path.empty() ? kPath_ : path;
}

namespace {

// The lock file, opened for writing; one that others may open (left 0644 by
// an older version) is replaced, because an account that opened it once can
// hold a lock on it for ever.
int OpenLockFile(const std::string& path, std::string* why) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *why = "cannot open the lock file " + path + ": " + std::strerror(errno);
            return -1;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 07777) == 0600)
            return fd;
        ::close(fd);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            *why = "cannot replace the lock file " + path + ", which others may open: " +
                   std::strerror(errno);
            return -1;
        }
    }
    *why = "the lock file " + path + " keeps being replaced";
    return -1;
}

}  // namespace

bool RunLock::TryAcquire(const std::string& path, std::string* why) {
    holder_ = 0;
    busy_ = false;
    const int fd = OpenLockFile(path, why);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char holder[32] = {};
        const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
        ::close(fd);
        if (error != EWOULDBLOCK) {
            *why = "cannot lock " + path + ": " + std::strerror(error);
            return false;
        }
        std::string pid = got > 0 ? std::string(holder, std::size_t(got)) : std::string();
        pid.erase(pid.find_last_not_of(" \n") + 1);
        holder_ = std::strtol(pid.c_str(), nullptr, 10);
        busy_ = true;
        *why = "another orvant-installer run" + (pid.empty() ? "" : " (process " + pid + ")") +
               " holds " + path;
        return false;
    }
    // Who holds it, for the message of the run that finds it taken.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, pid.data(), pid.size(), 0);
    fd_ = fd;
    return true;
}

bool RunLock::WaitAcquire(const std::string& path, std::chrono::milliseconds wait,
                          std::string* why,
                          const std::function<bool(std::chrono::milliseconds)>& waiting) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // flock has no timed wait; polling a non-blocking one keeps the wait
    // bounded and lets a stop signal end it between attempts.
    while (!TryAcquire(path, why)) {
        if (!busy_)
            return false;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (elapsed >= wait)
            return false;
        if (waiting && waiting(elapsed))
            return false;
        std::this_thread::sleep_for(std::min(kPollInterval_, wait - elapsed));
    }
    return true;
}

}  // namespace Kavrel::Fleet
