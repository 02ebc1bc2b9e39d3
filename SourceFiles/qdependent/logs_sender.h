#pragma once

#include <memory>

#include <QString>

#include "core/logger.h"
#include "core/worker.h"

namespace Kavrel::QDependent {

// Uploads log lines to the log service, one PUT per line, in logging order,
// on a private thread so logging never waits for the network. An upload
// that has not finished within Core::Limits' upload time is aborted, so a
// silent service cannot hold up shut-down.
class LogsSender : public Core::LogSink {
public:
    LogsSender();
    ~LogsSender() override;

    void Send(const QString& line) override;
    // The maker the application installs in the logger.
    static Core::LogSinkFactory Factory();

private:
    std::unique_ptr<Core::Worker> uploader_;
};

}  // namespace Kavrel::QDependent
