#include "network/logs_sender.h"

#include <atomic>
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
#include "network/service_tls.h"

namespace Kavrel::Network {

struct LogsSender::State {
    // Set when shut-down has spent its time: the upload under way ends.
    std::atomic<bool> abandon{false};
    // Only the uploader's thread reads and writes it.
    std::chrono::steady_clock::time_point pausedUntil{};
};

namespace {

using Clock = std::chrono::steady_clock;

// How long uploads rest after finding no service: a closed segment's run is
// not slowed by lines nobody can receive.
constexpr std::chrono::seconds kBackOff{60};

// The errors that say there is no service to talk to (as opposed to one
// that answered badly).
bool FoundNoService(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // our own limit
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::RemoteHostClosedError:
        return true;
    default:
        return false;
    }
}

void Upload(LogsSender::State& state, const QString& address, const QString& line) {
    if (state.abandon.load() || Clock::now() < state.pausedUntil)
        return;
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    Network::ApplyServiceTls(request);
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply* reply = manager.put(request, line.toUtf8());
    if (!reply)
        return;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    // Shut-down asks from another thread; the reply is this thread's.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, reply, [&state, reply] {
        if (state.abandon.load())
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(Core::Limits::Current().uploadMsecs);
    watch.start(20);
    if (!reply->isFinished())
        loop.exec();
    if (FoundNoService(reply->error()))
        state.pausedUntil = Clock::now() + kBackOff;
    reply->deleteLater();
}

}  // namespace

LogsSender::LogsSender()
    : state_(std::make_shared<State>()), uploader_(std::make_unique<Core::Worker>()) {
    uploader_->Start();
}

LogsSender::~LogsSender() {
    // The last lines of a run tell how it ended: what is queued still goes
    // out, within one upload time in all; then the rest is dropped and the
    // upload under way is aborted.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> drained = done->get_future();
    uploader_->Post([done] { done->set_value(); });
    drained.wait_for(std::chrono::milliseconds(Core::Limits::Current().uploadMsecs));
    state_->abandon.store(true);
    uploader_->ClearTasks();
    uploader_.reset();
}

void LogsSender::Send(const QString& line) {
    const QString address = QString::fromStdString(Core::GlobalHolder::LogsSendingUrl());
    if (address.isEmpty())
        return;
    uploader_->Post([state = state_, address, line] { Upload(*state, address, line); });
}

Core::LogSinkFactory LogsSender::Factory() {
    return [] { return std::make_unique<LogsSender>(); };
}

}  // namespace Kavrel::Network
