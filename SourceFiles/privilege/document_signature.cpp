#include "privilege/document_signature.h"

#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace Kavrel::Privilege {
namespace {

using Bytes = std::vector<unsigned char>;

// Signatures and keys are small; a document of more than this is no
// configuration document.
constexpr std::streamoff kMaxDocumentBytes = 64 << 20;

std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxDocumentBytes)
        return std::nullopt;
    file.seekg(0);
    Bytes bytes(static_cast<size_t>(size));
    if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::nullopt;
    return bytes;
}

std::optional<Bytes> FromBase64(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.erase(text.begin());
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    Bytes out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        int(text.size()));
    if (written < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it)
        ++padding;
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

}  // namespace

bool VerifyDocument(const std::filesystem::path& document, const std::filesystem::path& signature,
                    const std::string& publicKey, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const std::optional<Bytes> key = FromBase64(publicKey);
    if (!key || key->size() != 32)
        return fail("the built-in public key is not a base64 Ed25519 key");
    const std::optional<Bytes> text = ReadFile(document);
    if (!text)
        return fail("cannot read " + document.string());
    std::optional<Bytes> signed_ = ReadFile(signature);
    if (!signed_)
        return fail("cannot read " + signature.string());
    if (signed_->size() != 64)
        signed_ = FromBase64(std::string(signed_->begin(), signed_->end()));
    if (!signed_ || signed_->size() != 64)
        return fail(signature.string() + " holds no Ed25519 signature");

    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return fail("cannot set up the signature check");
    if (EVP_DigestVerify(context.get(), signed_->data(), signed_->size(), text->data(),
                         text->size()) != 1)
        return fail("the signature does not match the document");
    return true;
}

}  // namespace Kavrel::Privilege
