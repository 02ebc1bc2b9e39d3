// The program as shipped, pointed at services on this machine for the
// end-to-end run and the demonstration: KAVREL_TEST_CONFIG_URL and
// KAVREL_TEST_LOG_URL name them, KAVREL_TEST_CA is a CA file this run (and
// only this run) trusts. Never installed.
#include <QSslCertificate>
#include <QSslConfiguration>

#include "branch/startup.h"
#include "qdependent/application.h"

int main(int argc, char** argv) {
    return Kavrel::QDependent::RunProgram(argc, argv, [] {
        auto& urls = Kavrel::Branch::ServiceAddresses();
        if (qEnvironmentVariableIsSet("KAVREL_TEST_CONFIG_URL"))
            urls.config = qEnvironmentVariable("KAVREL_TEST_CONFIG_URL").toStdString();
        if (qEnvironmentVariableIsSet("KAVREL_TEST_LOG_URL"))
            urls.log = qEnvironmentVariable("KAVREL_TEST_LOG_URL").toStdString();
        const QString ca = qEnvironmentVariable("KAVREL_TEST_CA");
        if (!ca.isEmpty()) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.addCaCertificates(QSslCertificate::fromPath(ca));
            QSslConfiguration::setDefaultConfiguration(config);
        }
    });
}
