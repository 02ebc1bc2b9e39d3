#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "readiness/readiness.h"

namespace Kavrel::Readiness {

// Runs the checks for the window, one worker task per check, so that the
// window never waits; results come back as signals emitted on the worker
// and delivered queued. Always owned through std::shared_ptr.
class Runner : public QObject, public std::enable_shared_from_this<Runner> {
    Q_OBJECT
public:
    explicit Runner(Context context);

    // Plans the checks (browser discovery included), then runs each.
    void Start();
    // Applies the fix the check offers now and runs the check again.
    void Fix(const QString& id);

signals:
    // ids and Russian titles, in the order the checks will run.
    void Planned(QStringList ids, QStringList titles);
    void Checked(Kavrel::Readiness::CheckResult result);
    void Fixed(Kavrel::Readiness::CheckResult result, bool applied);
    void Finished();

private:
    const Context context_;
};

}  // namespace Kavrel::Readiness
