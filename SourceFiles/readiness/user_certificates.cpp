/*
 * Reads the certificates a token shows, plans one check for each user's certificate, and judges
 * its dates and its chain up to a root in the machine's stores. Plan, Summary and Check each read
 * the token afresh, so a later call may see a different token than the plan did. Check finds its
 * certificate by thumbprint prefix, tests the dates, then has Gather collect possible issuers and
 * Walk climb through them. Issuers are found by comparing sorted, normalised name values, which
 * lets a decoded certificate match a textual store listing. A link is proved by signature where
 * both certificates are at hand and the algorithm is supported, and otherwise counted as matched
 * by name.
 */
#include "readiness/user_certificates.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#ifndef OPENSSL_NO_ENGINE
#include <openssl/engine.h>
#endif

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>

#include "core/logger.h"
#include "core/text.h"
#include "crypto/manager.h"
#include "engine/kit_engine.h"
#include "readiness/checks.h"
#include "readiness/probe.h"

namespace Kavrel::Readiness::UserCerts {
namespace {

using Checks::Set;

constexpr const char* kPrefix = "user_certificate";
constexpr const char* kSummaryId = "user_certificates";
// Inclusive: a certificate with 30 days left gets the warning, one with 31 does not.
constexpr long kWarnDays = 30;
// Bounds the loop in Walk, counting the step that reaches the root, so a chain may hold at most
// nine authorities below it.
constexpr int kLongestChain = 10;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given, hence the local copy of it. The result is null when the
// bytes do not decode, and callers must test for that.
X509Ptr Decode(const QByteArray& der) {
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

// An absent extension arrives as null and becomes an empty string, which KeysAgree reads as
// "unknown" and not as a mismatch.
std::string Hex(const ASN1_OCTET_STRING* octets) {
    if (!octets)
        return std::string();
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)),
                      ASN1_STRING_length(octets))
        .toHex()
        .toStdString();
}

// Trims the ends, folds each run of white space into one space and lowers the case: "  Test   CA "
// becomes "test ca". Both KeyOf and NameKey go through it, so a change here affects the two sides
// of a name comparison alike.
QString Normalised(const QString& value) {
    return value.simplified().toLower();
}

// Converting to UTF-8 makes values equal whatever ASN.1 string type they were stored in. OpenSSL
// allocates the buffer, so it is copied and then freed; a negative length means the conversion
// failed and nothing is to be freed.
std::string EntryText(const X509_NAME_ENTRY* entry) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length < 0)
        return std::string();
    std::string text(reinterpret_cast<const char*>(utf8), std::size_t(length));
    OPENSSL_free(utf8);
    return text;
}

// Takes the first entry of that type, since a search from -1 starts at the beginning of the name;
// an absent attribute gives an empty string.
std::string Attribute(const X509_NAME* name, int nid) {
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    return at < 0 ? std::string() : EntryText(X509_NAME_get_entry(name, at));
}

// The name as a sorted list of values, without their attribute types. Sorting removes the order,
// as one source may print a name from the country down and another from the common name up. The
// result must stay equal to what NameKey makes of the same name in text form.
std::vector<std::string> KeyOf(const X509_NAME* name) {
    std::vector<std::string> key;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i)
        key.push_back(Normalised(QString::fromStdString(EntryText(X509_NAME_get_entry(name, i))))
                          .toStdString());
    std::sort(key.begin(), key.end());
    return key;
}

std::string OneLine(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return std::string();
    // Clearing ASN1_STRFLGS_ESC_MSB leaves bytes above 127 as they are, so Cyrillic names stay
    // readable UTF-8 instead of turning into backslash escapes.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The memory belongs to the BIO, so the text has to be copied out before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, std::size_t(std::max(0L, length)));
    BIO_free(bio);
    return text;
}

// Certificate times are in UTC, hence timegm and not mktime, which would shift them by the local
// zone. An absent or unreadable time gives 0, which Check sees as a date long past: a notAfter of
// 0 is reported as expired.
std::time_t TimeOf(const ASN1_TIME* time) {
    struct tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return 0;
    return timegm(&parts);
}

// "Иванов И. И." from the surname and the given names, as a signer is
// addressed; the common name when the certificate lacks the parts.
std::string OwnerOf(const X509_NAME* name) {
    const QString surname = QString::fromStdString(Attribute(name, NID_surname)).simplified();
    const QString given = QString::fromStdString(Attribute(name, NID_givenName)).simplified();
    if (surname.isEmpty() || given.isEmpty())
        return Attribute(name, NID_commonName);
    QString owner = surname;
    for (const QString& part : given.split(' ', Qt::SkipEmptyParts))
        owner += ' ' + part.left(1) + '.';
    return owner.toStdString();
}

