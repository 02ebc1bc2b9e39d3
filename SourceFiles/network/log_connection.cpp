/*
 * Sends one HTTP PUT over a socket that is kept for the next one, waiting on the calling thread in
 * a local event loop. Put() builds the request text once and then runs Open() and Exchange(), for
 * at most two attempts. Open() reuses or makes the socket; Exchange() writes the request and hands
 * everything received so far to ParseAnswer() until an answer is whole. Both wait through
 * WaitUntil(), so one deadline and one abandon flag bound the whole call. Drop() discards a socket
 * that can't serve another request, and the next Open() starts afresh.
 */
#include "network/log_connection.h"

#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>

#include "network/service_tls.h"

namespace Kavrel::Network {

namespace {

// The log service answers in a few bytes; more than this is not its answer.
constexpr int kMaxAnswer = 64 * 1024;

// Runs this thread's events until ready() holds; false when the deadline
// passes or abandon is set first.
template <class Ready>
bool WaitUntil(QEventLoop& loop, Ready ready, QDeadlineTimer deadline,
               const std::atomic<bool>& abandon) {
    // Wakes the wait to look at abandon and the deadline.
    QTimer tick;
    // Without this timer WaitForMoreEvents could sleep on a silent socket past the deadline; with
    // it the two conditions are looked at about every 20 ms.
    tick.start(20);
    // ready() is asked first, so a result that came in the same round as the deadline still
    // counts.
    while (!ready()) {
        if (abandon.load() || deadline.hasExpired())
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Sorts socket errors for Open(): those listed end as NoService, after which the sender pauses its
// uploads; the rest, such as a failed TLS handshake, end as Failed and cause no pause.
bool NoServiceError(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

QByteArray Request(const QUrl& url, const QByteArray& body) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // The request line needs a path even when the URL has none: with only the query x=1 the target
    // becomes /?x=1.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets; Host needs them to tell the address from the
    // port.
    if (host.contains(':'))
        host = '[' + host + ']';
    // port() is -1 when the URL names none; Host then leaves the scheme's default unsaid.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return "PUT " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/5.0\r\n\r\n" + body;
}

// Incomplete makes Exchange() read on while the socket is open; Garbled ends the PUT as Failed.
enum class Parsed { Incomplete, Complete, Garbled };

// Reads one final answer from the start of data (interim 1xx answers
// skipped): its status and whether the connection may be kept.
Parsed ParseAnswer(const QByteArray& data, bool closed, int* status, bool* keep) {
    int start = 0;
    for (;;) {
        const int headEnd = data.indexOf("\r\n\r\n", start);
        // Gives up on a peer that sends more than kMaxAnswer bytes without ending a head.
        if (headEnd < 0)
            return data.size() > kMaxAnswer ? Parsed::Garbled : Parsed::Incomplete;
        const QList<QByteArray> lines = data.mid(start, headEnd - start).split('\n');
        const QByteArray first = lines.value(0).trimmed();
        const QList<QByteArray> parts = first.split(' ');
        bool ok = false;
        const int code = parts.value(1).toInt(&ok);
        if (!first.startsWith("HTTP/1.") || !ok || code < 100 || code > 999)
            return Parsed::Garbled;
        qint64 length = -1;
        bool chunked = false;
        // HTTP/1.0 closes by default and HTTP/1.1 keeps; a Connection header below can turn either
        // round.
        bool close = first.startsWith("HTTP/1.0");
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed().toLower();
            if (name == "content-length") {
                length = value.toLongLong(&ok);
                if (!ok || length < 0)
                    return Parsed::Garbled;
            } else if (name == "transfer-encoding") {
                chunked = value.contains("chunked");
            } else if (name == "connection") {
                close = value.contains("close") || (close && !value.contains("keep-alive"));
            }
        }
        const int body = headEnd + 4;
        if (code < 200) {
            start = body;
            continue;
        }
        *status = code;
        *keep = !close;
        // These answers have no body, so waiting for one would last until the deadline.
        if (code == 204 || code == 304)
            return Parsed::Complete;
        // Chunked goes before Content-Length. For the lines "5", "hello", "0" and an empty one,
        // the first size is 5, at moves past the five bytes and their CRLF, and size 0 with the
        // empty line ends the answer.
        if (chunked) {
            int at = body;
            for (;;) {
                const int lineEnd = data.indexOf("\r\n", at);
                if (lineEnd < 0)
                    return Parsed::Incomplete;
                // The size is hexadecimal, and what follows a semicolon is an extension to skip:
                // "1a;x" gives 26.
                const qint64 size = data.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0 || size > kMaxAnswer)
                    return Parsed::Garbled;
                at = lineEnd + 2;
                if (size == 0) {
                    if (data.mid(at, 2) == "\r\n")
                        return Parsed::Complete;
                    // Trailer fields follow the last chunk here; an empty line ends them.
                    return data.indexOf("\r\n\r\n", at) < 0 ? Parsed::Incomplete : Parsed::Complete;
                }
                if (data.size() < at + size + 2)
                    return Parsed::Incomplete;
                at += int(size) + 2;
            }
        }
        if (length >= 0)
            return data.size() - body >= length ? Parsed::Complete : Parsed::Incomplete;
        // No length: the body ends with the connection.
        *keep = false;
        return closed ? Parsed::Complete : Parsed::Incomplete;
    }
}

}  // namespace

LogConnection::LogConnection() : loop_(std::make_unique<QEventLoop>()) {}
// Defined here because unique_ptr needs the complete socket and loop types to delete them. The
// socket, declared after the loop, goes first.
LogConnection::~LogConnection() = default;

// Works without a socket too. abort() closes at once and discards unsent data, so this never
// waits.
void LogConnection::Drop() {
    if (socket_)
        socket_->abort();
    socket_.reset();
    endpoint_.clear();
}

LogConnection::Step LogConnection::Open(const QUrl& url, QDeadlineTimer deadline,
                                        const std::atomic<bool>& abandon, bool* reused) {
    *reused = false;
    const bool tls = url.scheme() == QLatin1String("https");
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    const QNetworkProxy proxy =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url)).value(0, QNetworkProxy::NoProxy);
    // Identifies what the socket is connected to. The proxy's login is part of it, so changed
    // credentials also lead to a new connection.
    const QString endpoint = QStringList{url.scheme(), url.host(), QString::number(port),
                                         QString::number(proxy.type()), proxy.hostName(),
                                         QString::number(proxy.port()), proxy.user(),
                                         proxy.password()}
                                 .join(QChar('\n'));
    // The state can lag behind: a close by the service shows only once events are processed, which
    // is why Put() may have to repeat a request on a reused socket.
    if (socket_ && endpoint == endpoint_ && socket_->state() == QAbstractSocket::ConnectedState) {
        *reused = true;
        return Step::Done;
    }
    Drop();
    socket_ = std::make_unique<QSslSocket>();
    socket_->setProxy(proxy);
    bool failed = false;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QObject::connect(socket_.get(), &QAbstractSocket::errorOccurred,
                     [&failed, &error](QAbstractSocket::SocketError e) {
                         failed = true;
                         error = e;
                     });
    ++opened_;
    if (tls) {
        // ApplyServiceTls() works on a request, so this one is never sent and only carries the TLS
        // settings to the socket.
        QNetworkRequest request(url);
        ApplyServiceTls(request);
        socket_->setSslConfiguration(request.sslConfiguration());
        socket_->connectToHostEncrypted(url.host(), port);
    } else {
        socket_->connectToHost(url.host(), port);
    }
    // With TLS the socket is already in ConnectedState before the handshake is done, so
    // isEncrypted() is the condition there.
    const bool ready = WaitUntil(
        *loop_,
        [&] {
            return failed || (tls ? socket_->isEncrypted()
                                  : socket_->state() == QAbstractSocket::ConnectedState);
        },
        deadline, abandon);
    // The error handler refers to this call's local variables, so it must be gone before the
    // function returns with the socket kept.
    socket_->disconnect();
    if (!ready || failed) {
        Drop();
        // Not ready means the deadline or abandon ended the wait; no socket error has to exist
        // then.
        return !ready || NoServiceError(error) ? Step::NoService : Step::Failed;
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    endpoint_ = endpoint;
    return Step::Done;
}

