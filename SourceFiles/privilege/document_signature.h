#pragma once

#include <filesystem>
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

}  // namespace Kavrel::Privilege
