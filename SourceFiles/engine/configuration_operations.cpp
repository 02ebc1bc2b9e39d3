/*
 * Lists the machine's root and intermediate stores and installs the configuration document's
 * certificates into them. InstallRootCert and InstallIntermediateCert differ only in the store,
 * its log words and the pin lookup; both run AddDocumentCert, which looks at the pin, downloads
 * the file, compares its thumbprints with the listing passed as present, and only then reads and
 * adds the certificate. That listing has to come from the matching function, MachineRootCerts or
 * MachineCaCerts, since a file whose certificates are all in it is not installed again.
 */
#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/configuration.h"
#include "core/logger.h"
#include "crypto/manager.h"

namespace Kavrel::Core {

namespace {

// nullopt means the store could not be listed, which is not the same as an empty map, a listing
// with nothing in it. noProvider, when given, is written on success and on failure alike.
std::optional<RootStore> StoreListing(Crypto::StoreType type, bool* noProvider) {
    std::vector<std::unique_ptr<Crypto::Cert>> certs;
    const Crypto::Status listed = Crypto::Manager().ListStore(type, certs);
    if (noProvider)
        *noProvider = listed == Crypto::Status::NoCryptoProvider;
    if (listed != Crypto::Status::Success)
        return std::nullopt;
    RootStore store;
    // A certificate without a thumbprint could not be looked up later, so it is left out; of two
    // with the same thumbprint the later one stays.
    for (const std::unique_ptr<Crypto::Cert>& cert : certs)
        if (!cert->Thumbprint().empty())
            store[cert->Thumbprint()] = {cert->Subject(), cert->DateValidTo()};
    return store;
}

struct CertStoreTarget {
    Crypto::StoreType type;
    const char* step;   // the log's word
    const char* store;  // "the machine root store"
};

// One of the document's certificates into one machine store, the roots'
// and the intermediates' alike: the pin and the thumbprint first.
RootCertResult AddDocumentCert(const CertStoreTarget& into, const std::string& url,
                               const std::string& pin, const RootStore* present, bool dryRun) {
    RootCertResult result;
    const Crypto::Manager manager;
    // RootCertPins in json.cpp writes this word in place of a value that is no digest; the refusal
    // comes before any download.
    if (pin == "malformed") {
        result.failure = StepResult::Failure(Status::DownloadFailed,
                                             "the document's digest for " + url + " is malformed",
                                             "неверная контрольная сумма в конфигурации");
        Logger::FuncFailed(into.step, (result.failure.reason + "; not added").c_str());
        return result;
    }
    const std::filesystem::path path = manager.FetchCertFile(url, pin, &result.failure);
    if (path.empty())
        return result;
    std::vector<unsigned char> bytes;
    {
        // A failed open is not reported here: bytes stays empty, no thumbprint is found, and
        // ReadCertFile below opens the file again and gives the reason.
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::vector<std::string> thumbprints = Crypto::ThumbprintsOf(bytes);
    if (!thumbprints.empty())
        result.thumbprint = thumbprints.front();
    // Every certificate in the file must be present: a file with A and B against a store holding
    // only A goes on to be installed. The emptiness test is needed because all_of is true for an
    // empty range.
    const bool stored =
        present && !thumbprints.empty() &&
        std::all_of(thumbprints.begin(), thumbprints.end(),
                    [present](const std::string& t) { return present->count(t) > 0; });
    if (stored) {
        // at cannot throw here, since result.thumbprint is the first of the thumbprints just found
        // in present.
        const StoredCert& known = present->at(result.thumbprint);
        result.subject = known.subject;
        result.validTo = known.validTo;
        result.action = RootCertResult::Action::None;
        Logger::Log(std::string(into.step) + ": \"" + path.filename().string() + "\" already in " +
                        into.store + " (thumbprint " + result.thumbprint + "), not installed again",
                    Logger::InfoLevel, true);
        return result;
    }
    std::unique_ptr<Crypto::Cert> cert = Crypto::Cert::Create();
    // Stands as the reason when Create gives null, because ReadCertFile is then not called.
    std::string why = "no certificate reader";
    if (!cert || manager.ReadCertFile(path, *cert, &why) != Crypto::Status::Success) {
        result.failure = StepResult::Failure(Status::ConfigureFailed, why,
                                             "загруженный файл сертификата не читается");
        return result;
    }
    if (result.thumbprint.empty())
        result.thumbprint = cert->Thumbprint();
    result.subject = cert->Subject();
    result.validTo = cert->DateValidTo();
    // A dry run has still downloaded and read the file; it reports Install without calling
    // AddCertToStore.
    if (dryRun || manager.AddCertToStore(*cert, into.type, &why) == Crypto::Status::Success) {
        result.action = RootCertResult::Action::Install;
        result.failure = {};
    } else {
        result.failure = StepResult::Failure(Status::ConfigureFailed, why,
                                             "хранилище сертификатов не приняло сертификат");
    }
    return result;
}

}  // namespace

std::optional<RootStore> MachineRootCerts(bool* noProvider) {
    return StoreListing(Crypto::StoreType::MachineRoot, noProvider);
}

std::optional<RootStore> MachineCaCerts(bool* noProvider) {
    return StoreListing(Crypto::StoreType::MachineCa, noProvider);
}

RootCertResult Configuration::InstallRootCert(const std::string& url, const RootStore* present,
                                              bool dryRun) const {
    return AddDocumentCert(
        {Crypto::StoreType::MachineRoot, "InstallRootCerts", "the machine root store"}, url,
        RootCertPin(url), present, dryRun);
}

RootCertResult Configuration::InstallIntermediateCert(const std::string& url,
                                                      const RootStore* present, bool dryRun) const {
    return AddDocumentCert({Crypto::StoreType::MachineCa, "InstallIntermediateCerts",
                            "the machine intermediate store"},
                           url, IntermediateCertPin(url), present, dryRun);
}

}  // namespace Kavrel::Core