LogConnection::Step LogConnection::Exchange(const QByteArray& request, QDeadlineTimer deadline,
                                            const std::atomic<bool>& abandon,
                                            bool* answerStarted) {
    // Bytes left from the previous answer would otherwise be parsed as the start of this one.
    pending_.clear();
    if (socket_->write(request) != request.size())
        return Step::Closed;
    bool keep = false;
    Parsed parsed = Parsed::Incomplete;
    const bool ended = WaitUntil(
        *loop_,
        [&] {
            pending_ += socket_->readAll();
            if (!pending_.isEmpty())
                *answerStarted = true;
            const bool closed = socket_->state() != QAbstractSocket::ConnectedState;
            parsed = ParseAnswer(pending_, closed, &status_, &keep);
            return parsed != Parsed::Incomplete || closed;
        },
        deadline, abandon);
    if (!ended)
        return Step::NoService;
    if (parsed == Parsed::Garbled)
        return Step::Failed;
    // The connection closed before the answer was whole. Its head may already have set status_, so
    // that is taken back.
    if (parsed == Parsed::Incomplete) {
        status_ = 0;
        return Step::Closed;
    }
    // The answer counts all the same; only the next Put() has to connect again.
    if (!keep)
        Drop();
    return Step::Done;
}

LogConnection::Outcome LogConnection::Put(const QUrl& url, const QByteArray& body,
                                          QDeadlineTimer deadline,
                                          const std::atomic<bool>& abandon) {
    status_ = 0;
    const QByteArray request = Request(url, body);
    // A second round follows Drop(), so Open() can't report a reused socket in it and it always
    // returns: two attempts are the limit.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        const Step opened = Open(url, deadline, abandon, &reused);
        if (opened == Step::NoService)
            return Outcome::NoService;
        if (opened == Step::Failed)
            return Outcome::Failed;
        bool started = false;
        const Step exchanged = Exchange(request, deadline, abandon, &started);
        if (exchanged == Step::Done)
            return Outcome::Answered;
        // A late answer to this request on a kept socket would be taken for the answer to the next
        // one.
        Drop();
        // A kept connection the service had closed: once more on a new one
        // (a PUT may be repeated).
        if (exchanged == Step::Closed && reused && !started)
            continue;
        return exchanged == Step::Failed ? Outcome::Failed : Outcome::NoService;
    }
    return Outcome::NoService;
}

}  // namespace Kavrel::Network
