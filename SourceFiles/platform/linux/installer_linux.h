#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

#include <QString>
#include <QStringList>

#include "core/core.h"
#include "core/package.h"
#include "core/step_result.h"

namespace Kavrel::Platform {

// One relation of a .deb's Depends or Pre-Depends: a package, the
// architecture it is asked for, and the version it must have when the
// relation names one.
struct DebRelation {
    std::string name;
    std::string arch;  // "": the depending package's own; "any"; or an architecture
    std::string op;    // "<<", "<=", "=", ">=", ">>"; empty: any version
    std::string version;
};
// Each group is satisfied by any one of its alternatives.
using DebDependencies = std::vector<std::vector<DebRelation>>;
// The groups of "dpkg-deb -f FILE Depends Pre-Depends" output; nothing when
// it cannot be read, or holds what a .deb's control file may not
// (architecture restrictions "[...]", build profiles "<...>"): then nothing
// is assumed to be installed.
std::optional<DebDependencies> ParseDebDependencies(const QByteArray& fields);

// One fully installed instance of a package, as dpkg-query lists it.
struct DebInstance {
    std::string arch;       // "amd64", "i386", "all"
    std::string multiArch;  // "same", "foreign", "allowed" or "no"/""
    std::string version;
};
// Fully installed instances by package name.
using DebInstalled = std::map<std::string, std::vector<DebInstance>>;
// The lines "Package\tArchitecture\tMulti-Arch\tStatus\tVersion" of
// kDebInstalledFormat; a package in any state but "install ok installed"
// is left out, as dpkg -i would not count it.
DebInstalled ParseDebInstalled(const QByteArray& query);
inline constexpr const char* kDebInstalledFormat =
    "${Package}\t${Architecture}\t${Multi-Arch}\t${Status}\t${Version}\n";

// Whether installed meets every group as dpkg -i judges it, for a package
// of architecture packageArch on a machine whose own is nativeArch;
// accepts(installed version, op, version) answers the version relations.
// The first group that is not met is named in unmet.
using DebVersionAccepts =
    std::function<bool(const std::string&, const std::string&, const std::string&)>;
bool DebDependenciesMet(const DebDependencies& groups, const DebInstalled& installed,
                        const std::string& packageArch, const std::string& nativeArch,
                        const DebVersionAccepts& accepts, std::string* unmet = nullptr);
// dpkg --compare-versions.
bool DpkgVersionAccepts(const std::string& installed, const std::string& op,
                        const std::string& version);

// Whether every dependency of the .deb file is fully installed in a version
// and architecture it accepts, asked of dpkg; false when anything cannot be
// told, with the reason in why.
bool DebDependenciesInstalled(const std::filesystem::path& file, std::string* why = nullptr);

struct ProcessResult;

// Carries out one installation with the distribution's tools. Runs as root;
// only the Arch package build runs, as an unprivileged account of its own.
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

    // The account Arch packages are built as: no login, no home, nobody
    // else's files.
    static constexpr const char* kBuildAccount_ = "orvant-build";
    // What an item of "packages" or "install" may look like: a package name
    // (with an optional version, architecture or epoch) or a plain word; it
    // never begins with "-", so no item reaches a tool as an option.
    static constexpr const char* kItemPattern_ = "[A-Za-z0-9][A-Za-z0-9._+:=~@-]{0,199}";

    void SetPkgMgrType(PkgMgrType type) { pkgMgrType_ = type; }
    PkgMgrType GetPkgMgrType() const { return pkgMgrType_; }

    Core::Status InstallFromRepo(Entry packages) const;
    Core::Status InstallFromRepoArch(Entry packages) const;
    Core::Status InstallWithPkgMgr(const std::filesystem::path& file, Core::InternalTag tag) const;
    Core::Status InstallWithPkgMgrArch(const std::filesystem::path& file) const;
    Core::Status InstallFromArchive(const std::filesystem::path& archive, Core::InternalTag tag,
                                    Entry install) const;
    Core::Status InstallForArch(const std::filesystem::path& archive, Entry install) const;

    // Unpacks the archive into dir, a fresh directory: a .tgz as it is, a
    // .zip into a folder named after the archive.
    bool Extract(const std::filesystem::path& archive, const std::filesystem::path& dir) const;
    bool Unzip(const std::filesystem::path& archive,
               const std::filesystem::path& destination) const;
    // dir/member made executable by its owner, through a descriptor, when it
    // is a regular file reached from dir (the fresh extraction directory)
    // without a link at any level; false with an ERROR line naming the
    // member of the archive otherwise.
    bool ExecRightsToScript(const std::filesystem::path& archive, const std::filesystem::path& dir,
                            const std::filesystem::path& member) const;

    static bool IsPlainItem(const QString& item);

    // A package tool's failed run as a step's result: the log's line as the
    // reason; for the window, the tool (program, else the label's first
    // word), how it ended and its own last lines.
    static Core::StepResult FailureOf(const ProcessResult& run, const std::string& label,
                                      const char* failed = "failed", const char* program = nullptr);

    // Why the last step that failed did: its log line as a reason, with
    // the tool's own words.
    const Core::StepResult& LastFailure() const { return lastFailure_; }

private:
    // The entry's items as arguments, or nothing (with an ERROR line) when the
    // package has no such entry or an item is not a plain word.
    bool Items(Entry entry, QStringList& items) const;
    // The file's own log line; an ERROR line is also the step's reason,
    // with ru as the window's words for it.
    void Log(const std::string& text, int level, const std::string& ru = {}) const;
    // Whether the run failed; its failure line is logged and kept when it
    // did, with the tool's exit and own last lines for the window. program
    // names the tool there; by default the label's first word.
    bool Failed(const ProcessResult& run, const std::string& label,
                const char* failed = "failed", const char* program = nullptr) const;

    PkgMgrType pkgMgrType_ = PkgMgrType::Undetermined;
    mutable Core::StepResult lastFailure_;
};

}  // namespace Kavrel::Platform
