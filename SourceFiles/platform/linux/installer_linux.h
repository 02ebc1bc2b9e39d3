#pragma once

#include <filesystem>
#include <string>

#include <QString>
#include <QStringList>

#include "core/core.h"
#include "core/package.h"

namespace Kavrel::Platform {

// Carries out one installation with the distribution's tools. Runs as root;
// only the Arch package build runs as the starting user.
class Installer {
public:
    enum class PkgMgrType : int {
        Deb = 0,
        Rpm = 1,
        Arch = 2,
        Undetermined = 3,
    };

    // An entry of the package's "additionally" map: its key, and its value
    // when the package has one.
    struct Entry {
        const char* key = "";
        const std::string* value = nullptr;
    };

    void SetPkgMgrType(PkgMgrType type) { pkgMgrType_ = type; }
    PkgMgrType GetPkgMgrType() const { return pkgMgrType_; }

    Core::Status InstallFromRepo(Entry packages) const;
    Core::Status InstallFromRepoArch(Entry packages) const;
    Core::Status InstallWithPkgMgr(const std::filesystem::path& file, Core::InternalTag tag) const;
    Core::Status InstallWithPkgMgrArch(const std::filesystem::path& file) const;
    Core::Status InstallFromArchive(const std::filesystem::path& archive, Core::InternalTag tag,
                                    Entry install) const;
    Core::Status InstallForArch(const std::filesystem::path& archive, Entry install) const;

    bool Extract(const std::filesystem::path& archive) const;
    bool Extract(const std::filesystem::path& archive,
                 const std::filesystem::path& destination) const;
    bool ExecRightsToScript(const QString& path, const QString& mode) const;

    // "/home/<user>/.local/share/Kavrel/", where Arch packages are built.
    static std::filesystem::path BuildRoot(const std::string& user);

private:
    // The entry's items as arguments, or nothing (with an ERROR line) when the
    // package has no such entry.
    bool Items(Entry entry, QStringList& items) const;

    PkgMgrType pkgMgrType_ = PkgMgrType::Undetermined;
};

}  // namespace Kavrel::Platform