#ifndef OPENSSL_NO_ENGINE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
// GOST algorithms come from Debian's engine for OpenSSL when it is
// installed; loaded once, before a GOST certificate's key is decoded.
bool GostLoaded() {
#ifdef OPENSSL_NO_ENGINE
    return false;
#else
    // The static runs its initialiser once, even with several threads calling, and keeps a failure
    // as well as a success. An engine installed while the program is running is therefore noticed
    // only after a restart.
    static const bool loaded = [] {
        ENGINE* engine = ENGINE_by_id("gost");
        if (!engine) {
            ERR_clear_error();
            Core::Logger::Log("Readiness: the GOST engine for OpenSSL is not installed; GOST "
                              "certificates are matched by names and key identifiers",
                              Core::Logger::InfoLevel, true);
            return false;
        }
        // ENGINE_init takes a functional reference that is kept for the life of the process, so
        // the algorithms stay usable. ENGINE_free below gives back only the structural reference
        // from ENGINE_by_id.
        const bool ready = ENGINE_init(engine) == 1 &&
                           ENGINE_set_default(engine, ENGINE_METHOD_ALL) == 1;
        ENGINE_free(engine);
        ERR_clear_error();
        return ready;
    }();
    return loaded;
#endif
}
#ifndef OPENSSL_NO_ENGINE
#pragma GCC diagnostic pop
#endif

// rfind with position 0 tests for a prefix. It works on the dotted form of the signature
// algorithm, so Parse must store the OID in numbers and not as a name.
bool IsGost(const Certificate& cert) {
    return cert.signatureAlgorithm.rfind("1.2.643.", 0) == 0;
}

// Unsupported is kept apart from Bad because Walk treats them differently: the first falls back to
// matching by name, the second ends the chain as a failure.
enum class Signature { Good, Bad, Unsupported };

// Whether issuer's key made child's signature; Unsupported when libcrypto
// (with the GOST engine, if any) does not know the algorithm.
Signature Verify(const Certificate& child, const Certificate& issuer) {
    if ((IsGost(child) || IsGost(issuer)) && !GostLoaded())
        return Signature::Unsupported;
    const X509Ptr x = Decode(child.der);
    const X509Ptr by = Decode(issuer.der);
    int digest = NID_undef;
    int keyType = NID_undef;
    EVP_PKEY* key = by ? X509_get0_pubkey(by.get()) : nullptr;
    // The algorithm must be known before the signature is tried, or a missing one would look like
    // a bad signature. Some algorithms, Ed25519 among them, have no separate digest and report
    // NID_undef, so that value passes without a digest lookup.
    const bool known = x && key &&
                       OBJ_find_sigid_algs(X509_get_signature_nid(x.get()), &digest, &keyType) &&
                       (digest == NID_undef || EVP_get_digestbynid(digest));
    if (!known) {
        ERR_clear_error();
        return Signature::Unsupported;
    }
    // X509_verify checks the signature alone, not names, dates or the issuer's right to sign. It
    // returns 0 for a mismatch and a negative value for an error, and both count as Bad here.
    const int verified = X509_verify(x.get(), key);
    ERR_clear_error();
    return verified == 1 ? Signature::Good : Signature::Bad;
}

// A certificate of the crypto provider's stores as its listing shows it.
struct Stored {
    // Compared as plain text with the lower-case hex that Parse produces, so it has to come in the
    // same form.
    std::string thumbprint;
    std::string subject;
    std::string issuer;
    // Left empty for roots, whose listing gives only a thumbprint and a subject.
    std::string keyId;
    std::vector<std::string> subjectName;
    std::vector<std::string> issuerName;
};

struct Sources {
    // Stays false both when the kit has no crypto provider and when reading failed; only the
    // second case fills the two texts below.
    bool storesRead = false;
    std::string unreadableRu;
    std::string unreadableEn;
    std::vector<Stored> roots;
    std::vector<Stored> authorities;
    std::vector<Certificate> token;  // the token's CA certificates
    std::vector<Certificate> documentIntermediates;
    std::vector<Certificate> documentRoots;
    std::map<std::string, std::string> documentUrls;  // by thumbprint
};

// A listed name's parts with their values unescaped, in RFC 2253's
// escapes and quotes alike: CN=A\\, B,O="C, D" gives (CN, A, B), (O, C, D).
std::vector<std::pair<std::string, std::string>> Parts(const std::string& listed) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string attribute;
    // Collected as bytes and decoded as UTF-8 only in flush, because an escaped letter may span
    // several escapes: \D0\98 is one Cyrillic letter, and decoding each byte by itself would spoil
    // it.
    QByteArray value;
    bool inValue = false;
    bool quoted = false;
    const auto flush = [&] {
        // Text with no "=" in it is dropped, as is the empty piece after a trailing comma.
        if (inValue)
            parts.emplace_back(QString::fromStdString(attribute).trimmed().toUpper().toStdString(),
                               QString::fromUtf8(value).trimmed().toStdString());
        attribute.clear();
        value.clear();
        inValue = false;
    };
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const char c = listed[i];
        // A backslash followed by two hex digits stands for one byte, so \D0 adds 0xD0 and skips
        // two characters; before anything else it keeps the next character literally, so "\," adds
        // a comma that does not end the value. A backslash at the very end has nothing to escape
        // and falls through as an ordinary character.
        if (c == '\\' && i + 1 < listed.size()) {
            const bool hex = i + 2 < listed.size() && std::isxdigit(static_cast<unsigned char>(listed[i + 1])) &&
                             std::isxdigit(static_cast<unsigned char>(listed[i + 2]));
            const int byte = hex ? std::stoi(listed.substr(i + 1, 2), nullptr, 16) : 0;
            const char escaped = hex ? char(byte) : listed[i + 1];
            if (inValue)
                value += escaped;
            else
                attribute += escaped;
            i += hex ? 2 : 1;
            continue;
        }
        // Quotes only switch the mode and are not kept. Outside them a comma ends a part, and so
        // does the plus sign that joins attributes in a multi-valued component; inside them both
        // belong to the value.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == '+')) {
            // Only the first "=" splits attribute from value. Later ones fall to the branch that
            // appends to the value, so CN=a=b gives (CN, a=b).
            flush();
        } else if (!inValue && c == '=') {
            inValue = true;
        } else if (inValue) {
            value += c;
        } else {
            attribute += c;
        }
    }
    flush();
    return parts;
}

