#pragma once

#include <QStringList>

#include "crypto/system_manager.h"

namespace Kavrel::Platform {

// The crypto provider's stores, reached through its certmgr tool. Opening a
// store runs nothing: the store is an argument of every certmgr run.
class SystemManager final : public Crypto::SystemManager {
public:
    Crypto::Status OpenSystemCertsStore(Crypto::StoreType type) override;
    void CloseStore() override;
    Crypto::Status AddCert(const Crypto::Cert& cert) override;
    Crypto::Status ListCerts(std::vector<std::unique_ptr<Crypto::Cert>>& certs) override;

    // "-store" and the store argument of the open store.
    QStringList parameters() const;
    static QString storeTypeToString(Crypto::StoreType type);
    Crypto::StoreType OpenStore() const { return storeType; }
    std::string LastFailure() const override { return lastFailure_; }

private:
    // Logged, and kept as the reason of the call that failed.
    void Fail(const std::string& text);

    Crypto::StoreType storeType = Crypto::StoreType::UserPersonal;
    std::string lastFailure_;
};

}  // namespace Kavrel::Platform
