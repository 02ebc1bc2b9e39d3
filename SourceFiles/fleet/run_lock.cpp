#include "fleet/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Kavrel::Fleet {

RunLock::~RunLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RunLock::TryAcquire(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return false;
    }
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

}  // namespace Kavrel::Fleet
