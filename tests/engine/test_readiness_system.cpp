// The smart-card checks against the real thing: Debian's pcscd with the
// vsmartcard virtual reader, and a virtual card from vicc, all started by
// this test (root; it starts a system service, so it runs under the lock).

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include "readiness/readiness.h"
#include "support/readiness_support.h"

using namespace Kavrel;
using namespace ReadinessSupport;
using Readiness::CheckResult;
using Readiness::CheckStatus;

namespace {

constexpr const char* kSocket = "/run/pcscd/pcscd.comm";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

QString Describe(const CheckResult& result) {
    return QString("%1 %2: %3").arg(QString::fromStdString(result.id),
                                    Readiness::StatusWord(result.status),
                                    QString::fromStdString(result.reasonEn));
}

// A port nobody listens on now, for the virtual reader.
int FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

class TestReadinessSystem : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!TestSupport::IsRoot())
            QSKIP("starts the smart-card service: needs root");
        for (const char* needed : {"/usr/sbin/pcscd", kVpcdDriver, "/usr/bin/vicc"})
            if (!QFile::exists(needed))
                QSKIP(qPrintable(QString("%1 is not installed (scripts/setup.sh)").arg(needed)));
        if (QFile::exists(kSocket))
            QSKIP("a smart-card service already runs on this machine");
        QVERIFY(TestSupport::StartLogging(dataDir_));
        QVERIFY(conf_.isValid());
        port_ = FreePort();
        QVERIFY(port_ > 0);
        // The virtual reader on a port of its own: pcscd reads only this
        // configuration directory, not the system's.
        QVERIFY(TestSupport::WriteFile(
            conf_.filePath("readers/vpcd"),
            QString("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:0x%1\nLIBPATH %2\n"
                    "CHANNELID 0x%1\n")
                .arg(port_, 0, 16)
                .arg(kVpcdDriver)
                .toUtf8()));
        // Debian 12's vicc looks for its modules and for pycryptodome under
        // names its packages do not install them by.
        QVERIFY(QDir().mkpath(conf_.filePath("shim")));
        QVERIFY(QFile::link("/usr/lib/python3/dist-packages/Cryptodome", conf_.filePath("shim/Crypto")));
        QVERIFY(root_.Program("/usr/sbin/pcscd"));
    }
    void cleanupTestCase() {
        Stop(card_);
        Stop(pcscd_);
    }

    // Nothing runs: the service and the readers fail. The service comes
    // up: it answers, the virtual reader is seen without a card. A card is
    // put in: the readers check is satisfied. Each step taken back undoes it.
    void smartCardService() {
        const Readiness::Context context = Context();
        CheckResult service = Readiness::Run(context, "smartcard_service");
        QVERIFY2(service.status == CheckStatus::Fail, qPrintable(Describe(service)));
        CheckResult readers = Readiness::Run(context, "smartcard_readers");
        QVERIFY2(readers.status == CheckStatus::Fail, qPrintable(Describe(readers)));

        pcscd_.setProcessChannelMode(QProcess::MergedChannels);
        pcscd_.start("/usr/sbin/pcscd", {"--foreground", "--config", conf_.filePath("readers")});
        QVERIFY(pcscd_.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(kSocket), 10000);

        QTRY_VERIFY_WITH_TIMEOUT(
            (service = Readiness::Run(context, "smartcard_service")).status == CheckStatus::Ok, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            (readers = Readiness::Run(context, "smartcard_readers")).status == CheckStatus::Warn, 10000);
        QVERIFY2(readers.reasonEn.find("Virtual PCD") != std::string::npos &&
                     readers.reasonEn.find("holds no card") != std::string::npos,
                 qPrintable(Describe(readers)));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PYTHONPATH", "/usr/lib/python3/site-packages/virtualsmartcard:" + conf_.filePath("shim"));
        card_.setProcessEnvironment(env);
        card_.setProcessChannelMode(QProcess::MergedChannels);
        card_.start("/usr/bin/vicc", {"--port", QString::number(port_)});
        QVERIFY(card_.waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(
            (readers = Readiness::Run(context, "smartcard_readers")).status == CheckStatus::Ok,
            qPrintable(Describe(readers) + "\nvicc: " + card_.readAll()), 20000);
        QVERIFY2(QString::fromStdString(readers.reasonRu).startsWith("Найден считыватель с картой: Virtual PCD"),
                 readers.reasonRu.c_str());
        int withCard = 0;
        for (const QJsonValue& reader : readers.details.value("readers").toArray())
            withCard += reader.toObject().value("card").toBool();
        QCOMPARE(withCard, 1);

        Stop(card_);
        QTRY_VERIFY_WITH_TIMEOUT(
            (readers = Readiness::Run(context, "smartcard_readers")).status == CheckStatus::Warn, 20000);
        Stop(pcscd_);
        QTRY_VERIFY_WITH_TIMEOUT(
            (service = Readiness::Run(context, "smartcard_service")).status == CheckStatus::Fail, 10000);
        readers = Readiness::Run(context, "smartcard_readers");
        QVERIFY2(readers.status == CheckStatus::Fail, qPrintable(Describe(readers)));
    }

private:
    Readiness::Context Context() const {
        Readiness::Context context;
        context.kit = Core::InstallKitType::CryptoProRutoken;
        // The service's program is found under this root; no systemd there,
        // so the service is asked through the PC/SC library itself.
        context.root = root_.Fs();
        context.probeProgram = ProbeProgram();
        context.browserIds = QStringList{};
        return context;
    }

    QTemporaryDir dataDir_;
    QTemporaryDir conf_;
    Root root_;
    int port_ = 0;
    QProcess pcscd_;
    QProcess card_;
};

QTEST_GUILESS_MAIN(TestReadinessSystem)
#include "test_readiness_system.moc"