// Falls back to the whole listed name when it has no CN, so that messages still have something to
// show.
std::string CommonNameOf(const std::string& listed) {
    for (const auto& [attribute, value] : Parts(listed))
        if (attribute == "CN")
            return value;
    return listed;
}

// Entries without a thumbprint are left out, since Walk uses it both to find a full copy and to
// recognise an authority it has already passed.
std::vector<Stored> FromListing(const std::vector<std::unique_ptr<Crypto::Cert>>& certs) {
    std::vector<Stored> stored;
    for (const std::unique_ptr<Crypto::Cert>& cert : certs)
        if (cert && !cert->Thumbprint().empty())
            stored.push_back({cert->Thumbprint(), cert->Subject(), cert->Issuer(),
                              cert->SubjectKeyId(), NameKey(cert->Subject()), NameKey(cert->Issuer())});
    return stored;
}

// A pin recorded as "malformed" stops the download altogether. An empty path or an unreadable file
// also ends in an empty list, so a failed address merely offers no candidates and does not fail
// the check.
std::vector<Certificate> Fetched(const std::string& url, const std::string& pin) {
    if (pin == "malformed")
        return {};
    const std::filesystem::path path = Crypto::Manager().FetchCertFile(url, pin);
    if (path.empty())
        return {};
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseFile(QByteArray::fromStdString(bytes));
}

// Collects everything Walk may use. The token's authorities come first because they need no
// provider; the configuration's certificates are fetched only once both stores have been read.
Sources Gather(const Context& context, const std::vector<Certificate>& onToken) {
    Sources sources;
    for (const Certificate& cert : onToken)
        if (cert.authority)
            sources.token.push_back(cert);
    if (!FactsOf(context.kit).cryptoProvider)
        return sources;
    bool noProvider = false;
    const std::optional<Core::RootStore> roots = context.Machine().RootStore(&noProvider);
    std::vector<std::unique_ptr<Crypto::Cert>> listed;
    // The authorities are listed only if the roots were read; without roots no chain could end, so
    // either failure abandons the whole step.
    const Crypto::Status authorities =
        roots ? Crypto::Manager().ListStore(Crypto::StoreType::MachineCa, listed)
              : Crypto::Status::UnknownError;
    if (!roots || authorities != Crypto::Status::Success) {
        sources.unreadableRu = noProvider ? "КриптоПро CSP не установлен"
                                          : "не удалось прочитать хранилища сертификатов";
        sources.unreadableEn = noProvider ? "CryptoPro CSP is not installed"
                                          : "the provider's certificate stores could not be read";
        return sources;
    }
    sources.storesRead = true;
    // A root is entered as its own issuer, because the store reports only a subject.
    for (const auto& [thumbprint, stored] : *roots)
        sources.roots.push_back({thumbprint, stored.subject, stored.subject, std::string(),
                                 NameKey(stored.subject), NameKey(stored.subject)});
    sources.authorities = FromListing(listed);
    if (context.configuration) {
        const Core::Configuration& document = *context.configuration;
        for (const std::string& url : document.IntermediateCertsUrls())
            for (Certificate& cert : Fetched(url, document.IntermediateCertPin(url))) {
                // Must come before the move below, which empties the certificate. emplace keeps
                // the first address for a thumbprint, so an intermediate's address wins over a
                // root's when the same certificate is found under both.
                sources.documentUrls.emplace(cert.thumbprint, url);
                sources.documentIntermediates.push_back(std::move(cert));
            }
        for (const std::string& url : document.RootCertsUrls())
            for (Certificate& cert : Fetched(url, document.RootCertPin(url))) {
                sources.documentUrls.emplace(cert.thumbprint, url);
                sources.documentRoots.push_back(std::move(cert));
            }
    }
    return sources;
}

// One link of the chain being walked: a certificate at hand, or a store's
// listing of one.
struct Node {
    // Empty when only a store's listing is known; the link to the next issuer is then matched by
    // name, as there is no signature to verify.
    std::optional<Certificate> cert;
    std::vector<std::string> issuerName;
    std::string issuerCommonName;
    std::string authorityKeyId;
    bool leaf = false;
};

Node NodeOf(const Certificate& cert, bool leaf) {
    return {cert, cert.issuerName, cert.issuerCommonName, cert.authorityKeyId, leaf};
}

