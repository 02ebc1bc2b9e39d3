#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/configuration.h"
#include "core/logger.h"
#include "crypto/manager.h"

namespace Kavrel::Core {

std::optional<RootStore> MachineRootCerts(bool* noProvider) {
    std::vector<std::unique_ptr<Crypto::Cert>> certs;
    const Crypto::Status listed = Crypto::Manager().ListStore(Crypto::StoreType::MachineRoot, certs);
    if (noProvider)
        *noProvider = listed == Crypto::Status::NoCryptoProvider;
    if (listed != Crypto::Status::Success)
        return std::nullopt;
    RootStore store;
    for (const std::unique_ptr<Crypto::Cert>& cert : certs)
        if (!cert->Thumbprint().empty())
            store[cert->Thumbprint()] = {cert->Subject(), cert->DateValidTo()};
    return store;
}

RootCertResult Configuration::InstallRootCert(const std::string& url, const RootStore* present,
                                              bool dryRun) const {
    RootCertResult result;
    const Crypto::Manager manager;
    const std::string pin = RootCertPin(url);
    if (pin == "malformed") {
        result.failure = StepResult::Failure(Status::DownloadFailed,
                                             "the document's digest for " + url + " is malformed",
                                             "неверная контрольная сумма в конфигурации");
        Logger::FuncFailed("InstallRootCerts", (result.failure.reason + "; not added").c_str());
        return result;
    }
    const std::filesystem::path path = manager.FetchCertFile(url, pin, &result.failure);
    if (path.empty())
        return result;
    std::vector<unsigned char> bytes;
    {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::vector<std::string> thumbprints = Crypto::ThumbprintsOf(bytes);
    if (!thumbprints.empty())
        result.thumbprint = thumbprints.front();
    const bool stored =
        present && !thumbprints.empty() &&
        std::all_of(thumbprints.begin(), thumbprints.end(),
                    [present](const std::string& t) { return present->count(t) > 0; });
    if (stored) {
        const StoredCert& known = present->at(result.thumbprint);
        result.subject = known.subject;
        result.validTo = known.validTo;
        result.action = RootCertResult::Action::None;
        Logger::Log("InstallRootCerts: \"" + path.filename().string() +
                        "\" already in the machine root store (thumbprint " + result.thumbprint +
                        "), not installed again",
                    Logger::InfoLevel, true);
        return result;
    }
    std::unique_ptr<Crypto::Cert> cert = Crypto::Cert::Create();
    std::string why = "no certificate reader";
    if (!cert || manager.ReadCertFile(path, *cert, &why) != Crypto::Status::Success) {
        result.failure = StepResult::Failure(Status::ConfigureFailed, why);
        return result;
    }
    if (result.thumbprint.empty())
        result.thumbprint = cert->Thumbprint();
    result.subject = cert->Subject();
    result.validTo = cert->DateValidTo();
    if (dryRun || manager.AddCertToStore(*cert, Crypto::StoreType::MachineRoot, &why) ==
                      Crypto::Status::Success) {
        result.action = RootCertResult::Action::Install;
        result.failure = {};
    } else {
        result.failure = StepResult::Failure(Status::ConfigureFailed, why);
    }
    return result;
}

}  // namespace Kavrel::Core
