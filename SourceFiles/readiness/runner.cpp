/*
 * Plans the readiness checks and runs them on the shared worker, reporting each step by signal.
 * Start posts one task that plans; that task announces the ids and titles, then posts a task per
 * check and a closing one. Fix posts a single task that applies a fix and reports the result.
 */
#include "readiness/runner.h"

#include "core/global_holder.h"
#include "core/logger.h"

namespace Kavrel::Readiness {

Runner::Runner(Context context) : context_(std::move(context)) {
    // A queued connection copies its arguments through the meta-type system, so the type is
    // registered under the same qualified name the signals are declared with.
    qRegisterMetaType<Kavrel::Readiness::CheckResult>("Kavrel::Readiness::CheckResult");
}

void Runner::Start() {
    Core::Worker& worker = Core::GlobalHolder::GetWorker();
    // Each task holds the runner weakly: once the window has dropped it,
    // the tasks still queued do nothing.
    worker.Post([weak = weak_from_this()] {
        const std::shared_ptr<Runner> self = weak.lock();
        if (!self)
            return;
        Core::Logger::Log("Readiness", Core::Logger::Start, true);
        QStringList ids;
        QStringList titles;
        for (const PlannedCheck& planned : Plan(self->context_)) {
            ids << QString::fromStdString(planned.id);
            titles << QString::fromStdString(planned.titleRu);
        }
        emit self->Planned(ids, titles);
        Core::Worker& again = Core::GlobalHolder::GetWorker();
        for (const QString& id : ids)
            again.Post([weak, id = id.toStdString()] {
                if (const std::shared_ptr<Runner> runner = weak.lock())
                    emit runner->Checked(Run(runner->context_, id));
            });
        // Posted after the checks, so Finished follows the last Checked as long as the worker runs
        // tasks in posting order.
        again.Post([weak] {
            if (const std::shared_ptr<Runner> runner = weak.lock()) {
                Core::Logger::Log("Readiness", Core::Logger::Successful, true);
                emit runner->Finished();
            }
        });
    });
}

void Runner::Fix(const QString& id) {
    Core::GlobalHolder::GetWorker().Post([weak = weak_from_this(), id = id.toStdString()] {
        if (const std::shared_ptr<Runner> self = weak.lock()) {
            bool applied = false;
            const CheckResult result = ApplyFix(self->context_, id, &applied);
            emit self->Fixed(result, applied);
        }
    });
}

}  // namespace Kavrel::Readiness
