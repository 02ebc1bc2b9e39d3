#include "privilege/handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

namespace Kavrel::Privilege {

bool IsLocalDisplay(const std::string& display) {
    static const std::regex kLocal(":[0-9]{1,5}(\\.[0-9]{1,3})?");
    return std::regex_match(display, kLocal);
}

bool IsUserName(const std::string& user) {
    static const std::regex kUser("[A-Za-z_][A-Za-z0-9_.-]{0,31}");
    return std::regex_match(user, kUser);
}

bool IsAuthorityPath(const std::string& path) {
    // The program splits "XAUTHORITY=<path>" at every "=", and a line break
    // would forge a second line in logs; neither belongs in a path here.
    return !path.empty() && path.front() == '/' && path.size() < 4096 &&
           path.find_first_of("=\n\r") == std::string::npos &&
           path.find("/../") == std::string::npos;
}

int OpenAuthorityFile(const std::string& path, uid_t owner, AuthorityProblem* problem,
                      int* detail) {
    const auto fail = [problem, detail](AuthorityProblem what, int code) {
        if (problem)
            *problem = what;
        if (detail)
            *detail = code;
        return -1;
    };
    if (path.empty() || path.front() != '/')
        return fail(AuthorityProblem::Relative, 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP ? fail(AuthorityProblem::Link, ELOOP)
                              : fail(AuthorityProblem::Unopenable, errno);
    struct stat info {};
    AuthorityProblem found = AuthorityProblem::None;
    int code = 0;
    if (::fstat(fd, &info) != 0) {
        found = AuthorityProblem::Unopenable;
        code = errno;
    } else if (!S_ISREG(info.st_mode)) {
        found = AuthorityProblem::NotRegular;
    } else if (info.st_uid != owner) {
        found = AuthorityProblem::OtherOwner;
        code = int(info.st_uid);
    } else if (info.st_size > kMaxAuthorityBytes) {
        found = AuthorityProblem::TooLarge;
    }
    if (found != AuthorityProblem::None) {
        ::close(fd);
        return fail(found, code);
    }
    if (problem)
        *problem = AuthorityProblem::None;
    return fd;
}

}  // namespace Kavrel::Privilege
