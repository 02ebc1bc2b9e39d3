/*
 * Builds failed step results and turns a result into its English or Russian text.
 */
#include "core/step_result.h"

namespace Kavrel::Core {

StepResult StepResult::Failure(Status status, std::string reason, std::string reasonRu) {
    StepResult result;
    result.status = status;
    result.reason = std::move(reason);
    result.reasonRu = std::move(reasonRu);
    return result;
}

std::string StepResult::En() const {
    std::string text = reason;
    if (!proxy.empty())
        text += " (through proxy " + proxy + ")";
    // Reason "dpkg exited with 1" with details "a" and "b" gives "dpkg exited with 1; a; b".
    for (const std::string& line : details)
        text += (text.empty() ? "" : "; ") + line;
    return text;
}

std::string StepResult::Ru() const {
    std::string text = reasonRu.empty() ? reason : reasonRu;
    if (!proxy.empty())
        text += " (через прокси " + proxy + ")";
    // Only the newest tool line is added, and only when no Russian reason explains the failure.
    if (reasonRu.empty() && !details.empty())
        text += (text.empty() ? "" : ": ") + details.back();
    return text;
}

}  // namespace Kavrel::Core
