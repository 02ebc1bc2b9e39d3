#pragma once

#include <string>

namespace Kavrel::Core {

// Scheme, host and port of the two services: the build's values unless the
// settings file names others (an empty log service: upload off).
struct ServiceUrls {
    std::string config;
    std::string log;
    // Base64 Ed25519 key that signs the configuration document; empty: unsigned.
    std::string configPublicKey;
};
ServiceUrls& ServiceAddresses();

// The configuration document's address for a product type.
std::string CfgJsonUrlFor(const std::string& serviceBase, const std::string& productType);
std::string LogsSendingUrlFor(const std::string& serviceBase);

}  // namespace Kavrel::Core
