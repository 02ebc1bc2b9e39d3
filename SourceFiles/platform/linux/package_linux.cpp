/*
 * Finds out whether a configured package is installed on Linux and in which version, installs it,
 * and registers its trusted sites. Detection and version questions are put to a package snapshot:
 * the current one if there is one, otherwise a fresh one that is first told the names to expect.
 * Installation picks a route from the package manager, the internal tag and the installer file,
 * downloads only where that route takes a file, and turns the installer's status into a step
 * result. The trusted-site functions read the plug-in's list, compare, merge and then write, in
 * that order, because the write is handed the full list.
 */
#include "platform/linux/package_linux.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <filesystem>

#include <QStringList>

#include "core/json_values.h"
#include "core/logger.h"
#include "core/text.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"

namespace Kavrel::Core {

// Core code gets its packages through this factory, so the object behind the pointer is the Linux
// class; WantedTrustedSites relies on that when it casts a core package back.
std::unique_ptr<Package> Package::Create() {
    return std::make_unique<Platform::Package>();
}

}  // namespace Kavrel::Core

namespace Kavrel::Platform {
namespace {

using Core::Logger;
using Core::Status;
using namespace Core::JsonValues;
using PkgMgrType = Installer::PkgMgrType;

constexpr const char* kDetection = "Detection: ";
constexpr const char* kVersionCheck = "VersionCheck: ";
constexpr const char* kInstalling = "Installing: ";

void Log(const std::string& text, Logger::Level level) {
    Logger::Log(text, level, true);
}

// Reads one dotted part of a version as a decimal number. The whole trimmed text must be digits:
// "12" gives 12, while "", "12a" and a number too big for 64 bits give 0, the value VersionReaches
// also uses for a missing part.
std::uint64_t Component(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    std::uint64_t value = 0;
    const char* end = trimmed.constData() + trimmed.size();
    const auto [stop, error] = std::from_chars(trimmed.constData(), end, value, 10);
    if (trimmed.isEmpty() || error != std::errc() || stop != end)
        return 0;
    return value;
}

// The package manager the configuration names, or the installer file's
// suffix implies; what checkPackageManager logs aside.
PkgMgrType QuietPkgMgr(const Core::Package::Additionally& additionally,
                       const std::string& installerName) {
    // A packageManager entry settles the matter even when its value is unknown: the result is then
    // Undetermined, with no fallback to the suffix.
    const auto found = additionally.find("packageManager");
    if (found != additionally.end()) {
        if (found->second == "rpm")
            return PkgMgrType::Rpm;
        if (found->second == "deb")
            return PkgMgrType::Deb;
        if (found->second == "arch")
            return PkgMgrType::Arch;
        return PkgMgrType::Undetermined;
    }
    // Only the text after the last dot counts, compared case-sensitively: "tool-1.2.deb" gives
    // "deb". Arch is not inferred from a suffix, so it has to be named in the configuration.
    const auto dot = installerName.rfind('.');
    const std::string suffix =
        dot == std::string::npos ? installerName : installerName.substr(dot + 1);
    if (suffix == "rpm")
        return PkgMgrType::Rpm;
    if (suffix == "deb")
        return PkgMgrType::Deb;
    return PkgMgrType::Undetermined;
}

// The word checkPackageManager logs for a named package manager.
const char* KindWord(PkgMgrType type) {
    switch (type) {
    case PkgMgrType::Rpm: return "RPM";
    case PkgMgrType::Deb: return "DEB";
    case PkgMgrType::Arch: return "ARCH";
    case PkgMgrType::Undetermined: break;
    }
    // Undetermined has no word; checkPackageManager tests for it before building a line from this
    // result.
    return "";
}

// The run's snapshot, or one of this package's names for this question alone.
template <class Question>
auto Asked(const Package& package, Question question) {
    // With a current snapshot the question goes straight to it, so checkMinimumRequiredVersion,
    // called from IsInstalledIn, can share the answers already gathered instead of starting over.
    if (PackageSnapshot* snapshot = PackageSnapshot::Current())
        return question(*snapshot);
    PackageSnapshot own;
    package.NameIn(own);
    // Declared after own and therefore destroyed before it, so the guard does not outlive the
    // snapshot it was given. The names are registered by NameIn before the question runs.
    const PackageSnapshot::Use use(own);
    return question(own);
}

// Not installed is an ordinary answer, not worth a line; removed packages
// keep a version with their configuration files.
std::optional<std::string> FullyInstalledVersion(PackageSnapshot& snapshot, PkgMgrType type,
                                                 const std::string& name) {
    // A name that is not a plain item is reported as not installed without being asked for at all.
    if (!Installer::IsPlainItem(QString::fromStdString(name)))
        return std::nullopt;
    // All three conditions must hold for the same listed entry: the exact name, the fully
    // installed state and a version that is not empty. An entry without a version therefore counts
    // as no answer.
    for (const ListedPackage& listed : snapshot.Ask(type, name).packages)
        if (listed.name == name && listed.FullyInstalled() && !listed.version.empty())
            return listed.version;
    return std::nullopt;
}

}  // namespace

// Takes the value of the first "Version" line. The label is trimmed, so padding before the colon
// does not matter, and the cut is at the first colon only, which keeps an epoch: "Version   :
// 1:2.3-4" gives "1:2.3-4".
std::optional<std::string> VersionFromQuery(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "Version")
            continue;
        return line.mid(colon + 1).trimmed().toStdString();
    }
    return std::nullopt;
}

