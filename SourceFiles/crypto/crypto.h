#pragma once

#include <string>

namespace Kavrel::Crypto {

// Certificate stores of the crypto provider.
enum class StoreType : int {
    UserPersonal = 0,
    UserRoot = 1,
    MachinePersonal = 2,
    MachineRoot = 3,
    MachineCa = 4,  // intermediate authorities
};

// Results of the certificate layer.
enum class Status : int {
    Success = 0,
    UnknownError = 1,
    SystemError = 2,
    NoRealization = 3,
    NoSmartCards = 4,
    UnknownStoreType = 5,
    NoCryptoProvider = 6,
    DownloadError = 7,
};

std::string StatusMsg(Status status);
std::string StoreFriendlyName(StoreType type);

}  // namespace Kavrel::Crypto
