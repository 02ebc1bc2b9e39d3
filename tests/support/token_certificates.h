/*
 * Makes X.509 certificates in memory and stores them on a token through the PKCS#11 functions of a
 * library loaded at run time. Make is called from the root downwards, since each certificate needs
 * its issuer's name and private key; the results go to Save as DER files or to Token::Create.
 * Create opens the library, sets up one token and closes the library again on success and on
 * failure, so it can be called once per token.
 */
#pragma once

// A certificate chain made on the spot with libcrypto, and a softhsm2 token
// holding some of its certificates as certificate objects. The token's PINs
// are this fixture's own; the program never sees them.

#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace TokenCertificates {

// The private key stays with the certificate because issuing the next one in the chain needs it.
// der is empty if encoding failed.
struct TestCert {
    std::shared_ptr<X509> x;
    std::shared_ptr<EVP_PKEY> key;
    QByteArray der;
};

// field is a name OpenSSL knows, such as CN or O.
struct Name {
    const char* field;
    QString value;
};

// A certificate issued by issuer (none: self-signed), valid from fromDays
// to toDays around now. keyIds: with subject and authority key identifiers.
inline TestCert Make(const std::vector<Name>& subject, const TestCert* issuer, bool ca,
                     long fromDays, long toDays, bool keyIds = true) {
    // Counts on through the whole process, so certificates of the same issuer get different serial
    // numbers; the first one is 1001.
    static long serial = 1000;
    TestCert cert;
    cert.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
    cert.x.reset(X509_new(), X509_free);
    X509* x = cert.x.get();
    // The field counts from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    // The offset is in days from the current time, and negative is the past: -10 and -1 give a
    // certificate that has already expired.
    X509_time_adj_ex(X509_getm_notBefore(x), int(fromDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(x), int(toDays), 0, nullptr);
    X509_NAME* name = X509_get_subject_name(x);
    for (const Name& part : subject) {
        const QByteArray value = part.value.toUtf8();
        // -1 and 0 append each part as a new entry at the end, so the name keeps the order of
        // subject.
        X509_NAME_add_entry_by_txt(name, part.field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.constData()),
                                   value.size(), -1, 0);
    }
    // Copies the name, so the subject has to be complete by now: a self-signed certificate takes
    // its own as issuer.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->x.get()) : name);
    // Must come before the extensions, since the subject key identifier is a hash of this key.
    X509_set_pubkey(x, cert.key.get());
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? issuer->x.get() : x, x, nullptr, nullptr, 0);
    std::vector<std::pair<int, const char*>> extensions = {
        {NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        {NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation"}};
    if (keyIds) {
        // The order matters for a self-signed certificate: its authority identifier is read from
        // its own subject identifier, which has to be in place first.
        extensions.push_back({NID_subject_key_identifier, "hash"});
        extensions.push_back({NID_authority_key_identifier, "keyid:always"});
    }
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // Null when the value cannot be made, for example an authority identifier from an issuer
        // without a subject identifier; the certificate then goes without it. X509_add_ext stores
        // a copy, so this one is freed.
        if (extension) {
            X509_add_ext(x, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    // Signing comes after all the fields are set because the signature covers them.
    X509_sign(x, issuer ? issuer->key.get() : cert.key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the buffer itself, and it has to be freed with
    // OPENSSL_free.
    const int length = i2d_X509(x, &der);
    if (length > 0) {
        cert.der = QByteArray(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
    }
    return cert;
}

inline bool Save(const TestCert& cert, const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(cert.der) == cert.der.size();
}

// softhsm2 through its own PKCS#11 interface, in this process.
class Token {
public:
    // When the library or its entry point is missing, f_ stays null and IsValid tells so. Create
    // uses f_ unchecked, so ask IsValid first.
    Token() {
        module_ = ::dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
        auto get = module_ ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module_, "C_GetFunctionList"))
                           : nullptr;
        if (get)
            get(&f_);
    }
    ~Token() {
        if (module_)
            ::dlclose(module_);
    }
    bool IsValid() const { return f_ != nullptr; }

    // A new token in the first free slot holding certs; hidden: as private
    // objects, seen only after a login.
    bool Create(const QString& label, const std::vector<TestCert>& certs, bool hidden,
                QString* error) {
        // Finalizing also drops any open session and login, so a later Create can initialise the
        // library again.
        const auto failed = [&](const char* what, CK_RV rv) {
            *error = QStringLiteral("%1 returned 0x%2").arg(what).arg(rv, 0, 16);
            f_->C_Finalize(nullptr);
            return false;
        };
        CK_RV rv = f_->C_Initialize(nullptr);
        if (rv != CKR_OK)
            return failed("C_Initialize", rv);
        CK_SLOT_ID slot = 0;
        if (!FreeSlot(&slot))
            return failed("no free slot", 0);
        // PKCS#11 wants exactly 32 bytes padded with blanks and no terminator. Longer labels are
        // cut, counted in UTF-8 bytes, and SlotOf needs this same padded form to find the token
        // again.
        QByteArray padded = label.toUtf8().leftJustified(32, ' ', true);
        rv = f_->C_InitToken(slot, Pin(kSoPin), 8, reinterpret_cast<CK_UTF8CHAR_PTR>(padded.data()));
        if (rv != CKR_OK)
            return failed("C_InitToken", rv);
        // softhsm gives an initialised token a slot of its own.
        if (!SlotOf(padded, &slot))
            return failed("the new token's slot not found", 0);
        CK_SESSION_HANDLE session = 0;
        rv = f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK)
            return failed("C_OpenSession", rv);
        // The security officer has to log in to set the user's PIN, and must log out before the
        // user can log in. The user's login is what allows private objects to be created. The
        // numbers are the PINs' lengths and must follow them.
        if ((rv = f_->C_Login(session, CKU_SO, Pin(kSoPin), 8)) != CKR_OK ||
            (rv = f_->C_InitPIN(session, Pin(kUserPin), 6)) != CKR_OK ||
            (rv = f_->C_Logout(session)) != CKR_OK ||
            (rv = f_->C_Login(session, CKU_USER, Pin(kUserPin), 6)) != CKR_OK)
            return failed("setting the token's PINs", rv);
        int n = 0;
        for (const TestCert& cert : certs) {
            // The attributes hold only pointers, so all these locals must live until
            // C_CreateObject returns.
            CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
            CK_CERTIFICATE_TYPE type = CKC_X_509;
            CK_BBOOL yes = CK_TRUE;
            CK_BBOOL isPrivate = hidden ? CK_TRUE : CK_FALSE;
            // Counted from one: the first certificate gets the label "cert 1" and the id "1".
            QByteArray objectLabel = "cert " + QByteArray::number(++n);
            QByteArray id = QByteArray::number(n);
            QByteArray value = cert.der;
            unsigned char* subjectDer = nullptr;
            const int subjectLength = i2d_X509_NAME(X509_get_subject_name(cert.x.get()), &subjectDer);
            QByteArray subject(reinterpret_cast<const char*>(subjectDer), std::max(0, subjectLength));
            OPENSSL_free(subjectDer);
            // CKA_TOKEN stores the object on the token; without it the object would vanish with
            // the session. CKA_PRIVATE is what hidden turns on.
            CK_ATTRIBUTE attributes[] = {
                {CKA_CLASS, &certificateClass, sizeof certificateClass},
                {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                {CKA_TOKEN, &yes, sizeof yes},
                {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
                {CKA_LABEL, objectLabel.data(), CK_ULONG(objectLabel.size())},
                {CKA_ID, id.data(), CK_ULONG(id.size())},
                {CKA_VALUE, value.data(), CK_ULONG(value.size())},
                {CKA_SUBJECT, subject.data(), CK_ULONG(subject.size())},
            };
            CK_OBJECT_HANDLE object = 0;
            rv = f_->C_CreateObject(session, attributes, CK_ULONG(std::size(attributes)), &object);
            if (rv != CKR_OK)
                return failed("C_CreateObject", rv);
        }
        f_->C_Logout(session);
        f_->C_CloseSession(session);
        // Leaves the library uninitialised, as C_Initialize fails when it is called twice without
        // this in between.
        f_->C_Finalize(nullptr);
        return true;
    }

private:
    static constexpr const char* kSoPin = "12345678";  // fixture data
    static constexpr const char* kUserPin = "123456";

    static CK_UTF8CHAR_PTR Pin(const char* text) {
        return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text));
    }

    // The first call asks for the number, the second fills the list. The second may report fewer
    // slots, hence the resize. A failure gives an empty list, which the callers treat as nothing
    // found.
    std::vector<CK_SLOT_ID> Slots() {
        CK_ULONG count = 0;
        if (f_->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK)
            return {};
        std::vector<CK_SLOT_ID> ids(count);
        if (f_->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK)
            return {};
        ids.resize(count);
        return ids;
    }

    bool FreeSlot(CK_SLOT_ID* slot) {
        for (const CK_SLOT_ID id : Slots()) {
            CK_TOKEN_INFO info{};
            if (f_->C_GetTokenInfo(id, &info) == CKR_OK && !(info.flags & CKF_TOKEN_INITIALIZED)) {
                *slot = id;
                return true;
            }
        }
        return false;
    }

    bool SlotOf(const QByteArray& label, CK_SLOT_ID* slot) {
        for (const CK_SLOT_ID id : Slots()) {
            CK_TOKEN_INFO info{};
            // The label has no terminating zero, so all 32 bytes are compared, blanks included.
            if (f_->C_GetTokenInfo(id, &info) == CKR_OK &&
                QByteArray(reinterpret_cast<const char*>(info.label), 32) == label) {
                *slot = id;
                return true;
            }
        }
        return false;
    }

    void* module_ = nullptr;
    CK_FUNCTION_LIST_PTR f_ = nullptr;
};

}  // namespace TokenCertificates