// The listing carries no authority key identifier, so it stays empty and KeysAgree accepts an
// issuer on its name alone.
Node NodeOf(const Stored& stored) {
    return {std::nullopt, stored.issuerName, CommonNameOf(stored.issuer), std::string(), false};
}

// Only two known and different identifiers rule an issuer out: "a1" against "b2" fails, while "a1"
// against an empty string passes. This tells apart authorities that share a name but have
// different keys, without rejecting certificates that lack the extension.
bool KeysAgree(const std::string& authorityKeyId, const std::string& subjectKeyId) {
    return authorityKeyId.empty() || subjectKeyId.empty() || authorityKeyId == subjectKeyId;
}

// The outcome of Walk: either built is set, or badSignature or missing says why not. The other
// missing fields say where the absent issuer can be had.
struct Chain {
    bool built = false;
    std::vector<std::string> path;  // the authorities' common names, upwards
    int bySignature = 0;
    int byName = 0;
    std::string missing;  // the issuer not found, by its common name
    bool missingRoot = false;
    bool missingInDocument = false;
    std::string missingUrl;  // the document's address of it
    bool missingAmongRoots = false;  // the document names it a root
    bool missingOnToken = false;
    std::string badSignature;  // the issuer whose key does not match a signature
};

// Climbs from the leaf one issuer at a time. With a leaf issued by Sub and Sub issued by Root, the
// first pass finds no root named Sub and steps to it among the authorities; the second finds Root,
// which gives the path Sub, Root and two links.
Chain Walk(const Certificate& leaf, const Sources& sources) {
    Chain chain;
    // Store listings hold no certificate bytes, so a copy with the same thumbprint from the token
    // or the configuration supplies the key. The pointer leads into sources, which must outlive
    // the walk.
    const auto copyOf = [&](const std::string& thumbprint) -> const Certificate* {
        for (const auto* list :
             {&sources.token, &sources.documentIntermediates, &sources.documentRoots})
            for (const Certificate& cert : *list)
                if (cert.thumbprint == thumbprint)
                    return &cert;
        return nullptr;
    };
    // A link is verified by signature when both certificates are at hand.
    const auto link = [&](const Node& from, const Certificate* issuer, const std::string& name) {
        // Counts the link by the way it was proved. False means a signature that does not match,
        // and the callers then end the walk at once.
        if (from.cert && issuer) {
            switch (Verify(*from.cert, *issuer)) {
            case Signature::Good: ++chain.bySignature; return true;
            case Signature::Bad: chain.badSignature = name; return false;
            case Signature::Unsupported: break;
            }
        }
        ++chain.byName;
        return true;
    };
    // Keeps the walk from going round in circles when authorities have certified each other; the
    // leaf is included from the start.
    std::set<std::string> seen{leaf.thumbprint};
    Node node = NodeOf(leaf, true);
    for (int depth = 0; depth < kLongestChain; ++depth) {
        bool stepped = false;
        // Roots are tried before authorities, so the walk ends at the first trusted name even if
        // the intermediate store holds a certificate with that name too.
        for (const Stored& root : sources.roots) {
            const Certificate* copy = copyOf(root.thumbprint);
            // The key identifier can be compared only when a full copy of the root is at hand;
            // otherwise the name decides.
            if (root.subjectName != node.issuerName ||
                (copy && !KeysAgree(node.authorityKeyId, copy->subjectKeyId)))
                continue;
            const std::string name = CommonNameOf(root.subject);
            if (!link(node, copy, name))
                return chain;
            chain.path.push_back(name);
            chain.built = true;
            return chain;
        }
        for (const Stored& authority : sources.authorities) {
            if (authority.subjectName != node.issuerName || seen.count(authority.thumbprint) ||
                !KeysAgree(node.authorityKeyId, authority.keyId))
                continue;
            const Certificate* copy = copyOf(authority.thumbprint);
            const std::string name = CommonNameOf(authority.subject);
            if (!link(node, copy, name))
                return chain;
            chain.path.push_back(name);
            seen.insert(authority.thumbprint);
            // With a full copy the next link can again be verified by signature; with a listing
            // alone it will be matched by name.
            node = copy ? NodeOf(*copy, false) : NodeOf(authority);
            stepped = true;
            break;
        }
        if (stepped)
            continue;
        // Not on this machine: say where it can be had, if anywhere.
        chain.missing = node.issuerCommonName;
        // A first guess by position: what is missing directly above the leaf is taken for an
        // intermediate, anything higher for a root. If a copy turns up below, whether its subject
        // equals its issuer settles the question instead.
        chain.missingRoot = !node.leaf;
        // The search does not stop at a match, so flags from several lists add up and the name and
        // address come from the last match. An issuer found on the token and in the configuration
        // sets both flags, and Check then prefers the configuration.
        for (const auto* list : {&sources.documentIntermediates, &sources.token, &sources.documentRoots})
            for (const Certificate& cert : *list)
                if (cert.subjectName == node.issuerName &&
                    KeysAgree(node.authorityKeyId, cert.subjectKeyId)) {
                    chain.missing = cert.commonName.empty() ? cert.subject : cert.commonName;
                    chain.missingRoot = cert.subjectName == cert.issuerName;
                    if (list == &sources.token) {
                        chain.missingOnToken = true;
                    } else {
                        chain.missingInDocument = true;
                        // at() finds an entry for each certificate in the two document lists,
                        // because Gather records the address before adding the certificate.
                        chain.missingUrl = sources.documentUrls.at(cert.thumbprint);
                        chain.missingAmongRoots = list == &sources.documentRoots;
                    }
                }
        return chain;
    }
    // Reached only when kLongestChain steps did not end at a root; the next issuer up is then
    // reported as missing.
    chain.missing = node.issuerCommonName;
    return chain;
}

