#pragma once

#include <optional>
#include <string>

namespace Kavrel::Platform {

// The starting user, when it names an existing account; otherwise nothing,
// with an ERROR line that begins with prefix. Commands run on that user's
// behalf and paths built from the name rely on this check.
std::optional<std::string> StartedUserAccount(const std::string& prefix);

}  // namespace Kavrel::Platform
