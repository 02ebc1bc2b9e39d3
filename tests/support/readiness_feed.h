#pragma once

// Results given to the readiness block directly, as its runner would report
// them: for the window's tests, which run no check.

#include <vector>

#include <QStringList>

#include "branch/readiness_widget.h"
#include "readiness/readiness.h"

namespace ReadinessFeed {

using Kavrel::Readiness::CheckResult;
using Kavrel::Readiness::CheckStatus;

inline CheckResult Given(const QString& id, CheckStatus status, bool fix = false) {
    CheckResult result;
    result.id = id.toStdString();
    result.titleRu = ("Проверка " + id).toStdString();
    result.status = status;
    result.reasonRu =
        (id + (status == CheckStatus::Ok ? ": в порядке." : ": не в порядке.")).toStdString();
    if (fix)
        result.fix.kind = Kavrel::Readiness::Fix::Kind::WriteManifest;
    return result;
}

inline void Feed(Kavrel::Branch::ReadinessWidget& widget, const std::vector<CheckResult>& results) {
    QStringList ids, titles;
    for (const CheckResult& r : results) {
        ids << QString::fromStdString(r.id);
        titles << QString::fromStdString(r.titleRu);
    }
    widget.onPlanned(ids, titles);
    for (const CheckResult& r : results)
        widget.onChecked(r);
    widget.onFinished();
}

// Eight checks, two of them fixable failures and one a warning, planned
// with the problems last.
inline std::vector<CheckResult> EightChecks() {
    std::vector<CheckResult> results;
    for (int i = 1; i <= 5; ++i)
        results.push_back(Given(QString("ok%1").arg(i), CheckStatus::Ok));
    results.push_back(Given("warn", CheckStatus::Warn));
    results.push_back(Given("fail1", CheckStatus::Fail, true));
    results.push_back(Given("fail2", CheckStatus::Fail, true));
    return results;
}

}  // namespace ReadinessFeed
