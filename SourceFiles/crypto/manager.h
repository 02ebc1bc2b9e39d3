#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypto/cert.h"
#include "core/step_result.h"
#include "crypto/crypto.h"

namespace Kavrel::Crypto {

// Adds certificates to the crypto provider's stores; a fresh backend per call.
class Manager {
public:
    // Downloads the certificate file at url and adds it to store: the three
    // steps below, one after another.
    Status AddCertToStore(const std::string& url, StoreType store) const;
    // Stores the certificate file at url in the download directory; an
    // empty path when it could not be fetched.
    std::filesystem::path FetchCertFile(const std::string& url, const std::string& sha256 = {},
                                        Core::StepResult* result = nullptr) const;
    // Reads a fetched certificate file into cert.
    Status ReadCertFile(const std::filesystem::path& path, Cert& cert, std::string* why = nullptr) const;
    Status AddCertToStore(const Cert& cert, StoreType store, std::string* why = nullptr) const;
    // What the store holds now.
    Status ListStore(StoreType store, std::vector<std::unique_ptr<Cert>>& certs) const;
};

// The SHA-1 thumbprints (lower-case hex, as a store listing gives them) of
// the certificates a file holds: one per PEM block, or the whole file as DER.
std::vector<std::string> ThumbprintsOf(const std::vector<unsigned char>& file);

}  // namespace Kavrel::Crypto