// Shown to people, so in local time, while DateIso stays in UTC. The two may differ by a day:
// 22:30 UTC already falls on the next date at UTC+3.
std::string DateRu(std::time_t when) {
    return QDateTime::fromSecsSinceEpoch(qint64(when)).toLocalTime().toString("dd.MM.yyyy").toStdString();
}

std::string DateIso(std::time_t when) {
    return QDateTime::fromSecsSinceEpoch(qint64(when), Qt::UTC).toString(Qt::ISODate).toStdString();
}

// What the token shows: its certificates, or why there are none to check.
struct Listing {
    // When this is false, either noModule is set or the two failure texts are filled.
    bool read = false;
    bool noModule = false;  // the kit has no library, or it is not installed
    std::string failureRu;
    std::string failureEn;
    int tokens = 0;
    int hidingTokens = 0;  // need a login and show nothing before it
    std::string tokenError;  // a token that could not be read, the library's words
    std::vector<Certificate> certificates;  // unique by thumbprint
};

Listing Read(const Context& context) {
    Listing listing;
    const KitFacts facts = FactsOf(context.kit);
    bool installed = false;
    std::error_code error;
    // One directory holding the library is enough. The error_code overload keeps an unreadable
    // directory from throwing.
    for (const std::string& directory : ModuleDirectories())
        installed = installed || std::filesystem::exists(context.Path(directory + "/" + facts.tokenModule), error);
    // The empty name needs its own test: without it the path would be the directory itself, and an
    // existing directory would pass for an installed library.
    if (facts.tokenModule.empty() || !installed) {
        listing.noModule = true;
        return listing;
    }
    const ProbeAnswer answer = RunProbe(
        context, {"pkcs11", QString::fromStdString(facts.tokenModule), "certificates"});
    // No answer from the probe and an answer that reports failure are different cases: the first
    // brings its own texts, the second means the library did not load.
    if (!answer.answered || !answer.json.value("ok").toBool()) {
        listing.failureRu = answer.answered ? "библиотека токена не загружается" : answer.failureRu;
        listing.failureEn = answer.answered
                                ? "the token library does not load: " +
                                      answer.json.value("error").toString().toStdString()
                                : answer.failureEn;
        return listing;
    }
    listing.read = true;
    std::set<std::string> seen;
    for (const QJsonValue& value : answer.json.value("tokens").toArray()) {
        const QJsonObject token = value.toObject();
        // Only an explicit false skips a token; one that does not report the field is counted.
        if (token.contains("initialized") && !token.value("initialized").toBool())
            continue;
        ++listing.tokens;
        // A later token's error replaces an earlier one. The token's certificates, if any came
        // along, are still read.
        if (token.contains("error"))
            listing.tokenError = token.value("error").toString().toStdString();
        const QJsonArray certificates = token.value("certificates").toArray();
        if (certificates.isEmpty() && token.value("login_required").toBool() && !token.contains("error"))
            ++listing.hidingTokens;
        for (const QJsonValue& entry : certificates) {
            const QByteArray der = QByteArray::fromBase64(entry.toObject().value("value").toString().toLatin1());
            std::optional<Certificate> cert = Parse(der);
            // Entries that do not parse are dropped, and a certificate present on two tokens is
            // kept once, so Plan does not list it twice.
            if (cert && seen.insert(cert->thumbprint).second)
                listing.certificates.push_back(std::move(*cert));
        }
    }
    return listing;
}

// Leaves out authorities and self-issued certificates, whose subject and issuer are the same;
// neither gets a check of its own.
bool IsUsers(const Certificate& cert) {
    return !cert.authority && cert.subjectName != cert.issuerName;
}

// Identifies the certificate by thumbprint prefix and organisation, leaving out the owner's name,
// which Check puts only into shownRu.
std::string MaskedRu(const Certificate& cert) {
    return "Сертификат " + ShortThumbprint(cert.thumbprint) +
           (cert.organisation.empty() ? "" : " (" + cert.organisation + ")");
}

std::string MaskedEn(const Certificate& cert) {
    return "The certificate " + ShortThumbprint(cert.thumbprint) +
           (cert.organisation.empty() ? "" : " (" + cert.organisation + ")");
}

}  // namespace

