#pragma once

#include <atomic>
#include <memory>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

class QEventLoop;
class QSslSocket;

namespace Kavrel::Network {

// One kept HTTP/1.1 connection to the log service (through the run's proxy,
// one tunnel), for PUTs of small bodies, made, used and destroyed on one
// thread.
//
// Not QNetworkAccessManager: it sends a PUT's body after a round trip
// between its threads, in a TCP segment of its own, on a socket without
// TCP_NODELAY, so on a kept connection every line waited out the service's
// delayed ACK (about 40 ms a line). Here headers and body go out in one
// write on a low-delay socket.
class LogConnection {
public:
    enum class Outcome {
        Answered,   // any HTTP answer; status() tells which
        NoService,  // refused, no name or route, time-out, proxy failure, closed unanswered
        Failed,     // anything else (a certificate refused, a garbled answer)
    };

    LogConnection();
    ~LogConnection();
    LogConnection(const LogConnection&) = delete;
    LogConnection& operator=(const LogConnection&) = delete;

    // Sends body to url and reads the answer, before deadline and while
    // abandon stays false. A kept connection the service closed meanwhile is
    // replaced once, when nothing of an answer had come.
    Outcome Put(const QUrl& url, const QByteArray& body, QDeadlineTimer deadline,
                const std::atomic<bool>& abandon);
    int status() const { return status_; }
    // Connections opened so far (a new TCP session, and TLS handshake, each).
    int opened() const { return opened_; }

private:
    enum class Step { Done, Closed, NoService, Failed };
    Step Open(const QUrl& url, QDeadlineTimer deadline, const std::atomic<bool>& abandon,
              bool* reused);
    Step Exchange(const QByteArray& request, QDeadlineTimer deadline,
                  const std::atomic<bool>& abandon, bool* answerStarted);
    void Drop();

    // Made first: a socket needs its thread's event dispatcher, which the
    // uploader's plain thread gets with its first event loop.
    std::unique_ptr<QEventLoop> loop_;
    std::unique_ptr<QSslSocket> socket_;
    QString endpoint_;  // scheme, host, port and proxy the socket is for
    QByteArray pending_;
    int status_ = 0;
    int opened_ = 0;
};

}  // namespace Kavrel::Network
