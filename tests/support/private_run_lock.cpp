// Every test suite takes the machine-wide run lock at a file of its own: two
// suites that configure in parallel must not find each other's lock, and
// none may hold the lock a real run on this machine uses.
#include <unistd.h>

#include <string>

#include "support/scoped_limits.h"

namespace {

struct PrivateRunLock {
    PrivateRunLock() : path("/tmp/kavrel-test-" + std::to_string(::getpid()) + ".lock") {
        limits.RunLockAt(path);
    }
    ~PrivateRunLock() { ::unlink(path.c_str()); }

    const std::string path;
    TestSupport::ScopedLimits limits;
};

const PrivateRunLock kPrivateRunLock;

}  // namespace
