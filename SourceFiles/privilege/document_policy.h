#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Kavrel::Privilege {

// A good signature says who wrote a document, not that it is still in force:
// an old signed document (root certificates since withdrawn) verifies for
// ever and from any address. The maker therefore writes two top-level
// fields, covered by the signature:
//   "serial"   a whole number raised with every publication;
//   "expires"  an ISO 8601 date ("2027-06-30", valid through that day, UTC)
//              or date-time ("2027-06-30T12:00:00Z"; without an offset, UTC).

// Where the highest serial accepted from each address is kept:
// Core::Limits' state directory (default /var/lib/orvant-installer) /
// "document-serials.json".
std::filesystem::path DocumentSerialsPath();

// The first moment, in seconds since the epoch, at which a document with
// this "expires" value no longer holds; nothing when it is no ISO 8601 date.
std::optional<std::int64_t> ExpiryEnd(const std::string& expires);

// For a document whose signature has been checked, fetched from address at
// now (seconds since the epoch): false with the reason when it is expired,
// older than a serial accepted before (from address; from any address when
// address has none yet), carries a malformed serial or expiry, or the serial
// record cannot be trusted or written. Otherwise records its serial and
// returns true; a missing field is a WARN line.
bool AcceptSignedDocument(const std::filesystem::path& document, const std::string& address,
                          std::int64_t now, std::string* why);

}  // namespace Kavrel::Privilege
