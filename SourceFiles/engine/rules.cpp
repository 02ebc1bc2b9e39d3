#include "engine/rules.h"

#include "core/logger.h"
#include "core/text.h"
#include "platform/linux/package_linux.h"

namespace Kavrel::Engine {

using Core::InstallKitType;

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
    return registered && Platform::TrustedSitesRegistered(*registered, wanted);
}

bool ExtrasInPlace(const Core::Configuration& configuration, InstallKitType kit,
                   std::vector<std::string>* missing) {
    std::vector<std::string> absent;
    const std::vector<std::string> certificates = RootCertificatesOf(configuration, kit);
    if (!certificates.empty()) {
        const std::optional<Core::RootStore> store = Core::MachineRootCerts();
        std::size_t count = 0;
        for (const std::string& url : certificates)
            if (!store || configuration.InstallRootCert(url, &*store, true).action !=
                              Core::RootCertResult::Action::None)
                ++count;
        if (count)
            absent.push_back(std::to_string(count) +
                             (count == 1 ? " root certificate" : " root certificates") +
                             " not in the machine root store");
    }
    const Sites wanted = WantedSites(configuration, kit);
    if (!wanted.empty()) {
        Sites registered;
        if (!Platform::CryptoProPlugTrustedSites(registered) ||
            !SitesRegistered(registered, wanted))
            absent.push_back("trusted sites not registered");
    }
    if (!absent.empty())
        Core::Logger::Log("CheckingKit: " + Core::Joined(absent, ", "), Core::Logger::InfoLevel,
                          true);
    if (missing)
        *missing = absent;
    return absent.empty();
}

}  // namespace Kavrel::Engine