// Compares dotted parts as numbers from left to right, and the first difference decides. Installed
// "1:5.0.12-3" against minimum "5.0.9" loses its epoch, finds 5 = 5 and 0 = 0, then 12 > 9, so it
// reaches the minimum; compared as text, "12" would sort before "9".
bool VersionReaches(const std::string& installed, const std::string& minimum) {
    QByteArray version = QByteArray::fromStdString(installed);
    const int epoch = version.indexOf(':');
    if (epoch >= 0)
        version = version.mid(epoch + 1);
    const QList<QByteArray> have = version.split('.');
    const QList<QByteArray> need = QByteArray::fromStdString(minimum).split('.');
    // Runs to the longer of the two lists, with missing parts as 0, so "5.0" and "5.0.0" are equal
    // while "5.0" does not reach "5.0.1".
    for (int i = 0; i < std::max(have.size(), need.size()); ++i) {
        std::uint64_t mine = 0;
        if (i < have.size()) {
            QByteArray component = have[i];
            const int dash = component.indexOf('-');
            // Drops the package release from a part such as "12-3". Without the cut, Component
            // would reject the text and return 0 instead of 12.
            if (dash >= 0)
                component.truncate(dash);
            mine = Component(component);
        }
        const std::uint64_t wanted = i < need.size() ? Component(need[i]) : 0;
        if (mine != wanted)
            return mine > wanted;
    }
    // No part differed, and a version equal to the minimum is enough.
    return true;
}

// A missing key gives an empty list, so callers can loop over the result without testing for the
// entry first. The key must not be null; the assertion checks this only in builds that keep
// assertions.
std::vector<std::string> Package::GetStrings(const char* key) const {
    assert(key);
    const auto found = additionally.find(key);
    return found == additionally.end() ? std::vector<std::string>()
                                       : Core::Split(found->second, ' ');
}

std::string Package::LogName() const {
    std::string name = DisplayName();
    if (name.empty()) {
        // A sub-package of "packageFiles" has no name of its own.
        const auto packages = additionally.find("packages");
        name = packages != additionally.end() ? packages->second : installerName;
    }
    return name;
}

// The returned entry owns nothing: its value points into additionally and its key is the caller's
// pointer. Use it only while this package lives and that map entry stays in place. A null value
// means the key is absent.
Installer::Entry Package::EntryOf(const char* key) const {
    const auto found = additionally.find(key);
    return {key, found == additionally.end() ? nullptr : &found->second};
}

PkgMgrType Package::DocumentPkgMgr() const {
    return QuietPkgMgr(additionally, installerName);
}

// Returns what QuietPkgMgr finds and logs two of the four outcomes: a manager that is named and
// known, and none named with no telling suffix. A type taken from the suffix and an unknown named
// value both pass without a line here.
PkgMgrType Package::checkPackageManager(std::string prefix) const {
    const PkgMgrType type = QuietPkgMgr(additionally, installerName);
    const bool named = additionally.find("packageManager") != additionally.end();
    if (named && type != PkgMgrType::Undetermined)
        Log(prefix + KindWord(type), Logger::WarnLevel);
    else if (!named && type == PkgMgrType::Undetermined)
        Log(prefix + "failed to determine packageManager", Logger::WarnLevel);
    return type;
}

