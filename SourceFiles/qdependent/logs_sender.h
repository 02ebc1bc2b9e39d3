#pragma once

#include <memory>

#include <QString>

#include "core/worker.h"

namespace Kavrel::QDependent {

// Uploads log lines to the log service, one PUT per line, in logging order,
// on a private thread so logging never waits for the network. An upload
// that has not finished within Core::Limits' upload time is aborted, so a
// silent service cannot hold up shut-down.
class LogsSender {
public:
    LogsSender();
    ~LogsSender();

    void Send(const QString& line);

private:
    std::unique_ptr<Core::Worker> uploader_;
};

}  // namespace Kavrel::QDependent
