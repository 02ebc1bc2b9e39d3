#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/package.h"
#include "core/step_result.h"

namespace Kavrel::Core {

// The seven kits the user chooses from.
enum class InstallKitType : int {
    CryptoPro = 0,
    CryptoProRutoken = 1,
    CryptoProJacarta = 2,
    RutokenFull = 3,
    RutokenPlugin = 4,
    JacartaFull = 5,
    JacartaWeb = 6,
};

// The kits a package of this role belongs to; none for Unknown.
std::vector<InstallKitType> KitsOf(InternalTag role);

using PackagePtr = std::shared_ptr<Package>;
using Packages = std::vector<PackagePtr>;

// A certificate of the machine root store, by its thumbprint.
struct StoredCert {
    std::string subject;
    std::string validTo;
};
using RootStore = std::map<std::string, StoredCert>;
// What the machine root store holds now; nothing when it cannot be listed
// (noProvider, when given, says whether the crypto provider is missing).
std::optional<RootStore> MachineRootCerts(bool* noProvider = nullptr);
// The same of the machine store of intermediate authorities (mCA).
std::optional<RootStore> MachineCaCerts(bool* noProvider = nullptr);

// What became of one root or intermediate certificate of the document.
struct RootCertResult {
    enum class Action {
        None,     // already in the store, left alone
        Install,  // added (or, in a dry run, would be)
        Failed,
    };
    Action action = Action::Failed;
    std::string thumbprint;
    std::string subject;
    std::string validTo;
    // Why it failed, when it did.
    StepResult failure;
};

// One browser extension of a plug-in, as the document names it: its id and
// the address its browser family installs it from (Chromium family: the
// update manifest's, "update_url"; Firefox: the package's, "install_url").
struct BrowserExtension {
    std::string id;
    std::string url;
    bool operator==(const BrowserExtension& other) const {
        return id == other.id && url == other.url;
    }
};
// A plug-in's extensions, by browser family; absent where the document names none.
struct PluginExtensions {
    std::optional<BrowserExtension> chromium;
    std::optional<BrowserExtension> firefox;
    // Several plug-ins' extensions, by family.
    struct List {
        std::vector<BrowserExtension> chromium;
        std::vector<BrowserExtension> firefox;
    };
};

// One parsed configuration document; filled once by the reader, read-only after.
class Configuration {
public:
    void SetAllPackages(const Packages& packages) { allPackages = packages; }
    void SetCryptoProPackages(const Packages& packages) { cryptoProPackages = packages; }
    void SetCryptoProJacartaPackages(const Packages& packages) { cryptoProJacartaPackages = packages; }
    void SetCryptoProRutokenPackages(const Packages& packages) { cryptoProRutokenPackages = packages; }
    void SetJacartaFullPackages(const Packages& packages) { jacartaFullPackages = packages; }
    void SetRutokenFullPackages(const Packages& packages) { rutokenFullPackages = packages; }
    void SetJacartaWebPackages(const Packages& packages) { jacartaWebPackages = packages; }
    void SetRutokenPluginPackages(const Packages& packages) { rutokenPluginPackages = packages; }
    void SetRootCertsUrls(const std::vector<std::string>& urls) { rootCertsUrls = urls; }
    // Optional digests of root certificate files by address (lower-case hex
    // SHA-256): a pinned certificate that differs is not added.
    void SetRootCertPins(const std::map<std::string, std::string>& pins) { rootCertPins = pins; }
    // Intermediate authorities' certificates the users' certificates chain
    // through, with digests as for the roots.
    void SetIntermediateCertsUrls(const std::vector<std::string>& urls) { intermediateCertsUrls = urls; }
    void SetIntermediateCertPins(const std::map<std::string, std::string>& pins) {
        intermediateCertPins = pins;
    }

    // "browserExtensions": the plug-ins' browser extensions, by the plug-in's role.
    void SetBrowserExtensions(const std::map<InternalTag, PluginExtensions>& extensions) {
        browserExtensions = extensions;
    }
    const std::map<InternalTag, PluginExtensions>& BrowserExtensions() const {
        return browserExtensions;
    }

    Packages GetPackages(InstallKitType kit) const;

    // One certificate of the document: fetched, and added to the machine root
    // store unless present (listed there) already holds it; a dry run adds
    // nothing.
    RootCertResult InstallRootCert(const std::string& url, const RootStore* present,
                                   bool dryRun) const;
    // The same for an intermediate authority's certificate, into the
    // machine's intermediate store; present is that store's listing.
    RootCertResult InstallIntermediateCert(const std::string& url, const RootStore* present,
                                           bool dryRun) const;
    const std::vector<std::string>& RootCertsUrls() const { return rootCertsUrls; }
    // url's pinned digest; empty when the document pins none.
    std::string RootCertPin(const std::string& url) const {
        const auto found = rootCertPins.find(url);
        return found == rootCertPins.end() ? std::string() : found->second;
    }

    const std::vector<std::string>& IntermediateCertsUrls() const { return intermediateCertsUrls; }
    std::string IntermediateCertPin(const std::string& url) const {
        const auto found = intermediateCertPins.find(url);
        return found == intermediateCertPins.end() ? std::string() : found->second;
    }

private:

    Packages allPackages;
    Packages cryptoProPackages;
    Packages cryptoProJacartaPackages;
    Packages cryptoProRutokenPackages;
    Packages jacartaFullPackages;
    Packages rutokenFullPackages;
    Packages jacartaWebPackages;
    Packages rutokenPluginPackages;
    std::vector<std::string> rootCertsUrls;
    std::map<std::string, std::string> rootCertPins;
    std::vector<std::string> intermediateCertsUrls;
    std::map<std::string, std::string> intermediateCertPins;
    std::map<InternalTag, PluginExtensions> browserExtensions;
};

}  // namespace Kavrel::Core
