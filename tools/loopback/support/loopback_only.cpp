// Test processes reach this machine only. With KAVREL_TEST_LOOPBACK_ONLY set
// (the test runner sets it to a file of its own), the services point at a
// closed loopback port, every other host is sent to that port instead of
// being resolved, and its name is added to the file, which the runner checks
// when the test ends. A host named in KAVREL_TEST_ALLOWED_HOSTS (comma
// separated: an address a test gave its own services) is let through. The
// program's own proxy choice, once it makes one, is kept under the same
// guard.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxyFactory>

#include "core/service_addresses.h"
#include "support/scoped_limits.h"

namespace {

constexpr const char* kClosed = "https://127.0.0.1:1";

bool IsLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void Record(const QString& host) {
    const QByteArray line = "refused a connection to \"" + host.toUtf8() + "\"\n";
    qWarning("loopback only: %s", line.trimmed().constData());
    const QByteArray file = qgetenv("KAVREL_TEST_LOOPBACK_ONLY");
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    if (::write(fd, line.constData(), line.size()) < 0)
        qWarning("loopback only: cannot write %s", file.constData());
    ::close(fd);
}

bool IsAllowed(const QString& host) {
    return qEnvironmentVariable("KAVREL_TEST_ALLOWED_HOSTS")
        .split(QLatin1Char(','), Qt::SkipEmptyParts)
        .contains(host);
}

// What a connection to the query's host may go through: chosen when the
// host is this machine's or allowed, else a closed loopback port.
QList<QNetworkProxy> Guard(const QNetworkProxyQuery& query, const QList<QNetworkProxy>& chosen) {
    const QString host = query.url().isValid() && !query.url().host().isEmpty()
                             ? query.url().host()
                             : query.peerHostName();
    if (host.isEmpty() || IsLoopback(host) || IsAllowed(host))
        return chosen;
    Record(host);
    return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1)};
}

class LoopbackOnly : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return Guard(query, {QNetworkProxy(QNetworkProxy::NoProxy)});
    }
};

void Install() {
    if (qEnvironmentVariableIsEmpty("KAVREL_TEST_LOOPBACK_ONLY"))
        return;
    QNetworkProxyFactory::setApplicationProxyFactory(new LoopbackOnly);
    // For the whole process: the factory the program installs asks it too.
    static auto* guard = new TestSupport::ScopedLimits;
    guard->GuardProxies(&Guard);
    auto& urls = Kavrel::Core::ServiceAddresses();
    urls.config = kClosed;
    urls.log = kClosed;
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
