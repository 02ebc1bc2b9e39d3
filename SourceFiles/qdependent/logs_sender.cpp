/*
 * Queues each log line with the address valid at that moment and uploads it on a private worker
 * thread. Send only posts a task; Upload then blocks the worker in a local event loop until the
 * reply finishes or the time limit aborts it.
 */
#include "qdependent/logs_sender.h"

#include <chrono>
#include <future>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/global_holder.h"
#include "core/limits.h"

namespace Kavrel::QDependent {
namespace {

void Upload(const QString& address, const QString& line) {
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply* reply = manager.put(request, line.toUtf8());
    if (!reply)
        return;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(Core::Limits::Current().uploadMsecs);
    // A reply that has already finished sends no further signal, so entering the loop then would
    // wait in vain.
    if (!reply->isFinished())
        loop.exec();
    reply->deleteLater();
}

}  // namespace

LogsSender::LogsSender() : uploader_(std::make_unique<Core::Worker>()) {
    uploader_->Start();
}

LogsSender::~LogsSender() {
    // The last lines of a run tell how it ended: what is queued still goes
    // out, for as long as one upload may take; the rest is dropped.
    auto done = std::make_shared<std::promise<void>>();
    // The marker task shares the promise, since it may outlive this wait when the time runs out.
    std::future<void> drained = done->get_future();
    uploader_->Post([done] { done->set_value(); });
    drained.wait_for(std::chrono::milliseconds(Core::Limits::Current().uploadMsecs));
    uploader_->ClearTasks();
}

void LogsSender::Send(const QString& line) {
    // Read on the calling thread; with no address the line is dropped.
    const QString address = QString::fromStdString(Core::GlobalHolder::LogsSendingUrl());
    if (address.isEmpty())
        return;
    uploader_->Post([address, line] { Upload(address, line); });
}

Core::LogSinkFactory LogsSender::Factory() {
    return [] { return std::make_unique<LogsSender>(); };
}

}  // namespace Kavrel::QDependent
