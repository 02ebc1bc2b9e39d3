// The one start-up every entry point goes through (app/prepare): the window,
// check and apply, bundle and diagnose each ask it for what they need, and
// every run gets the same start record, service addresses and log file; the
// log upload and the run lock only where the entry point asks for them.

#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "app/prepare.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/service_addresses.h"
#include "support/log_reader.h"
#include "support/scoped_limits.h"

using namespace Kavrel;
using Core::GlobalHolder;
using Core::Logger;

namespace {

// What the logger hands to the log upload.
QStringList& Uploaded() {
    static QStringList lines;
    return lines;
}

class CapturingSink final : public Core::LogSink {
public:
    void Send(const QString& line) override { Uploaded() << line; }
};

int IndexOf(const QStringList& lines, const QString& part) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(part))
            return i;
    return -1;
}

}  // namespace

class TestStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        // No settings file: the build's addresses, no proxy from it.
        limits_.SettingsAt((home_.path() + "/settings.conf").toStdString());
        Logger::SetSinkFactory([] { return std::make_unique<CapturingSink>(); });
    }
    void init() {
        QVERIFY(QDir().mkpath(home_.path() + "/data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path() + "/data"));
    }
    void cleanup() {
        Logger::EnableSending(false);
        Uploaded().clear();
    }

    // What each entry point asks for, as app/ asks it.
    void entryPoints_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("lock");
        QTest::newRow("window") << true << QString() << false;
        QTest::newRow("check") << true << "Fleet: check --kit cryptopro" << true;
        QTest::newRow("apply") << true << "Fleet: apply --kit cryptopro --dry-run" << true;
        QTest::newRow("bundle") << false << "Bundle: --kit cryptopro --family deb --out /b" << false;
        QTest::newRow("diagnose") << false << QString() << false;
    }
    void entryPoints() {
        QFETCH(bool, upload);
        QFETCH(QString, subject);
        QFETCH(bool, lock);
        QTemporaryDir data(home_.path() + "/data-XXXXXX");
        QVERIFY(data.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        App::StartRequest request;
        request.notes = {{Logger::WarnLevel, "CommandLine: a line from before the log"}};
        request.uploadLog = upload;
        request.subject = subject.toStdString();
        if (lock)
            request.lock = App::RunLockRequest{std::chrono::seconds(0), {}, {}};
        const Network::RunContext run = App::Prepare(request);

        QVERIFY2(QString::fromStdString(run.logFile.string()).startsWith(data.path() + "/"),
                 run.logFile.c_str());
        const QStringList lines = TestSupport::LogLines(run.logFile);
        const int note = IndexOf(lines, "[WARN] CommandLine: a line from before the log");
        const int product = IndexOf(lines, "[INFO] productType: " + QSysInfo::productType());
        const int record = IndexOf(lines, "[INFO] App: ");
        QVERIFY2(note >= 0 && product > note && record > product, qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter("[INFO] App: ").size(), 1);
        const QRegularExpression startRecord(
            "\\] App: \"orvant-installer\" Version: \"[^\"]+\" OSName: \"[^\"]*\" "
            "Username: \"[^\"]*\" AdminPrivileges: \"(true|false)\"$");
        QVERIFY2(lines[record].contains(startRecord), qPrintable(lines[record]));
        if (!subject.isEmpty())
            QVERIFY2(IndexOf(lines, subject + ": start") > record, qPrintable(lines.join('\n')));

        const Core::ServiceUrls& services = Core::ServiceAddresses();
        QCOMPARE(run.services.config, services.config);
        QCOMPARE(run.documentUrl, Core::CfgJsonUrlFor(services.config,
                                                      QSysInfo::productType().toStdString()));
        QCOMPARE(GlobalHolder::CfgJsonUrl(), run.documentUrl);
        QCOMPARE(GlobalHolder::CfgPublicKey(), services.configPublicKey);
        QCOMPARE(GlobalHolder::LogsSendingUrl(), Core::LogsSendingUrlFor(services.log));
        QCOMPARE(Uploaded().filter("App: \"orvant-installer\"").size(), upload ? 1 : 0);

        QCOMPARE(run.lock.wanted, lock);
        QCOMPARE(run.lock.held, lock);
        QCOMPARE(bool(run.lockHolder), lock);
    }

    // The command line's document wins over the service's.
    void commandLineDocument() {
        App::StartRequest request;
        request.configUrl = "https://127.0.0.1:9/own.json";
        const Network::RunContext run = App::Prepare(request);
        QCOMPARE(run.documentUrl, request.configUrl);
        QCOMPARE(GlobalHolder::CfgJsonUrl(), request.configUrl);
    }

    // Another run holds the lock: no wait asked, none made, and why is told.
    void lockHeldByAnotherRun() {
        App::StartRequest request;
        request.lock = App::RunLockRequest{std::chrono::seconds(0), {}, {}};
        const Network::RunContext first = App::Prepare(request);
        QVERIFY(first.lock.held);
        const Network::RunContext second = App::Prepare(request);
        QVERIFY(second.lock.wanted);
        QVERIFY(!second.lock.held);
        QVERIFY(!second.lockHolder);
        QVERIFY(!second.lock.why.empty());
        QVERIFY(!second.lock.waited);
    }

    // A data directory that cannot be made ends the start-up with the
    // error diagnose reports as "could not run".
    void noDataDirectory() {
        QFile blocker(home_.filePath("not-a-directory"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
        const std::filesystem::path saved = GlobalHolder::DataDir();
        bool failed = false;
        try {
            App::Prepare(App::StartRequest{});
        } catch (const App::StartFailed&) {
            failed = true;
        }
        GlobalHolder::DataDir() = saved;
        QVERIFY(failed);
    }

private:
    QTemporaryDir home_;
    TestSupport::ScopedLimits limits_;
};

QTEST_GUILESS_MAIN(TestStart)
#include "test_start.moc"
