#pragma once

#include <string>

#include <QProcessEnvironment>
#include <QString>

namespace Kavrel::Platform {

// Every program the platform layer runs. The crypto provider's tools sit at
// fixed paths; the distribution's tools are found in the fixed system
// directories and always started by their absolute path.
class Tools {
public:
    static constexpr const char* kCpconfig_ = "/opt/cprocsp/sbin/amd64/cpconfig";
    static constexpr const char* kCertmgr_ = "/opt/cprocsp/bin/amd64/certmgr";
    static constexpr const char* kRpm_ = "rpm";
    static constexpr const char* kDpkgQuery_ = "dpkg-query";
    static constexpr const char* kDpkg_ = "dpkg";
    static constexpr const char* kDpkgDeb_ = "dpkg-deb";
    static constexpr const char* kApt_ = "apt";
    static constexpr const char* kAptGet_ = "apt-get";
    static constexpr const char* kAptConfig_ = "apt-config";
    static constexpr const char* kYum_ = "yum";
    static constexpr const char* kPacman_ = "pacman";
    static constexpr const char* kMakepkg_ = "makepkg";
    static constexpr const char* kSudo_ = "sudo";
    static constexpr const char* kSystemctl_ = "systemctl";
    static constexpr const char* kMkdir_ = "mkdir";
    static constexpr const char* kChown_ = "chown";
    static constexpr const char* kTar_ = "tar";
    static constexpr const char* kUnzip_ = "unzip";
    static constexpr const char* kFind_ = "find";
    static constexpr const char* kEnv_ = "env";
    static constexpr const char* kUseradd_ = "useradd";
    static constexpr const char* kRm_ = "rm";
    static constexpr const char* kSnap_ = "snap";

    // This program, started again for work in another account's context.
    static constexpr const char* kSelf_ = "orvant-installer";

    // The program started for a tool: the tool itself, unless a test put a
    // stand-in in its place (Core::Limits). kSelf_ is this program's own file.
    static QString Program(const char* tool);
    // A tool's absolute path: itself when absolute, else the first
    // executable of that name in the fixed system directories.
    static std::string Resolve(const std::string& tool);
    // The environment every child gets (Privilege::ChildEnvironment).
    static QProcessEnvironment ChildEnvironment();
    // The same with the C locale, for tools whose output is parsed by its
    // English labels. LC_ALL too: it outranks LANG.
    static QProcessEnvironment CLocaleEnvironment();
};

}  // namespace Kavrel::Platform
