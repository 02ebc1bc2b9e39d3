#include "core/configuration.h"

namespace Kavrel::Core {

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
    return allPackages;
}

}  // namespace Kavrel::Core
