/*
 * Answers two lookups: which kits a package role belongs to, and which packages a kit has. The
 * package lists are those stored through the setters; they are not worked out from KitsOf.
 */
#include "core/configuration.h"

namespace Kavrel::Core {

// A role can belong to several kits: RutokenDrivers is in all seven, RutokenPlugin in two.
std::vector<InstallKitType> KitsOf(InternalTag role) {
    using K = InstallKitType;
    switch (role) {
    case InternalTag::CryptoProCsp:
    case InternalTag::CryptoProCadesPlugin:
        return {K::CryptoPro, K::CryptoProRutoken, K::CryptoProJacarta};
    case InternalTag::RutokenDrivers:
        return {K::CryptoPro,   K::CryptoProRutoken, K::CryptoProJacarta, K::RutokenFull,
                K::RutokenPlugin, K::JacartaFull,    K::JacartaWeb};
    case InternalTag::RutokenPkcs:
    case InternalTag::RutokenControl:
        return {K::CryptoProRutoken, K::RutokenFull};
    case InternalTag::RutokenPlugin:
        return {K::RutokenFull, K::RutokenPlugin};
    case InternalTag::JacartaDrivers:
        return {K::CryptoProJacarta, K::JacartaFull};
    case InternalTag::JcWebClient:
        return {K::JacartaFull, K::JacartaWeb};
    case InternalTag::Unknown:
        break;
    }
    return {};
}

// Returns a copy of the list, but its pointers are shared, so a change to a package is seen by
// every holder.
Packages Configuration::GetPackages(InstallKitType kit) const {
    switch (kit) {
    case InstallKitType::CryptoPro: return cryptoProPackages;
    case InstallKitType::CryptoProRutoken: return cryptoProRutokenPackages;
    case InstallKitType::CryptoProJacarta: return cryptoProJacartaPackages;
    case InstallKitType::RutokenFull: return rutokenFullPackages;
    case InstallKitType::RutokenPlugin: return rutokenPluginPackages;
    case InstallKitType::JacartaFull: return jacartaFullPackages;
    case InstallKitType::JacartaWeb: return jacartaWebPackages;
    }
    // Reached only by a value outside the seven kits, which gets the full list.
    return allPackages;
}

}  // namespace Kavrel::Core
