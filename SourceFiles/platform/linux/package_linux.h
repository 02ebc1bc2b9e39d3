#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>

#include "core/package.h"
#include "platform/linux/installer_linux.h"
#include "platform/linux/package_snapshot.h"

namespace Kavrel::Platform {

// A kit component on Linux: detected, installed and configured with the
// distribution's own tools and the crypto provider's cpconfig.
class Package : public Core::Package {
public:
    Core::Status IsInstalled() const override;
    Core::StepResult Install(const std::function<void(int)>& progress) const override;
    Core::StepResult Configure() const override;
    void SetPackageFiles(const std::vector<QJsonObject>& entries) override;
    // Of the first name in "packages" that is fully installed, or of the
    // first sub-package.
    std::string InstalledVersion() const override;
    // Tells the snapshot the names this package and its sub-packages ask about.
    void NameIn(PackageSnapshot& snapshot) const;

    // The "additionally" entry key split at blanks, empty pieces dropped.
    std::vector<std::string> GetStrings(const char* key) const;
    Installer::PkgMgrType checkPackageManager(std::string prefix) const;
    // The package manager the document names, or the file's suffix implies;
    // nothing logged.
    Installer::PkgMgrType DocumentPkgMgr() const;
    bool checkMinimumRequiredVersion(const QByteArray& name) const;

    const std::vector<Package>& SubPackages() const { return subPackages; }

private:
    // What a log line calls the package: its name, else its packages' names.
    std::string LogName() const;
    Installer::Entry EntryOf(const char* key) const;
    Core::Status IsInstalledIn(PackageSnapshot& snapshot) const;
    std::string InstalledVersionIn(PackageSnapshot& snapshot) const;
    // Install, with the downloaded file's path (empty: none) in file.
    Core::StepResult InstallDownloading(const std::function<void(int)>& progress,
                                    std::filesystem::path& file) const;

    std::vector<Package> subPackages;
};

// The version of a fully installed package as its package manager reports
// it; nothing when it is not installed, not a plain package name, or the
// package manager cannot be asked.
std::optional<std::string> InstalledVersionOf(Installer::PkgMgrType type, const std::string& name);

bool CryptoProPlugAddTrustedSites(std::set<std::string> sites, std::string* why = nullptr);
// The trusted sites a CAdES plug-in package names, blanks and duplicates
// dropped; none for any other package.
std::set<std::string> WantedTrustedSites(const Core::Package& package);
// Every wanted site among the registered ones: nothing to write.
bool TrustedSitesRegistered(const std::set<std::string>& registered,
                            const std::set<std::string>& wanted);
// The tool replaces the whole list: what is written is every site registered
// now (someone else's included) and every wanted one.
std::set<std::string> MergedTrustedSites(const std::set<std::string>& registered,
                                         const std::set<std::string>& wanted);
// Registers the wanted sites unless the plug-in has them all, keeping every
// site it has. Nothing is written when the list cannot be read first: a
// write would drop the sites it could not see. False when it failed, with
// why.
bool RegisterTrustedSites(const std::set<std::string>& wanted, const std::string& owner,
                          std::string* why = nullptr);
// The trusted sites the browser plug-in has now, read back through cpconfig;
// false (with an ERROR line, and why) when they cannot be read.
bool CryptoProPlugTrustedSites(std::set<std::string>& sites, std::string* why = nullptr);
// The values of a "cpconfig -ini ... -view" listing of TrustedSites.
std::set<std::string> TrustedSitesFromView(const QList<QByteArray>& lines);

// The parts of the version check: the value of the first usable "Version"
// line of a package query, and whether an installed version reaches a
// minimum (a component missing on either side counts as 0; a Debian epoch
// takes no part).
std::optional<std::string> VersionFromQuery(const QList<QByteArray>& lines);
bool VersionReaches(const std::string& installed, const std::string& minimum);

}  // namespace Kavrel::Platform
