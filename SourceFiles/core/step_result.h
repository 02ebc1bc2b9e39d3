#pragma once

#include <string>
#include <vector>

#include "core/core.h"

namespace Kavrel::Core {

// What one step came to, as data: the log line, the report's reason and the
// window's Russian text are each made from it where they are shown, never
// read back out of the log.
struct StepResult {
    Status status = Status::Ok;
    // Why it failed, in the words of whoever said so ("download timeout",
    // "server replied: Not Found", "dpkg exited with 1").
    std::string reason;
    // The same for the window, when it is known in Russian; empty: reason.
    std::string reasonRu;
    // http://host:port when the transfer went through a proxy.
    std::string proxy;
    // A tool's own last error lines, oldest first.
    std::vector<std::string> details;
    // What kind of trouble it was, so that the window can say what to do.
    enum class Cause {
        Other,
        Network,      // no route, no such host, refused
        Server,       // the server answered with an error
        Certificate,  // the connection's certificate was refused
        Proxy,        // the proxy refused or wants credentials
        Timeout,
        Document,     // fetched, but not signed as it must be or not readable
    };
    Cause cause = Cause::Other;

    bool Ok() const { return status == Status::Ok || status == Status::Found; }

    static StepResult Failure(Status status, std::string reason, std::string reasonRu = {});

    // "reason (through proxy P)", then the tool's lines.
    std::string En() const;
    std::string Ru() const;
};

}  // namespace Kavrel::Core
