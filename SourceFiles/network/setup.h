#pragma once

#include <string>

namespace Kavrel::Network {

// Reads the settings file and sets this run's service addresses, the CA it
// trusts besides the system's, its proxy and its offline source; logs what
// it chose and why. The command line's own options are applied after it.
void PrepareNetwork();

// The configuration document this run asks for: the offline bundle's when
// one is in use, else the configuration service's for productType.
std::string DocumentUrlFor(const std::string& productType);

}  // namespace Kavrel::Network
