#pragma once

#include <QByteArray>
#include <QList>

#include <vector>

#include "crypto/cert.h"

namespace Kavrel::Platform {

// A certificate read through the crypto provider's "certmgr -list".
class Cert final : public Crypto::Cert {
public:
    // The bytes are not used here: certmgr reads the file itself.
    void Init(const std::vector<unsigned char>& data, std::string path) override;

    // Takes the fields from the lines of a "certmgr -list" run.
    void ReadListing(const QList<QByteArray>& lines);
    // One certificate per numbered entry ("1-------") of a listing.
    static std::vector<Cert> ReadListings(const QList<QByteArray>& lines);
};

}  // namespace Kavrel::Platform
