/*
 * Answers questions about a kit from the configuration: its word and back, its certificates, its
 * trusted sites and its browser extensions. The certificate lists depend on one test of the kit's
 * type, while sites and extensions are gathered by walking the kit's packages and skipping null
 * entries. The only state kept is a constant table of words, so the calls need no particular
 * order.
 */
#include "engine/rules.h"

#include <algorithm>

#include "core/text.h"
#include "platform/linux/package_linux.h"

namespace Kavrel::Engine {

using Core::InstallKitType;

const std::vector<std::string>& KitWords() {
    // A word's position is the numeric value of its InstallKitType, because both conversions cast
    // between the two. Reordering the words or the enumerators alone would silently pair words
    // with the wrong kits.
    static const std::vector<std::string> kWords = {
        "cryptopro",    "cryptopro-rutoken", "cryptopro-jacarta", "rutoken-full",
        "rutoken-plugin", "jacarta-full",    "jacarta-web"};
    return kWords;
}

std::string KitWord(InstallKitType kit) {
    const int index = static_cast<int>(kit);
    // The cast index is checked at both ends: with seven words, 0 to 6 give a word, while -1 or 7
    // gives an empty string.
    return index >= 0 && index < int(KitWords().size()) ? KitWords()[index] : std::string();
}

std::optional<InstallKitType> KitFromWord(const std::string& word) {
    for (std::size_t i = 0; i < KitWords().size(); ++i)
        if (KitWords()[i] == word)
            return static_cast<InstallKitType>(i);
    return std::nullopt;
}

bool HasCryptoProvider(InstallKitType kit) {
    return kit == InstallKitType::CryptoPro || kit == InstallKitType::CryptoProRutoken ||
           kit == InstallKitType::CryptoProJacarta;
}

bool CarriesRootCertificates(InstallKitType kit) {
    return HasCryptoProvider(kit);
}

std::vector<std::string> RootCertificatesOf(const Core::Configuration& configuration,
                                            InstallKitType kit) {
    if (!CarriesRootCertificates(kit))
        return {};
    return configuration.RootCertsUrls();
}

std::vector<std::string> IntermediateCertificatesOf(const Core::Configuration& configuration,
                                                    InstallKitType kit) {
    if (!CarriesRootCertificates(kit))
        return {};
    return configuration.IntermediateCertsUrls();
}

Sites WantedSites(const Core::Configuration& configuration, InstallKitType kit) {
    Sites sites;
    for (const Core::PackagePtr& package : configuration.GetPackages(kit))
        if (package) {
            const Sites own = Platform::WantedTrustedSites(*package);
            sites.insert(own.begin(), own.end());
        }
    return sites;
}

bool SitesRegistered(const std::optional<Sites>& registered, const Sites& wanted) {
    // Sites that could not be read count as not registered, even when wanted is empty.
    return registered && Platform::TrustedSitesRegistered(*registered, wanted);
}

Core::PluginExtensions::List ExtensionsOf(const Core::Configuration& configuration,
                                          Core::InstallKitType kit) {
    Core::PluginExtensions::List list;
    const auto add = [](std::vector<Core::BrowserExtension>& to,
                        const std::optional<Core::BrowserExtension>& extension) {
        // The linear search keeps extensions in the order of the packages that first name them,
        // which a set would not.
        if (extension && std::find(to.begin(), to.end(), *extension) == to.end())
            to.push_back(*extension);
    };
    for (const Core::PackagePtr& package : configuration.GetPackages(kit)) {
        if (!package)
            continue;
        const auto found = configuration.BrowserExtensions().find(package->GetInternalTag());
        if (found == configuration.BrowserExtensions().end())
            continue;
        add(list.chromium, found->second.chromium);
        add(list.firefox, found->second.firefox);
    }
    return list;
}

std::optional<Core::PackagePtr> ExtensionPolicyAfter(const Core::Configuration& configuration,
                                                     Core::InstallKitType kit) {
    std::optional<Core::PackagePtr> after;
    for (const Core::PackagePtr& package : configuration.GetPackages(kit))
        if (package && configuration.BrowserExtensions().count(package->GetInternalTag()))
            after = package;
    return after;
}

}  // namespace Kavrel::Engine
