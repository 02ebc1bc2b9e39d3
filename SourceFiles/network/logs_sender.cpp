#include "network/logs_sender.h"

#include <atomic>
#include <chrono>
#include <future>

#include <QDeadlineTimer>
#include <QUrl>

#include "core/global_holder.h"
#include "core/limits.h"
#include "network/log_connection.h"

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

void Upload(LogsSender::State& state, const QString& address, const QString& line) {
    if (state.abandon.load() || Clock::now() < state.pausedUntil)
        return;
    // Made and destroyed on the uploader's thread; kept between lines, so a
    // run's lines share one connection (and one proxy tunnel).
    thread_local LogConnection connection;
    const LogConnection::Outcome outcome =
        connection.Put(QUrl(address, QUrl::TolerantMode), line.toUtf8(),
                       QDeadlineTimer(Core::Limits::Current().uploadMsecs, Qt::PreciseTimer),
                       state.abandon);
    if (outcome == LogConnection::Outcome::NoService)
        state.pausedUntil = Clock::now() + kBackOff;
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
    uploader_->Pause(false);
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

void LogsSender::Hold(bool on) {
    uploader_->Pause(on);
}

Core::LogSinkFactory LogsSender::Factory() {
    return [] { return std::make_unique<LogsSender>(); };
}

}  // namespace Kavrel::Network
