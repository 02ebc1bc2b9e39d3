#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Kavrel::Privilege {

// The configuration document names scripts that run as root, root
// certificates and trusted sites; when the build holds the maker's public
// key, a document counts only with the maker's Ed25519 signature over it.
//
// publicKey: the 32-byte Ed25519 key in base64. signature: a detached
// signature file, 64 raw bytes or their base64 text. True when the signature
// is the key's over the whole document; otherwise false with the reason.
bool VerifyDocument(const std::filesystem::path& document, const std::filesystem::path& signature,
                    const std::string& publicKey, std::string* why);

// The same check on bytes already read. publicKey: the base64 of the 32 raw
// key bytes, or a PEM "PUBLIC KEY" block (as openssl pkey -pubout writes).
bool VerifyBytes(const std::string& text, const std::string& signature,
                 const std::string& publicKey, std::string* why);

// The base64 Ed25519 signature of text by the PEM private key privateKeyPem
// (as openssl genpkey -algorithm ed25519 writes); nothing, with why, when
// the key is no Ed25519 private key.
std::optional<std::string> SignBytes(const std::string& text, const std::string& privateKeyPem,
                                     std::string* why);

// The lower-case hex SHA-256 of the raw public key, to name a key in logs.
std::string KeyFingerprint(const std::string& publicKey);

}  // namespace Kavrel::Privilege
