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

// A serial is held against the highest accepted for the same document, the
// file name of its address ("linux_deb_config.json"), whichever host served
// either: a mirror still holding an older copy is a rollback like any other.
// The deb and rpm documents are published apart, so neither holds back the
// other. A document with no record yet, on a first run or a new machine,
// is accepted with any serial and recorded: nothing older is known, and its
// expiry bounds how old a replay can be. Once any serial is recorded, a
// document without one is refused (it predates serials).
//
// Where the record is kept: Core::Limits' state directory (default
// /var/lib/orvant-installer) / "document-serials.json",
// {"serials": {"<document name>": n}}; a record of an earlier version, keyed
// by address, counts for each address's document.
std::filesystem::path DocumentSerialsPath();

// The first moment, in seconds since the epoch, at which a document with
// this "expires" value no longer holds; nothing when it is no ISO 8601 date.
std::optional<std::int64_t> ExpiryEnd(const std::string& expires);

// For a document whose signature has been checked, fetched from address at
// now (seconds since the epoch): false with the reason when it is expired,
// older than a serial accepted before for the same document (from any
// address), carries a malformed serial or expiry, or the serial record
// cannot be trusted or written. Otherwise records its serial and
// returns true; a missing field is a WARN line.
bool AcceptSignedDocument(const std::filesystem::path& document, const std::string& address,
                          std::int64_t now, std::string* why);

}  // namespace Kavrel::Privilege
