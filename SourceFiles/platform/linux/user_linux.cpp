/*
 * Checks the starting user's name against the system's account database and logs the reason when
 * it yields nothing.
 */
#include "platform/linux/user_linux.h"

#include <pwd.h>
#include <sys/types.h>

#include <vector>

#include "core/global_holder.h"
#include "core/logger.h"

namespace Kavrel::Platform {

std::optional<std::string> StartedUserAccount(const std::string& prefix) {
    const std::string& user = Core::GlobalHolder::StartedUser();
    if (user.empty()) {
        Core::Logger::Log(prefix + "no starting user given", Core::Logger::ErrorLevel, true);
        return std::nullopt;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // For an unknown name getpwnam_r can return 0 and leave found null, so both are tested. A
    // failed lookup also counts as no account.
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        Core::Logger::Log(prefix + "starting user \"" + user + "\" is not an account on this machine",
                          Core::Logger::ErrorLevel, true);
        return std::nullopt;
    }
    return user;
}

}  // namespace Kavrel::Platform