// The textual counterpart of KeyOf. "CN=Test CA, O=Org" and "O=Org, CN=Test  CA" both give {"org",
// "test ca"}, so they compare equal.
std::vector<std::string> NameKey(const std::string& listed) {
    std::vector<std::string> key;
    for (const auto& part : Parts(listed))
        key.push_back(Normalised(QString::fromStdString(part.second)).toStdString());
    std::sort(key.begin(), key.end());
    return key;
}

// The first eight hex digits, that is four bytes. They form part of the check's id, and Check
// compares them for equality, so Plan and Check must shorten in the same way.
std::string ShortThumbprint(const std::string& thumbprint) {
    return thumbprint.substr(0, 8);
}

std::optional<Certificate> Parse(const QByteArray& der) {
    const X509Ptr x = Decode(der);
    if (!x)
        return std::nullopt;
    Certificate cert;
    cert.der = der;
    // The thumbprint is the SHA-1 of the encoded bytes; it serves to identify the certificate, not
    // to prove anything about it.
    cert.thumbprint = QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toStdString();
    const X509_NAME* subject = X509_get_subject_name(x.get());
    const X509_NAME* issuer = X509_get_issuer_name(x.get());
    cert.subject = OneLine(subject);
    cert.issuer = OneLine(issuer);
    cert.subjectName = KeyOf(subject);
    cert.issuerName = KeyOf(issuer);
    cert.commonName = Attribute(subject, NID_commonName);
    cert.issuerCommonName = Attribute(issuer, NID_commonName);
    // Gives messages a full issuer name to show when the issuer has no common name.
    if (cert.issuerCommonName.empty())
        cert.issuerCommonName = cert.issuer;
    cert.organisation = Attribute(subject, NID_organizationName);
    cert.owner = OwnerOf(subject);
    if (cert.owner.empty())
        cert.owner = ShortThumbprint(cert.thumbprint);
    // BN_bn2hex writes upper case, so the text is lowered to match the other hex fields. The
    // number and the string are separate allocations and each needs its own free.
    if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr)) {
        if (char* hex = BN_bn2hex(serial)) {
            cert.serial = QByteArray(hex).toLower().toStdString();
            OPENSSL_free(hex);
        }
        BN_free(serial);
    }
    cert.subjectKeyId = Hex(X509_get0_subject_key_id(x.get()));
    cert.authorityKeyId = Hex(X509_get0_authority_key_id(x.get()));
    cert.notBefore = TimeOf(X509_get0_notBefore(x.get()));
    cert.notAfter = TimeOf(X509_get0_notAfter(x.get()));
    // X509_check_ca also returns positive values for old or loosely marked certificates, such as
    // self-signed version 1 ones. Requiring the basic constraints extension narrows this to
    // certificates that declare themselves authorities.
    cert.authority = X509_check_ca(x.get()) > 0 && (X509_get_extension_flags(x.get()) & EXFLAG_BCONS);
    // Without the extension X509_get_key_usage returns a value with all bits set, which would list
    // every use; the flag test leaves keyUsage empty instead.
    if (X509_get_extension_flags(x.get()) & EXFLAG_KUSAGE) {
        const uint32_t usage = X509_get_key_usage(x.get());
        const std::pair<uint32_t, const char*> kWords[] = {
            {KU_DIGITAL_SIGNATURE, "digitalSignature"}, {KU_NON_REPUDIATION, "nonRepudiation"},
            {KU_KEY_ENCIPHERMENT, "keyEncipherment"},   {KU_DATA_ENCIPHERMENT, "dataEncipherment"},
            {KU_KEY_AGREEMENT, "keyAgreement"},         {KU_KEY_CERT_SIGN, "keyCertSign"},
            {KU_CRL_SIGN, "cRLSign"}};
        for (const auto& [bit, word] : kWords)
            if (usage & bit)
                cert.keyUsage.push_back(word);
    }
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, x.get());
    const ASN1_OBJECT* oid = nullptr;
    if (algorithm)
        X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    char dotted[128] = {0};
    // The last argument asks for dotted numbers even where OpenSSL knows a name for the algorithm;
    // IsGost depends on that.
    if (oid && OBJ_obj2txt(dotted, sizeof dotted, oid, 1) > 0)
        cert.signatureAlgorithm = dotted;
    // Drops errors left by optional fields, so that later OpenSSL calls on this thread do not find
    // them in the queue.
    ERR_clear_error();
    return cert;
}

// Accepts PEM with any number of certificates, or a single DER certificate. Text between PEM
// blocks is ignored, and a block that does not parse is skipped without losing the others.
std::vector<Certificate> ParseFile(const QByteArray& bytes) {
    static const QByteArray kBegin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray kEnd = "-----END CERTIFICATE-----";
    std::vector<Certificate> certs;
    for (int at = bytes.indexOf(kBegin); at >= 0; at = bytes.indexOf(kBegin, at)) {
        const int body = at + kBegin.size();
        // A block cut off before its end marker stops the scan; certificates already read are
        // kept.
        const int end = bytes.indexOf(kEnd, body);
        if (end < 0)
            break;
        if (std::optional<Certificate> cert =
                Parse(QByteArray::fromBase64(bytes.mid(body, end - body).simplified().replace(' ', ""))))
            certs.push_back(std::move(*cert));
        at = end + kEnd.size();
    }
    // The bytes are tried as DER only if they hold no PEM header of any kind, so a PEM file with
    // just a key in it gives an empty list.
    if (certs.empty() && !bytes.contains("-----BEGIN"))
        if (std::optional<Certificate> cert = Parse(bytes))
            certs.push_back(std::move(*cert));
    return certs;
}

