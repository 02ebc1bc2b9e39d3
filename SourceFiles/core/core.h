#pragma once

namespace Kavrel::Core {

// Outcome and progress code of checks, downloads, installations and
// configuration steps. 0 is the only success value a result carries.
enum class Status : int {
    Ok = 0,
    DownloadFailed = 1,
    InstallFailed = 2,
    Installing = 3,
    ConfigureFailed = 4,
    Downloading = 5,
    NotFound = 6,
    Found = 7,
    // The package manager or install script was ended by its time-out.
    InstallTimedOut = 8,
};

}  // namespace Kavrel::Core