Status Package::IsInstalled() const {
    return Asked(*this, [this](PackageSnapshot& snapshot) { return IsInstalledIn(snapshot); });
}

// Answers for a leaf package from its "packages" names and for a package with sub-packages from
// theirs. The package manager check comes first in both cases, so a package with sub-packages must
// also have a manager of its own, named or implied by its installer's suffix.
Status Package::IsInstalledIn(PackageSnapshot& snapshot) const {
    const std::string prefix = kDetection;
    const PkgMgrType type = checkPackageManager(prefix);
    if (type == PkgMgrType::Undetermined) {
        Log(prefix + "Could not start package manager no package manager determined",
            Logger::ErrorLevel);
        return Status::NotFound;
    }
    if (!additionally.empty() && subPackages.empty()) {
        const auto packages = additionally.find("packages");
        if (packages == additionally.end()) {
            Log(prefix + "packages not found in config", Logger::ErrorLevel);
            return Status::NotFound;
        }
        for (const std::string& name : GetStrings("packages")) {
            const PackageSnapshot::Answer answer = snapshot.Ask(type, name);
            // The query itself did not run, so nothing is known about the package; the result is
            // NotFound, but without the "not installed" line that would claim more.
            if (answer.read == PackageSnapshot::Read::NotStarted)
                return Status::NotFound;
            // dpkg also lists packages it only half installed or removed: the
            // state decides, not the name.
            bool present = false;
            std::string otherState;
            for (const ListedPackage& listed : answer.packages) {
                // One fully installed entry is enough, whatever state the others are in. The state
                // remembered below matters only when no such entry turns up.
                if (listed.FullyInstalled()) {
                    present = true;
                    break;
                }
                // A purged entry is plain absence and earns no warning; when several other states
                // are listed, the last one is reported.
                if (!listed.Purged())
                    otherState = listed.state;
            }
            if (!present && !otherState.empty())
                Log(prefix + "package " + name + " is in state \"" + otherState +
                        "\"; counted as not installed",
                    Logger::WarnLevel);
            // The version is looked at only for a package that is present. The first name that
            // fails either test ends the loop, so later names are not checked or logged.
            if (!present || !checkMinimumRequiredVersion(QByteArray::fromStdString(name))) {
                Log(prefix + "package " + name + " not installed", Logger::InfoLevel);
                return Status::NotFound;
            }
        }
        Log(prefix + LogName() + " all required packages installed", Logger::InfoLevel);
        return Status::Ok;
    }
    // Each sub-package runs the whole check with the same snapshot, and the first one that is not
    // installed decides for the group.
    if (!subPackages.empty()) {
        for (const Package& sub : subPackages)
            if (sub.IsInstalledIn(snapshot) != Status::Ok)
                return Status::NotFound;
        return Status::Ok;
    }
    // Reached when there are neither settings nor sub-packages, for instance with only an
    // installer name ending in ".deb": the type is known, but there is no package name to ask
    // about.
    return Status::NotFound;
}

// True at once when no minimum is set. Otherwise the type comes from the packageManager entry
// alone, not from the installer's suffix, and false covers every way of not confirming the
// minimum: no manager, no version found, or a version too low.
bool Package::checkMinimumRequiredVersion(const QByteArray& name) const {
    if (minimumRequiredVersion.empty())
        return true;
    const std::string prefix = kVersionCheck;
    const auto found = additionally.find("packageManager");
    const std::string kind = found == additionally.end() ? std::string() : found->second;
    const PkgMgrType type = kind == "rpm"   ? PkgMgrType::Rpm
                            : kind == "deb" ? PkgMgrType::Deb
                            : kind == "arch" ? PkgMgrType::Arch
                                             : PkgMgrType::Undetermined;
    if (type == PkgMgrType::Undetermined) {
        Log(prefix + "Could not start " + name.toStdString() +
                " error: no package manager determined",
            Logger::ErrorLevel);
        return false;
    }
    // The version of that very name, as the package database listed it.
    const std::optional<std::string> reported =
        Asked(*this, [&](PackageSnapshot& snapshot) -> std::optional<std::string> {
            const PackageSnapshot::Answer answer = snapshot.Ask(type, name.toStdString());
            // Another state's version counts too, as "dpkg -s" showed it.
            std::optional<std::string> partly;
            // A fully installed entry wins as soon as it is met; failing that, the first entry of
            // this name with a version is used. Entries "half-configured 1.0" and "installed 2.0"
            // give 2.0 in either order.
            for (const ListedPackage& listed : answer.packages) {
                if (listed.name != name.toStdString() || listed.version.empty())
                    continue;
                if (listed.FullyInstalled())
                    return listed.version;
                if (!partly)
                    partly = listed.version;
            }
            return partly;
        });
    if (!reported) {
        Log(prefix + "version property of package " + name.toStdString() + " not found",
            Logger::ErrorLevel);
        return false;
    }
    if (!VersionReaches(*reported, minimumRequiredVersion)) {
        Log(prefix + "version of package " + name.toStdString() + " (" + *reported + ") " +
                " is lower then minimum " + " (" + minimumRequiredVersion + ") ",
            Logger::InfoLevel);
        return false;
    }
    return true;
}