std::vector<PlannedCheck> Plan(const Context& context) {
    std::vector<PlannedCheck> plan;
    const Listing listing = Read(context);
    for (const Certificate& cert : listing.certificates)
        if (IsUsers(cert))
            plan.push_back({std::string(kPrefix) + "." + ShortThumbprint(cert.thumbprint),
                            "Сертификат " + ShortThumbprint(cert.thumbprint),
                            "User certificate " + ShortThumbprint(cert.thumbprint)});
    // The plan is never empty: with no user's certificate to check, the summary takes its place
    // and explains why.
    if (plan.empty())
        plan.push_back({kSummaryId, "Сертификаты на токене", "Certificates on the token"});
    return plan;
}

CheckResult Summary(const Context& context) {
    CheckResult result = Checks::Make(kSummaryId, "Сертификаты на токене", "Certificates on the token");
    const KitFacts facts = FactsOf(context.kit);
    const Listing listing = Read(context);
    if (listing.noModule) {
        Set(result, CheckStatus::Skip, "Сертификаты на токене не проверяются: нет библиотеки токена.",
            "The token's certificates are not read: the kit's token library is not there.");
        return result;
    }
    if (!listing.read) {
        Set(result, CheckStatus::Warn, "Не удалось прочитать сертификаты с токена: " + listing.failureRu + ".",
            "The token's certificates could not be read: " + listing.failureEn + ".");
        return result;
    }
    result.details.insert("tokens", listing.tokens);
    long users = 0;
    for (const Certificate& cert : listing.certificates)
        users += IsUsers(cert) ? 1 : 0;
    result.details.insert("certificates", int(users));
    // The order matters: certificates that were found outweigh an error on another token, and an
    // error outweighs a token that merely hides its contents. The count can be above zero although
    // the plan chose the summary, if a token was plugged in since.
    if (listing.tokens == 0) {
        Set(result, CheckStatus::Warn,
            "Не найден " + facts.tokenRu + ": подключите его, чтобы проверить сертификат.",
            "No token is connected, so no certificate was checked.");
    } else if (users > 0) {
        Set(result, CheckStatus::Ok,
            "На токене сертификатов: " + std::to_string(users) + "; проверьте готовность ещё раз, чтобы увидеть каждый.",
            std::to_string(users) + " certificates on the token; they are checked one by one on the next run.");
    } else if (!listing.tokenError.empty()) {
        Set(result, CheckStatus::Warn, "Не удалось прочитать сертификаты с токена.",
            "The token's certificates could not be read: " + listing.tokenError + ".");
    } else if (listing.hidingTokens > 0) {
        Set(result, CheckStatus::Warn,
            "Токен не показывает сертификаты без PIN-кода: проверить их срок и цепочку заранее нельзя.",
            "The token requires a login and shows no certificate before it; the certificates were "
            "not checked (no PIN is ever asked for).");
    } else {
        Set(result, CheckStatus::Warn, "На токене нет сертификата: подписывать нечем.",
            "The token holds no certificate to sign with.");
    }
    return result;
}

