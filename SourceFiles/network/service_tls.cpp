/*
 * Holds one process-wide list of extra CA certificates and adds it to the TLS configuration of
 * requests bound for the configuration or log service. Setting the list replaces it whole. Each
 * request copies it under the same mutex and then works without the lock.
 */
#include "network/service_tls.h"

#include <mutex>

#include <QSslConfiguration>
#include <QUrl>

#include "core/service_addresses.h"

namespace Kavrel::Network {

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

QList<QSslCertificate>& Certificates() {
    static QList<QSslCertificate> certificates;
    return certificates;
}

bool SameService(const QUrl& url, const std::string& service) {
    if (service.empty())
        return false;
    const QUrl address(QString::fromStdString(service));
    return url.scheme() == QLatin1String("https") && address.scheme() == url.scheme() &&
           address.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
           address.port(443) == url.port(443);
}

}  // namespace

void SetServiceCaCertificates(const QList<QSslCertificate>& certificates) {
    std::lock_guard<std::mutex> hold(Lock());
    Certificates() = certificates;
}

void ApplyServiceTls(QNetworkRequest& request) {
    QList<QSslCertificate> certificates;
    {
        std::lock_guard<std::mutex> hold(Lock());
        certificates = Certificates();
    }
    if (certificates.isEmpty())
        return;
    const Core::ServiceUrls& services = Core::ServiceAddresses();
    if (!SameService(request.url(), services.config) && !SameService(request.url(), services.log))
        return;
    QSslConfiguration config = request.sslConfiguration();
    config.addCaCertificates(certificates);
    request.setSslConfiguration(config);
}

}  // namespace Kavrel::Network
