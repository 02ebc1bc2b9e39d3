/*
 * Turns the certificate layer's status codes and store types into the fixed English words used in
 * log lines and failure reasons.
 */
#include "crypto/crypto.h"

namespace Kavrel::Crypto {

std::string StatusMsg(Status status) {
    switch (status) {
    case Status::Success: return "success";
    case Status::UnknownError: return "unknown error";
    case Status::SystemError: return "system error";
    case Status::NoRealization: return "no realization";
    case Status::NoSmartCards: return "no smart cards";
    case Status::UnknownStoreType: return "unknown store type";
    case Status::NoCryptoProvider: return "no crypto provider";
    case Status::DownloadError: return "download error";
    }
    // Reached only by a value outside the enumerators, such as a cast int; with no default case,
    // compilers can warn when a new enumerator is not handled above.
    return "unknown error";
}

std::string StoreFriendlyName(StoreType type) {
    switch (type) {
    case StoreType::UserPersonal: return "UserPersonal";
    case StoreType::UserRoot: return "UserRoot";
    case StoreType::MachinePersonal: return "MachinePersonal";
    case StoreType::MachineRoot: return "MachineRoot";
    case StoreType::MachineCa: return "MachineCa";
    }
    return "UnknownStore";
}

}  // namespace Kavrel::Crypto
