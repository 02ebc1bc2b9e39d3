#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Kavrel::Crypto {

// A certificate as the crypto provider describes it. Filled by the platform
// backend from a certificate file; read-only for everybody else.
class Cert {
public:
    static std::unique_ptr<Cert> Create();

    virtual ~Cert() = default;
    virtual void Init(const std::vector<unsigned char>& data, std::string path) = 0;

    const bool& HasPrivateKey() const { return hasPrivateKey; }
    const std::string& Name() const { return name; }
    const std::string& Issuer() const { return issuer; }
    const std::string& Subject() const { return subject; }
    // Lower-case hex SHA-1 of the certificate, as the store knows it.
    const std::string& Thumbprint() const { return thumbprint; }
    const std::string& SerialNb() const { return serialNb; }
    const std::string& DateValidFrom() const { return dateValidFrom; }
    const std::string& DateValidTo() const { return dateValidTo; }
    // Lower-case hex subject key identifier; empty when the listing has none.
    const std::string& SubjectKeyId() const { return subjectKeyId; }
    const std::string& FilePath() const { return filePath; }

protected:
    bool hasPrivateKey = false;
    std::string name;
    std::string issuer;
    std::string subject;
    std::string thumbprint;
    std::string serialNb;
    std::string dateValidFrom;
    std::string dateValidTo;
    std::string subjectKeyId;
    std::string filePath;
};

}  // namespace Kavrel::Crypto
