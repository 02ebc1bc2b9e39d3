#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/global_holder.h"
#include "core/logger.h"
#include "fixtures/https_fixture.h"
#include "network/logs_sender.h"
#include "support/log_reader.h"
#include "support/scoped_limits.h"

using Kavrel::Core::GlobalHolder;
using Kavrel::Core::Logger;
using Kavrel::Network::LogsSender;

namespace {

// The file line ending with `message`, or an empty string.
QString FileLine(const QString& message) {
    for (const QString& line : TestSupport::LogLines())
        if (line.endsWith("] " + message))
            return line;
    return {};
}

}  // namespace

class TestLogsSender : public QObject {
    Q_OBJECT
private:
    // Bodies of the PUTs recorded so far whose body contains `tag`.
    QList<QJsonObject> Puts(const QString& tag) const {
        QList<QJsonObject> out;
        for (const QJsonObject& record : server_.Records())
            if (record.value("body").toString().contains(tag))
                out.append(record);
        return out;
    }

    KavrelTest::HttpsFixture server_;
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(server_.Start(&error), qPrintable(error));
        server_.TrustCa();
        QVERIFY(TestSupport::StartLogging(dir_));
        // As the program does at its start.
        Logger::SetSinkFactory(Kavrel::Network::LogsSender::Factory());
        GlobalHolder::Guid() = "{5a1d-run}";
        GlobalHolder::Fingerprint() = "f1n9e7";
        // The shipped per-upload limit.
        QCOMPARE(Kavrel::Core::Limits::Current().uploadMsecs, 15000);
    }

    void cleanup() {
        Logger::EnableSending(false);
        GlobalHolder::LogsSendingUrl().clear();
    }

    void linesGoOutInOrder() {
        GlobalHolder::LogsSendingUrl() = (server_.BaseUrl() + "/signlog/").toStdString();
        Logger::EnableSending(true);
        QStringList sent;
        for (int i = 0; i < 5; ++i) {
            const QString message = QString("order-%1 строка \"%2\"").arg(i).arg(i * 7);
            Logger::Log(message.toStdString(), i % 2 ? Logger::WarnLevel : Logger::InfoLevel, true);
            Logger::Log(QString("order-kept-local-%1").arg(i).toStdString(), Logger::InfoLevel,
                        false);
            sent << message;
        }
        QTRY_VERIFY_WITH_TIMEOUT(Puts("order-").size() >= 5, 30000);
        Logger::EnableSending(false);

        const QList<QJsonObject> puts = Puts("order-");
        QCOMPARE(puts.size(), 5);
        // One connection (one TLS handshake) for the run's lines.
        const int connection = puts.first().value("connection").toInt();
        QVERIFY(connection > 0);
        for (int i = 0; i < 5; ++i) {
            const QJsonObject& put = puts[i];
            QCOMPARE(put.value("method").toString(), QString("PUT"));
            QCOMPARE(put.value("connection").toInt(), connection);
            QCOMPARE(put.value("path").toString(), QString("/signlog/"));
            QCOMPARE(KavrelTest::HttpsFixture::Header(put, "Content-Type"), QString("text/plain"));
            const QString fileLine = FileLine(sent[i]);
            QVERIFY2(!fileLine.isEmpty(), qPrintable(sent[i]));
            const QString expected =
                fileLine.chopped(sent[i].size()) + "[{5a1d-run}] [f1n9e7] " + sent[i];
            QCOMPARE(put.value("body").toString(), expected);
            QCOMPARE(QByteArray::fromBase64(put.value("body_b64").toString().toLatin1()),
                     expected.toUtf8());
        }
    }

    // A service may close a kept connection just as the next line is sent
    // on it: that line goes again on a new connection, and nothing pauses.
    void closedKeptConnectionIsReplaced() {
        GlobalHolder::LogsSendingUrl() =
            (server_.BaseUrl() + "/one-per-connection/signlog/").toStdString();
        Logger::EnableSending(true);
        for (int i = 0; i < 4; ++i)
            Logger::Log(QString("replaced-%1").arg(i).toStdString(), Logger::InfoLevel, true);
        QTRY_VERIFY_WITH_TIMEOUT(Puts("replaced-").size() >= 4, 30000);
        Logger::EnableSending(false);
        const QList<QJsonObject> puts = Puts("replaced-");
        QCOMPARE(puts.size(), 4);
        QSet<int> connections;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(puts[i].value("body").toString().endsWith(QString("replaced-%1").arg(i)));
            connections.insert(puts[i].value("connection").toInt());
        }
        QCOMPARE(connections.size(), 4);
    }

    void emptyAddressSendsNothing() {
        Logger::EnableSending(true);
        Logger::Log("empty-address line", Logger::InfoLevel, true);
        // Lines go out in order: once the marker has arrived, the earlier
        // line would have too.
        GlobalHolder::LogsSendingUrl() = (server_.BaseUrl() + "/signlog/").toStdString();
        Logger::Log("empty-address marker", Logger::InfoLevel, true);
        QTRY_COMPARE_WITH_TIMEOUT(Puts("empty-address marker").size(), 1, 30000);
        QCOMPARE(Puts("empty-address line").size(), 0);
    }

    // While the window makes its first frame the lines wait; released, or
    // switched off still held, they all go out in order.
    void heldLinesWaitThenGoInOrder_data() {
        QTest::addColumn<bool>("released");
        QTest::newRow("released") << true;
        QTest::newRow("switched off while held") << false;
    }
    void heldLinesWaitThenGoInOrder() {
        QFETCH(bool, released);
        const QString tag = released ? "held-released-" : "held-off-";
        GlobalHolder::LogsSendingUrl() = (server_.BaseUrl() + "/signlog/").toStdString();
        Logger::EnableSending(true);
        Logger::HoldSending(true);
        for (int i = 0; i < 3; ++i)
            Logger::Log((tag + QString::number(i)).toStdString(), Logger::InfoLevel, true);
        QTest::qWait(700);
        QCOMPARE(Puts(tag).size(), 0);
        if (released) {
            Logger::HoldSending(false);
            QTRY_COMPARE_WITH_TIMEOUT(Puts(tag).size(), 3, 30000);
        } else {
            Logger::EnableSending(false);
        }
        const QList<QJsonObject> puts = Puts(tag);
        QCOMPARE(puts.size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(puts[i].value("body").toString().endsWith(tag + QString::number(i)));
    }

    // The last lines of a run go out when sending is switched off...
    void switchingOffSendsQueuedLines() {
        GlobalHolder::LogsSendingUrl() = (server_.BaseUrl() + "/signlog/").toStdString();
        Logger::EnableSending(true);
        for (int i = 0; i < 10; ++i)
            Logger::Log(QString("last-%1").arg(i).toStdString(), Logger::InfoLevel, true);
        Logger::EnableSending(false);
        const QList<QJsonObject> puts = Puts("last-");
        QCOMPARE(puts.size(), 10);
        for (int i = 0; i < 10; ++i)
            QVERIFY(puts[i].value("body").toString().endsWith(QString("last-%1").arg(i)));
    }

    // ...for as long as one upload may take; a slow service gets what fits.
    void switchingOffWaitsNoLongerThanTheLimit_data() {
        QTest::addColumn<int>("answerMsecs");
        QTest::newRow("answers within the time left") << 1000;
        // The upload under way when the time is up would end 1.5 s later:
        // it is stopped, not waited for.
        QTest::newRow("an answer due after the time") << 2000;
    }

    void switchingOffWaitsNoLongerThanTheLimit() {
        QFETCH(int, answerMsecs);
        TestSupport::ScopedLimits limits;
        limits.Upload(2500);
        GlobalHolder::LogsSendingUrl() =
            (server_.BaseUrl() + QString("/delay/%1/signlog/").arg(answerMsecs)).toStdString();
        Logger::EnableSending(true);
        for (int i = 0; i < 10; ++i)
            Logger::Log(QString("queued-%1-%2").arg(answerMsecs).arg(i).toStdString(),
                        Logger::InfoLevel, true);
        QElapsedTimer clock;
        clock.start();
        Logger::EnableSending(false);
        const qint64 took = clock.elapsed();
        limits.Reset();
        const QList<QJsonObject> puts = Puts(QString("queued-%1-").arg(answerMsecs));
        QVERIFY2(puts.size() >= 2 && puts.size() < 10, qPrintable(QString::number(puts.size())));
        for (int i = 0; i < puts.size(); ++i)
            QVERIFY(puts[i].value("body").toString().endsWith(
                QString("queued-%1-%2").arg(answerMsecs).arg(i)));
        // The upload under way included: one limit in all.
        QVERIFY2(took < 2500 + 1000, qPrintable(QString::number(took)));
    }

    void silentServiceDoesNotHoldShutDown() {
        TestSupport::ScopedLimits limits;
        limits.Upload(2000);
        // The server takes the request and never answers (for minutes).
        GlobalHolder::LogsSendingUrl() = (server_.BaseUrl() + "/stall/signlog/").toStdString();
        Logger::EnableSending(true);
        for (int i = 0; i < 3; ++i)
            Logger::Log(QString("silent-service %1").arg(i).toStdString(), Logger::InfoLevel, true);
        QTRY_COMPARE_WITH_TIMEOUT(Puts("silent-service 0").size(), 1, 30000);
        QElapsedTimer clock;
        clock.start();
        Logger::EnableSending(false);
        const qint64 took = clock.elapsed();
        limits.Reset();
        // One limit in all, the upload under way included, whatever is queued.
        QVERIFY2(took < 2000 + 1000, qPrintable(QString::number(took)));
        QCOMPARE(Puts("silent-service").size(), 1);
    }

    // A service that does not answer is asked once, not once per line: the
    // lines of the back-off period stay in the log file only.
    void noServicePausesUploads() {
        TestSupport::ScopedLimits limits;
        limits.Upload(300);
        GlobalHolder::LogsSendingUrl() = (server_.BaseUrl() + "/stall/signlog/").toStdString();
        Logger::EnableSending(true);
        for (int i = 0; i < 5; ++i)
            Logger::Log(QString("unanswered-%1").arg(i).toStdString(), Logger::InfoLevel, true);
        QTRY_COMPARE_WITH_TIMEOUT(Puts("unanswered-").size(), 1, 30000);
        // Five limits' time: without the pause every line would have been tried.
        QTest::qWait(5 * 300 + 500);
        QCOMPARE(Puts("unanswered-").size(), 1);
        Logger::EnableSending(false);
        limits.Reset();
        for (int i = 0; i < 5; ++i)
            QVERIFY(!FileLine(QString("unanswered-%1").arg(i)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLogsSender)
#include "test_logs_sender.moc"
