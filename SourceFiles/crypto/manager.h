#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypto/cert.h"
#include "crypto/crypto.h"

namespace Kavrel::Crypto {

// Adds certificates to the crypto provider's stores; a fresh backend per call.
class Manager {
public:
    // Downloads the certificate file at url and adds it to store.
    Status AddCertToStore(const std::string& url, StoreType store) const;
    Status AddCertToStore(const Cert& cert, StoreType store) const;
    // What the store holds now.
    Status ListStore(StoreType store, std::vector<std::unique_ptr<Cert>>& certs) const;
};

}  // namespace Kavrel::Crypto
