#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>

namespace Kavrel::Network {

// The organisation's CA (the settings file's ca_bundle) vouches for its own
// services: the configuration service or its mirror and the log service,
// as this run's addresses name them. Package hosts and every other address
// keep the system's CAs alone.
void SetServiceCaCertificates(const QList<QSslCertificate>& certificates);

// Adds the organisation's CA to request when it goes to one of the services.
void ApplyServiceTls(QNetworkRequest& request);

}  // namespace Kavrel::Network