CheckResult Check(const Context& context, const std::string& thumbprintPrefix) {
    const std::string id = std::string(kPrefix) + "." + thumbprintPrefix;
    CheckResult result;
    result.id = id;
    result.titleRu = "Сертификат " + thumbprintPrefix;
    result.titleEn = "User certificate " + thumbprintPrefix;
    const Listing listing = Read(context);
    const Certificate* found = nullptr;
    // Keeps the first match. The pointer leads into listing, which therefore has to live as long
    // as the reference taken from it below.
    for (const Certificate& cert : listing.certificates)
        if (!found && IsUsers(cert) && ShortThumbprint(cert.thumbprint) == thumbprintPrefix)
            found = &cert;
    if (!found) {
        Set(result, CheckStatus::Warn,
            "Сертификат " + thumbprintPrefix + " больше не виден на токене: токен отключён?",
            "The certificate " + thumbprintPrefix + " is no longer seen on the token.");
        return result;
    }
    const Certificate& cert = *found;
    const std::time_t now = std::time(nullptr);
    // Rounds up to whole days: one second left counts as 1 day, and 86401 seconds give (86401 +
    // 86399) / 86400 = 2.
    const long daysLeft = cert.notAfter > now ? long((cert.notAfter - now + 86399) / 86400) : 0;
    result.details.insert("thumbprint_prefix", QString::fromStdString(thumbprintPrefix));
    result.details.insert("organisation", QString::fromStdString(cert.organisation));
    result.details.insert("issuer", QString::fromStdString(cert.issuerCommonName));
    result.details.insert("not_before", QString::fromStdString(DateIso(cert.notBefore)));
    result.details.insert("not_after", QString::fromStdString(DateIso(cert.notAfter)));
    result.details.insert("days_left", int(daysLeft));
    QJsonArray usage;
    for (const std::string& word : cert.keyUsage)
        usage.append(QString::fromStdString(word));
    result.details.insert("key_usage", usage);

    const std::string shownRu = "Сертификат " + cert.owner + ": ";
    const std::string maskedRu = MaskedRu(cert) + ": ";
    const std::string maskedEn = MaskedEn(cert) + " ";
    // Writes each verdict twice: the message in the result masks the owner, and shownRu names
    // them.
    const auto say = [&](CheckStatus status, const std::string& ru, const std::string& en) {
        Set(result, status, maskedRu + ru, maskedEn + en);
        result.shownRu = shownRu + ru;
    };
    if (cert.notBefore > now) {
        say(CheckStatus::Fail,
            "ещё не действует, начнёт действовать " + DateRu(cert.notBefore) +
                " — проверьте дату и время компьютера.",
            "is not valid yet: it starts on " + DateIso(cert.notBefore) + ".");
        return result;
    }
    if (cert.notAfter <= now) {
        say(CheckStatus::Fail,
            "срок действия истёк " + DateRu(cert.notAfter) + " — получите новый в удостоверяющем центре.",
            "expired on " + DateIso(cert.notAfter) + ".");
        return result;
    }

    // Comes after the date checks, so a certificate that fails on its dates costs no store reading
    // or downloads.
    const Sources sources = Gather(context, listing.certificates);
    QJsonObject chainFacts;
    // A kit without a provider has no stores to check against, so the chain is marked unchecked
    // and only the expiry decides. Stores that should be there but could not be read give a
    // warning and end the check.
    if (!FactsOf(context.kit).cryptoProvider) {
        chainFacts.insert("checked", false);
        result.details.insert("chain", chainFacts);
    } else if (!sources.storesRead) {
        chainFacts.insert("checked", false);
        result.details.insert("chain", chainFacts);
        say(CheckStatus::Warn,
            "действует до " + DateRu(cert.notAfter) + ", но цепочку проверить не удалось: " +
                sources.unreadableRu + ".",
            "is valid until " + DateIso(cert.notAfter) + "; its chain could not be checked: " +
                sources.unreadableEn + ".");
        return result;
    } else {
        const Chain chain = Walk(cert, sources);
        QJsonArray path;
        for (const std::string& name : chain.path)
            path.append(QString::fromStdString(name));
        chainFacts.insert("checked", true);
        chainFacts.insert("built", chain.built);
        chainFacts.insert("path", path);
        chainFacts.insert("links_by_signature", chain.bySignature);
        chainFacts.insert("links_by_name", chain.byName);
        if (!chain.missing.empty())
            chainFacts.insert("missing", QString::fromStdString(chain.missing));
        result.details.insert("chain", chainFacts);
        // Tested before built: a bad signature leaves built false and missing empty, so the branch
        // below would report a missing certificate without a name.
        if (!chain.badSignature.empty()) {
            say(CheckStatus::Fail,
                "цепочка не построена — подпись не сходится с сертификатом «" + chain.badSignature + "».",
                "does not chain: the signature does not match the key of \"" + chain.badSignature + "\".");
            return result;
        }
        if (!chain.built) {
            const std::string what = chain.missingRoot ? "корневого" : "промежуточного";
            std::string where;
            std::string whereEn;
            if (chain.missingInDocument) {
                // The kit engine's own certificate step puts it in its
                // store, as the configuration would.
                result.fix.kind = chain.missingAmongRoots ? Fix::Kind::AddRootCertificates
                                                          : Fix::Kind::AddIntermediateCertificates;
                // The fix receives the address, not the certificate, and the root flag decides
                // which kind of fix it is. A copy found only on the token gets an explanation but
                // no fix.
                result.fix.items = {chain.missingUrl};
                where = "; он есть в настройках — нажмите «Исправить», чтобы установить его";
                whereEn = "; the configuration has it, and the fix installs it";
            } else if (chain.missingOnToken) {
                where = "; он есть на токене, но не установлен в хранилище компьютера";
                whereEn = "; the token carries it, but the machine store does not";
            }
            say(CheckStatus::Fail,
                "цепочка не построена — нет " + what + " сертификата «" + chain.missing + "»" + where + ".",
                "does not chain to a trusted root: the " +
                    std::string(chain.missingRoot ? "root" : "intermediate") + " certificate \"" +
                    chain.missing + "\" is missing" + whereEn + ".");
            return result;
        }
    }
    // Expired certificates have already returned, so at least one day is left here.
    if (daysLeft <= kWarnDays) {
        say(CheckStatus::Warn,
            "истекает через " + Checks::CountRu(daysLeft, "день", "дня", "дней") +
                " — продлите его в удостоверяющем центре.",
            "expires in " + Checks::CountEn(daysLeft, "day", "days") + " (" + DateIso(cert.notAfter) + ").");
        return result;
    }
    say(CheckStatus::Ok, "действует до " + DateRu(cert.notAfter) + ".",
        "is valid until " + DateIso(cert.notAfter) + ".");
    return result;
}

}  // namespace Kavrel::Readiness::UserCerts
