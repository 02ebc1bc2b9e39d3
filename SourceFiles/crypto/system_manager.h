#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypto/cert.h"
#include "crypto/crypto.h"

namespace Kavrel::Crypto {

// The crypto provider's certificate stores. One store is open at a time;
// opening another closes the previous one.
class SystemManager {
public:
    static std::unique_ptr<SystemManager> Create();

    virtual ~SystemManager() = default;
    virtual Status OpenSystemCertsStore(StoreType type) = 0;
    virtual void CloseStore() = 0;
    // Installs the certificate into the open store and says whether it went in.
    virtual Status AddCert(const Cert& cert) = 0;
    // The certificates in the open store.
    virtual Status ListCerts(std::vector<std::unique_ptr<Cert>>& certs) = 0;
    // Why the last call that failed did, in the tool's words; empty: unknown.
    virtual std::string LastFailure() const { return {}; }
};

}  // namespace Kavrel::Crypto
