#pragma once

#include <string>

#include <QByteArray>

namespace Kavrel::Readiness {

// The crypto provider's licence as "cpconfig -license -view" shows it.
struct Licence {
    enum class State { Unknown, Permanent, Trial, Expired };
    State state = State::Unknown;
    int daysLeft = -1;         // Trial: whole days still left
    std::string maskedSerial;  // never the serial itself
    std::string type;          // "Client", "Server", ... when the tool says
};

// Reads the tool's listing: a serial of dash-separated groups, an
// "Expires: N day(s)" line for a term licence, the word "permanent" for
// one without a term, "expired" for one past its term.
Licence ParseLicence(const QByteArray& listing);

// The serial's first group, every other character masked: enough to tell a
// product and version, never enough to use or resell the key.
std::string MaskSerial(const std::string& serial);

}  // namespace Kavrel::Readiness