// Does something for one internal tag only; for other packages the default result means success.
// With that tag but no wanted sites, RegisterTrustedSites returns true without running anything,
// and the step is still logged as successful.
Core::StepResult Package::Configure() const {
    if (GetInternalTag() != Core::InternalTag::CryptoProCadesPlugin)
        return {};
    std::string why;
    const bool registered = RegisterTrustedSites(WantedTrustedSites(*this), PrettyName(), &why);
    Logger::Log("Configuring: \"" + PrettyName() + "\"",
                registered ? Logger::Successful : Logger::Unsuccessful, true);
    if (registered)
        return {};
    return Core::StepResult::Failure(Status::ConfigureFailed, why,
                                     "плагин для подписи не принял доверенные сайты");
}

Core::StepResult Package::Install(const std::function<void(int)>& progress) const {
    std::filesystem::path file;
    const Core::StepResult result = InstallDownloading(progress, file);
    // An installed package's file is of no further use; a failed one's is
    // kept for diagnosis (the Downloads folder is capped).
    if (result.Ok() && !file.empty()) {
        // The overload with an error code does not throw, so a file that cannot be removed leaves
        // the successful result as it is.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    return result;
}

// The order of the branches is the rule: Arch is dealt with completely first, then the two
// tag-specific routes, then packages without an installer file, and last the downloaded file's
// extension. Moving the general cases up would take packages away from the special ones.
Core::StepResult Package::InstallDownloading(const std::function<void(int)>& progress,
                                             std::filesystem::path& file) const {
    const std::string subject = kInstalling + ("\"" + PrettyName() + "\"");
    Logger::Log(subject, Logger::Start, true);
    Installer installer;
    installer.SetPkgMgrType(checkPackageManager(kInstalling));
    const PkgMgrType type = installer.GetPkgMgrType();
    const Core::InternalTag internalTag = GetInternalTag();

    // Shared with the download lambda by reference. When download() returns false, fetched holds
    // the reason, which is why the conditional expressions below return it; when it returns true,
    // file has been handed to Download before the installer reads it.
    Core::StepResult fetched;
    const auto download = [&]() {
        fetched = Download(progress, &file);
        if (fetched.Ok())
            return true;
        Logger::Log(subject, Logger::Unsuccessful, true);
        return false;
    };
    // The installer's answer, with the tool's own words when it failed.
    const auto installed = [&installer](Status status) {
        // The status argument is computed before this body runs, so LastFailure is read after the
        // installation step has finished. For Ok, a fresh result is returned instead, so that a
        // failure recorded along the way does not travel with a success.
        Core::StepResult result = installer.LastFailure();
        result.status = status;
        if (status == Status::Ok)
            return Core::StepResult{};
        return result;
    };

    if (type == PkgMgrType::Arch) {
        if (internalTag == Core::InternalTag::CryptoProCsp)
            return download() ? installed(installer.InstallForArch(file, EntryOf("install"))) : fetched;
        // The one Arch route without a download: it works from the "packages" names, so file stays
        // empty and Install has nothing to remove.
        if (internalTag == Core::InternalTag::RutokenDrivers)
            return installed(installer.InstallFromRepoArch(EntryOf("packages")));
        return download() ? installed(installer.InstallWithPkgMgrArch(file)) : fetched;
    }
    // Stands before the test for an empty installerName, as does the next branch, so these two
    // tags download a file whatever that field holds.
    if (type == PkgMgrType::Deb && internalTag == Core::InternalTag::RutokenControl)
        return download() ? installed(installer.InstallWithPkgMgr(file, internalTag)) : fetched;
    if (internalTag == Core::InternalTag::JacartaDrivers)
        return download() ? installed(installer.InstallFromArchive(file, internalTag, EntryOf("install")))
                          : fetched;
    if (installerName.empty())
        return installed(installer.InstallFromRepo(EntryOf("packages")));
    if (!download())
        return fetched;
    // From here the downloaded file decides, not the package manager type: anything but .deb and
    // .rpm is handled as an archive, with the "install" entry naming what to install from it.
    const std::string extension = Core::LastExtension(file);
    if (extension == ".deb" || extension == ".rpm")
        return installed(installer.InstallWithPkgMgr(file, internalTag));
    return installed(installer.InstallFromArchive(file, internalTag, EntryOf("install")));
}

// Appends one sub-package per entry without clearing earlier ones, so a second call adds to the
// list.
void Package::SetPackageFiles(const std::vector<QJsonObject>& entries) {
    for (const QJsonObject& entry : entries) {
        Package sub;
        sub.version = GetString(entry, "version");
        sub.minimumRequiredVersion = GetString(entry, "minimumRequiredVersion");
        sub.installerName = GetString(entry, "installerName");
        const QJsonObject object = GetObject(entry, "additionally");
        const std::string packages = GetMultiString(object, "packages");
        // Keys are stored only when they have a value, because other code reads presence as
        // meaning: an empty packageManager entry, for example, would make QuietPkgMgr answer
        // Undetermined instead of trying the installer's suffix.
        if (!packages.empty())
            sub.additionally["packages"] = packages;
        const std::string install = GetMultiString(object, "install");
        if (!install.empty())
            sub.additionally["install"] = install;
        const std::string manager = GetString(object, "packageManager");
        if (!manager.empty())
            sub.additionally["packageManager"] = manager;
        subPackages.push_back(std::move(sub));
    }
}

// Asks the current snapshot when there is one. The local one lives until the function returns, so
// the reference stays valid, and the result is a string of its own.
std::optional<std::string> InstalledVersionOf(PkgMgrType type, const std::string& name) {
    PackageSnapshot own;
    PackageSnapshot& snapshot = PackageSnapshot::Current() ? *PackageSnapshot::Current() : own;
    return FullyInstalledVersion(snapshot, type, name);
}

std::string Package::InstalledVersion() const {
    return Asked(*this, [this](PackageSnapshot& snapshot) { return InstalledVersionIn(snapshot); });
}

// With sub-packages, the first one speaks for the whole group. An empty string means that no
// listed name is fully installed with a version.
std::string Package::InstalledVersionIn(PackageSnapshot& snapshot) const {
    if (!subPackages.empty())
        return subPackages.front().InstalledVersionIn(snapshot);
    // The first of the names the package database has fully installed.
    const PkgMgrType type = QuietPkgMgr(additionally, installerName);
    for (const std::string& name : GetStrings("packages"))
        if (std::optional<std::string> found = FullyInstalledVersion(snapshot, type, name))
            return *found;
    return {};
}

// Collects the names of the whole tree, each group under its own package manager type, so a fresh
// snapshot knows them all before the first question is asked.
void Package::NameIn(PackageSnapshot& snapshot) const {
    snapshot.Expect(QuietPkgMgr(additionally, installerName), GetStrings("packages"));
    for (const Package& sub : subPackages)
        sub.NameIn(snapshot);
}

// Hands the tool the whole list, one argument per site, so the caller must already have merged in
// the sites to be kept; RegisterTrustedSites does that. On failure the reason goes to the log and,
// if the caller passed why, there too.
bool CryptoProPlugAddTrustedSites(std::set<std::string> sites, std::string* why) {
    QStringList arguments{"-ini", "\\config\\cades\\trustedsites", "-add", "multistring",
                          "TrustedSites"};
    for (const std::string& site : sites)
        arguments << QString::fromStdString(site);
    const ProcessResult run =
        RunProcess({Tools::Program(Tools::kCpconfig_), arguments, increasedTimeoutMsecs});
    if (run.Ok())
        return true;
    Logger::FuncFailed("CryptoProPlugAddTrustedSites", run.FailureTail().c_str());
    if (why)
        *why = "the trusted sites could not be written: " + run.FailureTail();
    return false;
}

std::set<std::string> WantedTrustedSites(const Core::Package& package) {
    std::set<std::string> sites;
    // The cast gives null for a package that is not this platform's class, and such a package
    // simply wants no sites.
    const auto* platform = dynamic_cast<const Package*>(&package);
    if (!platform || package.GetInternalTag() != Core::InternalTag::CryptoProCadesPlugin)
        return sites;
    for (const std::string& site : platform->GetStrings("trustedSites")) {
        // GetStrings splits on spaces only, so tabs can remain around a piece. For "\tabc\t" the
        // first character kept is at 1 and the last at 3, giving a length of 3 and "abc"; pieces
        // that are all blanks are dropped.
        const std::size_t first = site.find_first_not_of(" \t");
        if (first != std::string::npos)
            sites.insert(site.substr(first, site.find_last_not_of(" \t") - first + 1));
    }
    return sites;
}

bool TrustedSitesRegistered(const std::set<std::string>& registered,
                            const std::set<std::string>& wanted) {
    // std::includes needs both ranges sorted the same way, which std::set guarantees. Sites match
    // only as identical strings, and an empty wanted set counts as registered.
    return std::includes(registered.begin(), registered.end(), wanted.begin(), wanted.end());
}

// The union of both sets without the empty string: {a, b} and {b, c} give {a, b, c}. Nothing that
// was registered is lost except an empty item.
std::set<std::string> MergedTrustedSites(const std::set<std::string>& registered,
                                         const std::set<std::string>& wanted) {
    std::set<std::string> all = registered;
    all.insert(wanted.begin(), wanted.end());
    all.erase(std::string());
    return all;
}

// Returns true without starting the tool when nothing is wanted. Otherwise it reads first and
// writes only if a site is missing; why is filled by the read or the write, whichever failed.
bool RegisterTrustedSites(const std::set<std::string>& wanted, const std::string& owner,
                          std::string* why) {
    if (wanted.empty())
        return true;
    std::set<std::string> registered;
    if (!CryptoProPlugTrustedSites(registered, why)) {
        Logger::Log("Configuring: trusted sites of \"" + owner +
                        "\" not written: the plug-in's list could not be read, and writing "
                        "would drop the sites it holds",
                    Logger::ErrorLevel, true);
        return false;
    }
    if (TrustedSitesRegistered(registered, wanted)) {
        // Writing them again would change nothing but the plug-in's file.
        Logger::Log("Configuring: trusted sites of \"" + owner +
                        "\" already registered, not written again",
                    Logger::InfoLevel, true);
        return true;
    }
    return CryptoProPlugAddTrustedSites(MergedTrustedSites(registered, wanted), why);
}

std::set<std::string> TrustedSitesFromView(const QList<QByteArray>& lines) {
    // The value's line names it; its items follow, indented, one per line.
    std::set<std::string> sites;
    bool inValue = false;
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // Tested on the raw line, because trimming would remove the indentation that tells an item
        // from the name of a value.
        const bool indented = line.startsWith(' ') || line.startsWith('\t');
        if (!indented) {
            // Each unindented line opens or closes the section. From the lines "TrustedSites", "
            // abc", "Other", "  xyz" only "abc" is taken; blank lines are skipped above and do not
            // end a section.
            inValue = line.contains("TrustedSites");
            continue;
        }
        if (!inValue)
            continue;
        QByteArray value = line.trimmed();
        // The length test keeps a lone quote from being taken as both the opening and the closing
        // one. A pair with nothing between them becomes empty and is not added.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        if (!value.isEmpty())
            sites.insert(value.toStdString());
    }
    return sites;
}

bool CryptoProPlugTrustedSites(std::set<std::string>& sites, std::string* why) {
    // Cleared before the run, so after a failure the set is empty too. Only the return value tells
    // an unreadable list from one without sites, and RegisterTrustedSites must not write in the
    // first case.
    sites.clear();
    ProcessOptions options;
    options.program = Tools::Program(Tools::kCpconfig_);
    options.arguments = QStringList{"-ini", "\\config\\cades\\trustedsites", "-view"};
    options.environment = Tools::CLocaleEnvironment();
    const ProcessResult run = RunProcess(options);
    if (!run.Ok()) {
        Logger::FuncFailed("CryptoProPlugTrustedSites", run.FailureTail().c_str());
        if (why)
            *why = "the plug-in's trusted sites could not be read: " + run.FailureTail();
        return false;
    }
    sites = TrustedSitesFromView(run.output.split('\n'));
    return true;
}

}  // namespace Kavrel::Platform
