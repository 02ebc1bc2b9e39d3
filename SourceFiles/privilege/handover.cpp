/*
 * Checks what a desktop session may hand to the privileged program: display, user name, authority
 * path and scale settings, and opens the authority file. The string checks match the whole text
 * and keep no state. ScaleVariables passes each setting through IsScaleSetting before using it,
 * and its helpers rely on that to parse without checks of their own. OpenAuthorityFile examines
 * the descriptor it returns, not the path.
 */
#include "privilege/handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

namespace Kavrel::Privilege {

// ":0" and ":10.0" pass; "localhost:10.0" does not, since nothing may stand before the colon.
bool IsLocalDisplay(const std::string& display) {
    static const std::regex kLocal(":[0-9]{1,5}(\\.[0-9]{1,3})?");
    return std::regex_match(display, kLocal);
}

// At most 32 characters. The first cannot be "-", so a name is never mistaken for a command-line
// option.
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

namespace {

// "2", "1.5", "1.25": a factor from a half to four.
bool IsFactor(const std::string& text) {
    static const std::regex kFactor("[0-9](\\.[0-9]{1,2})?");
    if (!std::regex_match(text, kFactor))
        return false;
    // In hundredths, read by hand: std::stod follows the locale's decimal
    // point, and Qt sets the user's locale.
    int hundredths = (text[0] - '0') * 100;
    // "1.5" gives 100 + 50 = 150 and "1.25" gives 100 + 20 + 5 = 125. The pattern alone would let
    // "0.25" and "9" through; the range below stops them.
    if (text.size() > 2)
        hundredths += (text[2] - '0') * 10 + (text.size() > 3 ? text[3] - '0' : 0);
    return hundredths >= 50 && hundredths <= 400;
}

// "144": whole dots per inch, half to four times the 96 of 100 %.
bool IsDpi(const std::string& text) {
    // Two or three digits only, so std::stoi can neither throw nor overflow.
    static const std::regex kDpi("[0-9]{2,3}");
    if (!std::regex_match(text, kDpi))
        return false;
    const int value = std::stoi(text);
    return value >= 48 && value <= 384;
}

// Quarter steps: a factor like 1.146 would blur every picture.
std::string FactorOfDpi(const std::string& dpi) {
    // Adding 48, half of 96, rounds to the nearest quarter: 144 gives 624 / 96 = 6 quarters,
    // "1.5", and 110 gives 488 / 96 = 5, "1.25". dpi must have passed IsDpi, or std::stoi may
    // throw.
    const int quarters = (std::stoi(dpi) * 4 + 48) / 96;
    std::string factor = std::to_string(quarters / 4);
    if (quarters % 4)
        factor += quarters % 4 == 2 ? ".5" : quarters % 4 == 1 ? ".25" : ".75";
    return factor;
}

}  // namespace

std::vector<ScaleVariable> ScaleVariables(
    const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<ScaleVariable> variables;
    bool qtFactor = false;
    std::string gdkScale;
    std::string dpi;
    for (const auto& [name, value] : settings) {
        // Settings that fail the check are left out without a report. If GDK_SCALE or Xft.dpi
        // comes twice, the later valid value is used.
        if (!IsScaleSetting(name, value))
            continue;
        if (name == "GDK_SCALE") {
            gdkScale = value;
        } else if (name == kXftDpi) {
            dpi = value;
        } else {
            // QT_AUTO_SCREEN_SCALE_FACTOR is a switch, not a factor: given alone, it still lets
            // GDK_SCALE or Xft.dpi supply one.
            qtFactor = qtFactor || name != "QT_AUTO_SCREEN_SCALE_FACTOR";
            variables.push_back({name, value, ""});
        }
    }
    // Qt multiplies QT_SCALE_FACTOR by the per-screen factors, so deriving one beside them would
    // scale the window twice.
    if (qtFactor)
        return variables;
    if (!gdkScale.empty())
        variables.push_back({"QT_SCALE_FACTOR", gdkScale, "GDK_SCALE"});
    else if (!dpi.empty())
        variables.push_back(
            {"QT_SCALE_FACTOR", FactorOfDpi(dpi), std::string(kXftDpi) + "=" + dpi});
    return variables;
}

bool IsScaleSetting(const std::string& name, const std::string& value) {
    if (name == "QT_SCALE_FACTOR")
        return IsFactor(value);
    if (name == "QT_AUTO_SCREEN_SCALE_FACTOR")
        return value == "0" || value == "1";
    if (name == "GDK_SCALE")
        return value.size() == 1 && value[0] >= '1' && value[0] <= '4';
    if (name == kXftDpi)
        return IsDpi(value);
    if (name == "QT_SCREEN_SCALE_FACTORS") {
        // One factor per screen, in screen order; named screens would need
        // "=", which the command line keeps for its own.
        std::size_t from = 0;
        int count = 0;
        // "1;1.5" counts two factors. An empty piece fails IsFactor, so "1;;2" is refused, while a
        // closing ";" simply ends the loop. An empty value never enters it and fails on the count;
        // a ninth factor fails too.
        while (from < value.size()) {
            const std::size_t end = value.find(';', from);
            const std::string factor =
                value.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!IsFactor(factor) || ++count > 8)
                return false;
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
        return count > 0;
    }
    return false;
}

// On success the caller owns the descriptor and must close it. problem and detail may be null;
// detail is written only on failure.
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
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. O_NOFOLLOW guards the last path component, where
    // a link fails with ELOOP.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP ? fail(AuthorityProblem::Link, ELOOP)
                              : fail(AuthorityProblem::Unopenable, errno);
    struct stat info {};
    AuthorityProblem found = AuthorityProblem::None;
    int code = 0;
    // Asks the open descriptor: a second look at the path could find another file put there
    // meanwhile.
    if (::fstat(fd, &info) != 0) {
        found = AuthorityProblem::Unopenable;
        // Saved at once, since close() below may change errno.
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
