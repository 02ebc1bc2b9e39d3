#pragma once

// The user's own signing certificates, as the token shows them without a
// PIN: each one's validity, and whether it chains to a root this machine
// trusts.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

#include "readiness/readiness.h"

namespace Kavrel::Readiness::UserCerts {

// A certificate as libcrypto reads it.
struct Certificate {
    QByteArray der;
    std::string thumbprint;  // lower-case hex SHA-1, as the stores know it
    std::string subject;     // one line, for the person who reads it
    std::string issuer;
    std::vector<std::string> subjectName;  // normalised: see NameKey
    std::vector<std::string> issuerName;
    std::string commonName;
    std::string issuerCommonName;
    std::string organisation;
    std::string owner;  // "Иванов И. И." when the name has its parts, else the common name
    std::string serial;
    std::string subjectKeyId;  // lower-case hex; empty without the extension
    std::string authorityKeyId;
    std::time_t notBefore = 0;
    std::time_t notAfter = 0;
    bool authority = false;  // a CA's certificate, not a user's
    std::vector<std::string> keyUsage;
    std::string signatureAlgorithm;
};
std::optional<Certificate> Parse(const QByteArray& der);
// Every certificate of a PEM or DER file.
std::vector<Certificate> ParseFile(const QByteArray& bytes);

// A distinguished name as a sorted list of its values, lower-cased with
// blanks collapsed: the stores' listings, libcrypto and the tokens spell
// attribute names and their order differently, the values alike.
std::vector<std::string> NameKey(const std::string& listed);

// The thumbprint prefix the check ids carry.
std::string ShortThumbprint(const std::string& thumbprint);

// The plan's entries for the token's certificates; probes the token.
std::vector<PlannedCheck> Plan(const Context& context);
CheckResult Check(const Context& context, const std::string& thumbprintPrefix);
CheckResult Summary(const Context& context);

}  // namespace Kavrel::Readiness::UserCerts
