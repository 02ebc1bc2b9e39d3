#pragma once

#include <memory>

#include <QString>

#include "core/logger.h"
#include "core/worker.h"

namespace Kavrel::Network {

// Uploads log lines to the log service, one PUT per line, in logging order,
// on a private thread so logging never waits for the network. An upload
// that has not finished within Core::Limits' upload time is aborted. After
// an upload that found no service (refused, no route, no name, no answer)
// uploads pause for a back-off period, and the lines of that period are
// dropped: they are all in the log file. Shutting down takes at most one
// upload time, the upload under way included.
class LogsSender : public Core::LogSink {
public:
    LogsSender();
    ~LogsSender() override;

    void Send(const QString& line) override;
    void Hold(bool on) override;
    // The maker the application installs in the logger.
    static Core::LogSinkFactory Factory();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Core::Worker> uploader_;
};

}  // namespace Kavrel::Network
