/*
 * Checks and makes detached Ed25519 signatures through OpenSSL's EVP interface. VerifyDocument
 * loads a document and its signature file into memory and passes the bytes to VerifyBytes, which
 * reduces the key text to 32 raw bytes and takes the signature raw or in base64. SignBytes goes
 * the other way from a PEM private key, and its base64 output is a form VerifyBytes accepts.
 * Failures come back as false or nothing, with the reason written only when the caller gave a why
 * pointer.
 */
#include "privilege/document_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>

namespace Kavrel::Privilege {
namespace {

using Bytes = std::vector<unsigned char>;

// Signatures and keys are small; a document of more than this is no
// configuration document.
constexpr std::streamoff kMaxDocumentBytes = 64 << 20;

// The whole file or nothing. An empty file is no failure: it gives an empty vector.
std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg() is -1 when the seek failed. The limit is tested before the buffer is allocated, so
    // an oversized file costs no memory; a file of exactly the limit still passes.
    if (size < 0 || size > kMaxDocumentBytes)
        return std::nullopt;
    file.seekg(0);
    Bytes bytes(static_cast<size_t>(size));
    // A file that shrank since its size was taken makes read() fail, so a half-filled buffer is
    // never returned.
    if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::nullopt;
    return bytes;
}

// Takes its own copy to trim. White space goes only from the two ends, so the newline that usually
// closes a text file does not upset the length test below.
std::optional<Bytes> FromBase64(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.erase(text.begin());
    // Base64 comes in groups of four characters, so text without its padding is refused here.
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    // Three bytes for each group, padding included: the 44 characters of a 32-byte key need 33
    // bytes here, although the last one is only padding.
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

// The raw 32 key bytes of a base64 key or a PEM public key.
std::optional<Bytes> RawPublicKey(const std::string& text) {
    // Text without a PEM header is taken as base64, where the length is all that can be checked:
    // 32 raw bytes carry no key type.
    if (text.find("-----BEGIN") == std::string::npos) {
        std::optional<Bytes> key = FromBase64(text);
        if (!key || key->size() != 32)
            return std::nullopt;
        return key;
    }
    // The BIO reads text in place and does not copy it, so text has to outlive it.
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    Bytes key(32);
    std::size_t size = key.size();
    // A PEM block may hold another kind of key, such as RSA, hence the type test before the raw
    // bytes are asked for. size goes in as the room available and comes back as the length
    // written.
    if (!pkey || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &size) != 1 || size != 32)
        return std::nullopt;
    return key;
}

std::string ToBase64(const Bytes& bytes) {
    // Four characters for each begun group of three bytes, and one for the NUL that
    // EVP_EncodeBlock appends. A 64-byte signature takes 4 * 22 + 1 = 89, and the resize below
    // leaves 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        int(bytes.size()));
    out.resize(written < 0 ? 0 : std::size_t(written));
    return out;
}

}  // namespace

bool VerifyBytes(const std::string& text, const std::string& signature,
                 const std::string& publicKey, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const std::optional<Bytes> key = RawPublicKey(publicKey);
    if (!key)
        return fail("the public key is not an Ed25519 key (base64 or PEM)");
    // Exactly 64 bytes count as a raw signature, anything else as base64. The two cannot be
    // confused: 64 characters of base64 hold at most 48 bytes, too few for a signature.
    std::optional<Bytes> signed_ = Bytes(signature.begin(), signature.end());
    if (signed_->size() != 64)
        signed_ = FromBase64(signature);
    if (!signed_ || signed_->size() != 64)
        return fail("no Ed25519 signature");
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing. OpenSSL offers it only
    // as a one-shot call, which is why the whole text must be in memory.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return fail("cannot set up the signature check");
    // Compared with 1 and not used as a truth value: an error can be negative, which would read as
    // true.
    if (EVP_DigestVerify(context.get(), signed_->data(), signed_->size(),
                         reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        return fail("the signature does not match");
    return true;
}

std::optional<std::string> SignBytes(const std::string& text, const std::string& privateKeyPem,
                                     std::string* why) {
    const auto fail = [why](const std::string& reason) -> std::optional<std::string> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(privateKeyPem.data(), int(privateKeyPem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr,
        &EVP_PKEY_free);
    if (!pkey || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519)
        return fail("not an Ed25519 private key in PEM form");
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
    Bytes signature(64);
    std::size_t size = signature.size();
    // As in VerifyBytes, no digest is named. size holds the buffer's room on entry and the
    // signature's length afterwards.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        size != 64)
        return fail("the signature could not be made");
    return ToBase64(signature);
}

// Hashes the decoded key and not its text, so the base64 and PEM forms of one key share a
// fingerprint. An unusable key gives an empty string.
std::string KeyFingerprint(const std::string& publicKey) {
    const std::optional<Bytes> key = RawPublicKey(publicKey);
    if (!key)
        return {};
    const QByteArray raw(reinterpret_cast<const char*>(key->data()), int(key->size()));
    return QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex().toStdString();
}

bool VerifyDocument(const std::filesystem::path& document, const std::filesystem::path& signature,
                    const std::string& publicKey, std::string* why) {
    // Narrower than VerifyBytes: a PEM key is refused here. The decoded bytes serve only this
    // test, since VerifyBytes decodes publicKey again.
    const std::optional<Bytes> key = FromBase64(publicKey);
    if (!key || key->size() != 32) {
        if (why)
            *why = "the built-in public key is not a base64 Ed25519 key";
        return false;
    }
    const std::optional<Bytes> text = ReadFile(document);
    if (!text) {
        if (why)
            *why = "cannot read " + document.string();
        return false;
    }
    const std::optional<Bytes> signed_ = ReadFile(signature);
    if (!signed_) {
        if (why)
            *why = "cannot read " + signature.string();
        return false;
    }
    std::string reason;
    if (VerifyBytes(std::string(text->begin(), text->end()),
                    std::string(signed_->begin(), signed_->end()), publicKey, &reason))
        return true;
    // The reasons are recognised by their exact wording in VerifyBytes. Change a text there and it
    // must change here too, or the message reaches the caller without the file's name.
    if (why)
        *why = reason == "no Ed25519 signature" ? signature.string() + " holds no Ed25519 signature"
               : reason == "the signature does not match" ? "the signature does not match the document"
                                                          : reason;
    return false;
}

}  // namespace Kavrel::Privilege
