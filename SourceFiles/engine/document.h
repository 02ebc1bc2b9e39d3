#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/step_result.h"

namespace Kavrel::Engine {

// What a download of the configuration document came to: fetched when a
// document was saved (and, with a public key, its "<address>.sig" signature
// checked out); the configuration read from it, which may be none.
struct CfgDownload {
    bool fetched = false;
    std::unique_ptr<Core::Configuration> configuration;
    // Lower-case hex SHA-256 of the document read, once fetched.
    std::string sha256;
    // Why it failed: the download's, the signature check's or the reader's
    // own words, with the proxy the transfer went through.
    Core::StepResult failure;
    // The same as lines, for the report.
    std::vector<std::string> details;
};

// The one way the window, the fleet commands and the readiness check get
// the configuration document.
CfgDownload DownloadCfgDocument(const std::string& url, const std::string& publicKey);

}  // namespace Kavrel::Engine
