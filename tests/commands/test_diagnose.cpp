// "orvant-installer diagnose" as monitoring and Ansible run it: the program
// (its loopback build) against a configuration service on 127.0.0.1, with
// the stand-ins in place of the crypto provider's tools.

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include "fixtures/https_fixture.h"
#include "fleet/report.h"
#include "support/gio_fixture.h"
#include "support/platform_support.h"
#include "readiness/diagnose.h"
#include "support/log_reader.h"
#include "support/test_paths.h"
#include "support/token_certificates.h"

using namespace Kavrel;
using Readiness::CheckResult;
using Readiness::CheckStatus;

namespace {

constexpr const char* kSerial = "5050X-AB12C-DE34F-GH56J-KL78M";
// Used in two ways: appended to the server's root directory it is the file to write or remove, and
// appended to the base URL it is the address the report must name.
constexpr const char* kDocument = "/api/resources/download/linux_deb_config.json";

// What one run of the program left behind. The code stays -1 when the program timed out or
// crashed, which no expected exit code equals, and json is an empty object when the output was not
// a JSON object, as after a plain-text run.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json;
};

// The text exposition format as Prometheus reads it: a sample's metric has
// its TYPE before it, names and labels are well formed, values are numbers.
QMap<QString, double> ReadExposition(const QByteArray& text, QString* error) {
    // Group 1 is the metric name, group 2 the optional label set with its braces, group 3 the
    // value. For orvant_readiness_check_status{check="token_library"} 1 these are the name,
    // {check="token_library"} and 1.
    static const QRegularExpression kSample(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*"(?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*")*\})? (\S+)$)");
    // Problems are appended to error and reading goes on, so one failed run lists them all. The
    // samples mean something only if error is still empty afterwards, which the caller has to
    // check.
    QMap<QString, double> samples;
    QSet<QString> typed;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith("# HELP "))
            continue;
        if (line.startsWith("# TYPE ")) {
            const QStringList words = line.split(' ');
            if (words.size() != 4 || words[3] != "gauge")
                *error += "bad TYPE line: " + line + "\n";
            // value(2) gives an empty string for a line that is too short, where words[2] would be
            // out of range. Such a line has already been noted as bad just above.
            typed.insert(words.value(2));
            continue;
        }
        const QRegularExpressionMatch m = kSample.match(line);
        if (!m.hasMatch()) {
            *error += "not a sample: " + line + "\n";
            continue;
        }
        if (!typed.contains(m.captured(1)))
            *error += "no TYPE before " + m.captured(1) + "\n";
        bool number = false;
        double value = m.captured(3).toDouble(&number);
        if (m.captured(3) == "+Inf") {
            number = true;
            value = qInf();
        }
        if (!number)
            *error += "not a number: " + line + "\n";
        // Labels are part of the key: one metric may have many samples as long as their labels
        // differ, but the same name with the same labels is noted as a duplicate, and the later
        // value replaces the earlier one.
        const QString key = m.captured(1) + m.captured(2);
        if (samples.contains(key))
            *error += "twice: " + key + "\n";
        samples.insert(key, value);
    }
    return samples;
}

// Lower-case hex, the form in which the report gives config_sha256.
QByteArray Sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

}  // namespace

class TestDiagnose : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test. The server has to be started first, since its address goes
    // into the document. The root certificate made here is valid for 30 days, a figure that
    // prometheusFile() relies on when it checks the expiry sample.
    void initTestCase() {
        QVERIFY(home_.isValid());
        QVERIFY(standIns_.Prepare());
        QVERIFY(gio_.IsValid());
        QString error;
        QVERIFY2(server_.Start(&error), qPrintable(error));
        QVERIFY(TestSupport::Run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                             "-keyout", server_.RootDir() + "/root.key", "-out",
                                             server_.RootDir() + "/root.pem", "-days", "30",
                                             "-subj", "/CN=Diagnose Test Root"})
                    .ok);
        // The document asks for one browser plug-in, two trusted sites and one machine root. These
        // are the very things report() first finds missing and then puts in place. The bytes are
        // kept because the report's hash is compared with them.
        document_ = QStringLiteral(
                        "{\"installationPackages\": [{\"packageTag\": \"CryptoProCadesPlugin\", "
                        "\"guiName\": \"cades\", \"additionally\": {\"trustedSites\": "
                        "[\"https://a.example\", \"https://b.example\"]}}], "
                        "\"machineRootCertsToAdd\": [\"%1/files/root.pem\"]}\n")
                        .arg(server_.BaseUrl())
                        .toUtf8();
    }
    // Runs before every test function and every data row. It clears the recorded sites and
    // certificate stores, restores the document that noDocument() deletes, and sets the licence
    // back to a trial with 12 days left, the number the licence checks below expect.
    void init() {
        for (const char* record : {"cpconfig.trustedsites", "cpconfig.license"})
            standIns_.ClearRecord(record);
        QDir(standIns_.Path("stores")).removeRecursively();
        QVERIFY(TestSupport::WriteFile(server_.RootDir() + kDocument, document_));
        QVERIFY(TestSupport::WriteFile(standIns_.Path("cpconfig.license"),
                                       QByteArray("trial 12 ") + kSerial));
    }

    // What cannot be run is said as monitoring expects: exit 3, and with
    // --json a report that failed.
    void cannotRun_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown kit") << QStringList{"--kit", "cryptopro-plus"} << "unknown kit";
        // Covers the form with an equals sign as well as --json placed before the bad argument:
        // the failure still has to be reported as JSON.
        QTest::newRow("unknown kit, json") << QStringList{"--json", "--kit=rutoken"} << "unknown kit";
        QTest::newRow("unknown argument") << QStringList{"--fix"} << "unknown argument \"--fix\"";
        // With nothing after it, --kit has no value to take, and the message expected is the one
        // for an unknown argument, not for an unknown kit.
        QTest::newRow("kit without a word") << QStringList{"--json", "--kit"} << "unknown argument \"--kit\"";
    }
    void cannotRun() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, why);
        const Run run = Diagnose(arguments);
        QCOMPARE(run.code, 3);
        QVERIFY(run.err.contains("usage: orvant-installer diagnose"));
        if (arguments.contains("--json")) {
            // toBool() gives false for a missing key, so this also fails if the key is absent.
            QCOMPARE(run.json.value("failed").toBool(), true);
            QCOMPARE(run.json.value("command").toString(), QString("diagnose"));
            QVERIFY2(run.json.value("msg").toString().contains(why), run.out.constData());
            // The keys diagnose adds, in the same shape as when it ran.
            QCOMPARE(run.json.value("status").toString(), QString("unknown"));
            QCOMPARE(run.json.value("exit_code"), QJsonValue(3));
            // isArray() is needed beside isEmpty(): for a missing key toArray() would also return
            // an empty array and hide the gap.
            const QJsonValue checks = run.json.value("checks");
            QVERIFY2(checks.isArray() && checks.toArray().isEmpty(), run.out.constData());
        } else {
            QVERIFY2(run.out.startsWith("READINESS UNKNOWN - " + why.toUtf8()), run.out.constData());
        }
    }

    // The worst status decides, whatever its position: "warn ok fail" and "fail warn" both give 2.
    // A skipped check weighs as much as one that is ok, and no checks at all give 0.
    void exitCodes_data() {
        QTest::addColumn<QString>("statuses");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing") << "" << 0;
        QTest::newRow("all ok") << "ok ok ok" << 0;
        QTest::newRow("not applicable counts as ok") << "ok skip skip" << 0;
        QTest::newRow("only not applicable") << "skip" << 0;
        QTest::newRow("a warning") << "ok warn skip" << 1;
        QTest::newRow("a failure after a warning") << "warn ok fail" << 2;
        QTest::newRow("a warning after a failure") << "fail warn" << 2;
    }
    void exitCodes() {
        QFETCH(QString, statuses);
        QFETCH(int, code);
        std::vector<CheckResult> results;
        // Skipping empty parts turns "" into no results. Otherwise the "nothing" row would hold
        // one empty word, which the chain below would map to Skip, and the empty list would go
        // untested.
        for (const QString& word : statuses.split(' ', Qt::SkipEmptyParts)) {
            CheckResult result;
            result.status = word == "ok"     ? CheckStatus::Ok
                            : word == "warn" ? CheckStatus::Warn
                            : word == "fail" ? CheckStatus::Fail
                                             : CheckStatus::Skip;
            results.push_back(result);
        }
        QCOMPARE(Readiness::ExitCodeFor(results), code);
    }

    // Help that was asked for is a success on standard output, while the usage text after a wrong
    // argument goes to standard error with exit code 3, as cannotRun() checks.
    void help() {
        const Run run = Diagnose({"--help"});
        QCOMPARE(run.code, 0);
        QVERIFY(run.out.startsWith("usage: orvant-installer diagnose [--kit KIT] [--json]"));
    }

    // The report: the shared envelope, one entry per check, the exit code
    // of the worst status, and the licence serial nowhere in full.
    void report() {
        const Run run = Diagnose({"--json"});
        // One newline, at the very end: the whole report is a single line and nothing else may be
        // printed to standard output, so a caller can parse it as it stands.
        QVERIFY2(run.out.endsWith('\n') && run.out.count('\n') == 1, run.out.constData());
        const QJsonObject& r = run.json;
        QCOMPARE(r.value("schema").toString(), QString(Fleet::kReportSchema));
        QCOMPARE(r.value("schema_version").toInt(), 1);
        QCOMPARE(r.value("command").toString(), QString("diagnose"));
        // The default is the opposite of the value expected. A missing key would read as true and
        // fail the comparison, where a plain toBool() would let it pass as false. The next check
        // works the same way.
        QCOMPARE(r.value("changed").toBool(true), false);
        QCOMPARE(r.value("failed").toBool(true), false);
        QCOMPARE(r.value("kit").toString(), QString("cryptopro-rutoken"));
        QCOMPARE(r.value("config_url").toString(), server_.BaseUrl() + kDocument);
        // The hash covers the exact bytes served, including the final newline of the document, not
        // a parsed or reformatted copy.
        QCOMPARE(r.value("config_sha256").toString().toLatin1(), Sha256(document_));
        const QJsonObject host = r.value("host").toObject();
        // DescribeHost() runs in the test process on the same machine as the program, so both must
        // come to the same description.
        QCOMPARE(host.value("os").toString().toStdString(), Fleet::DescribeHost().os);
        QCOMPARE(host.value("package_manager").toString(), QString("deb"));
        QVERIFY(!host.value("arch").toString().isEmpty());
        QVERIFY(r.value("duration_seconds").isDouble());
        // The run id is the one of the log file named.
        const QString logFile = r.value("log_file").toString();
        const QByteArray logText = TestSupport::LogText(logFile.toStdString()).toUtf8();
        QVERIFY2(!logText.isEmpty(), qPrintable(logFile));
        QVERIFY(!r.value("run_id").toString().isEmpty());
        // The space after the id makes sure the whole id is matched and not just the beginning of
        // a longer one.
        QVERIFY(logText.contains("Guid: " + r.value("run_id").toString().toUtf8() + " "));
        // This run's start record, as the window and check/apply write it.
        const QString ownRun = QString::fromUtf8(
            logText.mid(logText.lastIndexOf("Guid: " + r.value("run_id").toString().toUtf8())));
        // Looked for only from the last entry bearing this run's id onwards, so a start record
        // written earlier in the same log cannot satisfy the test. The pattern leaves names and
        // versions open but fixes the order of the fields.
        const QRegularExpression startRecord(
            "\\] \\[INFO\\] App: \"orvant-installer\" Version: \"[^\"]+\" OSName: \"[^\"]*\" "
            "Username: \"[^\"]*\" AdminPrivileges: \"(true|false)\"\n");
        QVERIFY2(ownRun.contains(startRecord), qPrintable(ownRun));
        QVERIFY(ownRun.contains("[INFO] productType: "));

        // The checks are kept by id for the detailed comparisons below, while ids keeps the order
        // in which the report lists them, which a map would lose.
        std::map<QString, QJsonObject> checks;
        QStringList ids;
        std::vector<CheckResult> statuses;
        for (const QJsonValue& value : r.value("checks").toArray()) {
            const QJsonObject check = value.toObject();
            ids << check.value("id").toString();
            checks[ids.last()] = check;
            for (const char* key : {"id", "title", "status", "reason", "reason_ru"})
                QVERIFY2(check.value(key).isString() && !check.value(key).toString().isEmpty(),
                         qPrintable(ids.last() + " " + key));
            QVERIFY(check.value("fix_available").isBool());
            CheckResult result;
            const QString status = check.value("status").toString();
            result.status = status == "ok"     ? CheckStatus::Ok
                            : status == "warn" ? CheckStatus::Warn
                            : status == "fail" ? CheckStatus::Fail
                                               : CheckStatus::Skip;
            // A word the chain above doesn't know ends up as Skip. Turning the status back into
            // its word and comparing it with the original exposes that case.
            QCOMPARE(Readiness::StatusWord(result.status), qPrintable(status));
            statuses.push_back(result);
        }
        // Both the set and the order of the checks are fixed. With no token present the last entry
        // is the plain user_certificates; userCertificate() expects an entry with the thumbprint
        // in its id instead.
        QCOMPARE(ids, (QStringList{"smartcard_service", "smartcard_readers", "token_library",
                                   "crypto_provider", "browser_plugin", "root_certificates",
                                   "trusted_sites", "user_certificates"}));
        // The expected code is worked out from the statuses in the report, because some of them
        // depend on the machine the test runs on. The process's code and the exit_code field must
        // both agree with it.
        QCOMPARE(run.code, Readiness::ExitCodeFor(statuses));
        QCOMPARE(r.value("exit_code").toInt(), run.code);

        const QJsonObject provider = checks["crypto_provider"];
        // The record written by init() reads "trial 12" and the serial, so the licence still works
        // but is close enough to its end for a warning, and days_left is 12.
        QCOMPARE(provider.value("status").toString(), QString("warn"));
        QCOMPARE(provider.value("details").toObject().value("days_left").toInt(), 12);
        QCOMPARE(provider.value("details").toObject().value("serial").toString(),
                 QString("5050X-*****-*****-*****-*****"));
        QVERIFY(!run.out.contains(kSerial));
        QVERIFY(!logText.contains(kSerial));
        // A single inner group is searched for too, because a log that cut or split the serial
        // would pass the search for the full text.
        QVERIFY(!logText.contains("AB12C"));

        // Nothing installed yet: the certificate and the sites are missing,
        // and the window could add them.
        for (const char* id : {"root_certificates", "trusted_sites"}) {
            QCOMPARE(checks[id].value("status").toString(), QString("fail"));
            QCOMPARE(checks[id].value("fix_available").toBool(), true);
        }
        QVERIFY(checks["root_certificates"].value("reason").toString().contains("Diagnose Test Root"));
        QCOMPARE(checks["browser_plugin"].value("status").toString(), QString("warn"));

        // Put in place as the configuration would: the same checks pass.
        QVERIFY(TestSupport::Run(standIns_.Path("certmgr"),
                                 {"-inst", "-store", "mRoot", "-file", server_.RootDir() + "/root.pem"})
                    .ok);
        QVERIFY(TestSupport::WriteFile(standIns_.Path("cpconfig.trustedsites"),
                                       "https://a.example\nhttps://b.example\n"));
        // A permanent licence takes away the reason for the earlier warning, so crypto_provider
        // should now be ok.
        QVERIFY(TestSupport::WriteFile(standIns_.Path("cpconfig.license"),
                                       QByteArray("permanent ") + kSerial));
        const Run again = Diagnose({"--json"});
        // Just the three checks whose conditions were changed are compared. The others, such as
        // the smart-card service, have had nothing put in place for them.
        for (const QJsonValue& value : again.json.value("checks").toArray()) {
            const QJsonObject check = value.toObject();
            const QString id = check.value("id").toString();
            if (id == "root_certificates" || id == "trusted_sites" || id == "crypto_provider")
                QVERIFY2(check.value("status").toString() == "ok", qPrintable(id));
        }
    }

    // node_exporter's textfile collector: the file replaced at once, mode
    // 0644, every sample typed, values that match the report.
    void prometheusFile() {
        QTemporaryDir collector;
        QVERIFY(collector.isValid());
        const QString path = collector.path() + "/orvant_installer.prom";
        // An old file is put there first so that the test can tell replacing from creating. Its
        // inode number is noted before the run: a rename over the old name brings in a new inode,
        // while writing into the file would keep the old one.
        QVERIFY(TestSupport::WriteFile(path, "stale\n"));
        struct stat before {};
        QCOMPARE(::stat(qPrintable(path), &before), 0);
        QVERIFY(TestSupport::Run(standIns_.Path("certmgr"),
                                 {"-inst", "-store", "mRoot", "-file", server_.RootDir() + "/root.pem"})
                    .ok);
        const Run run = Diagnose({"--json", "--prometheus", path});
        // 0 is not possible here, since the trial licence alone is a warning, and 3 would mean
        // that the checks could not run.
        QVERIFY2(run.code == 1 || run.code == 2, run.out.constData());

        struct stat after {};
        QCOMPARE(::stat(qPrintable(path), &after), 0);
        QVERIFY2(after.st_ino != before.st_ino, "written in place, not renamed over");
        QCOMPARE(after.st_mode & 07777, mode_t(0644));
        // The file must be alone in the directory. Hidden files are listed as well, so a temporary
        // file left over from the replacement would be found.
        QCOMPARE(QDir(collector.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"orvant_installer.prom"});

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString error;
        const QMap<QString, double> samples = ReadExposition(file.readAll(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // -9 stands for a missing sample here and below. It is none of the values in use, whereas
        // 0 means ok and -1 means skip, so a lost sample can't pass for a real one.
        QCOMPARE(samples.value("orvant_readiness_status", -9), double(run.code));
        const QJsonArray checks = run.json.value("checks").toArray();
        QVERIFY(!checks.isEmpty());
        const QMap<QString, double> word{{"ok", 0}, {"warn", 1}, {"fail", 2}, {"skip", -1}};
        for (const QJsonValue& value : checks) {
            const QJsonObject check = value.toObject();
            // The key is built as ReadExposition() builds it, the name followed by the label set
            // exactly as printed in the file.
            const QString key = "orvant_readiness_check_status{check=\"" + check.value("id").toString() + "\"}";
            QVERIFY2(samples.contains(key), qPrintable(key));
            QCOMPARE(samples.value(key), word.value(check.value("status").toString(), -9));
        }
        // The trial licence's 12 days, and the root the store lists (30 days).
        QCOMPARE(samples.value("orvant_readiness_licence_days_left", -9), 12.0);
        const double expiry = samples.value("orvant_readiness_root_certificate_expiry_timestamp_seconds");
        const double now = double(QDateTime::currentSecsSinceEpoch());
        // The root was made with 30 days at the start of the test run, so slightly less than that
        // remains. The bounds of 28 and 31 days leave room for this and for rounding, yet would
        // catch a wrong unit or a wrong certificate.
        QVERIFY2(expiry > now + 28 * 86400 && expiry < now + 31 * 86400, qPrintable(QString::number(expiry - now)));
        QVERIFY(samples.contains("orvant_readiness_last_run_timestamp_seconds"));
        QVERIFY(samples.contains("orvant_readiness_duration_seconds"));

        // A directory that cannot take the file: the check could not run.
        const Run unwritable = Diagnose({"--prometheus", collector.path() + "/missing/x.prom"});
        QCOMPARE(unwritable.code, 3);
        QVERIFY2(unwritable.out.startsWith("READINESS UNKNOWN - cannot write"), unwritable.out.constData());
    }

    // The real collector reads the file without a scrape error.
    void prometheusNodeExporter() {
        const QString exporter = QStandardPaths::findExecutable("prometheus-node-exporter");
        if (exporter.isEmpty())
            QSKIP("prometheus-node-exporter is not installed");
        QTemporaryDir collector;
        QVERIFY(collector.isValid());
        const Run run = Diagnose({"--prometheus", collector.path() + "/orvant_installer.prom"});
        // Any completed check will do, as the statuses are not the point here. This rules out 3,
        // and -1 from a crash or a timeout.
        QVERIFY(run.code >= 0 && run.code <= 2);
        // Listening on port 0 makes the system pick a free port. It is closed again before the
        // exporter starts, because the exporter has to bind that port itself.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        QProcess node;
        node.setProcessChannelMode(QProcess::MergedChannels);
        node.start(exporter, {"--collector.disable-defaults", "--collector.textfile",
                              "--collector.textfile.directory=" + collector.path(),
                              QString("--web.listen-address=127.0.0.1:%1").arg(port)});
        QVERIFY(node.waitForStarted(5000));
        QByteArray metrics;
        // The exporter needs a moment before it answers. A curl call that fails simply leaves
        // nothing to find, and the next round tries again, up to 50 times with 100 ms before each
        // call, ending early once the metric shows up.
        for (int i = 0; i < 50 && !metrics.contains("orvant_readiness_status"); ++i) {
            QTest::qWait(100);
            const auto got = TestSupport::Run("curl", {"-s", "--max-time", "2",
                                                       QString("http://127.0.0.1:%1/metrics").arg(port)});
            metrics = got.output;
        }
        node.terminate();
        node.waitForFinished(5000);
        // Comparing with this run's exit code shows that the value served comes from the file just
        // written. The end of the scraped text is printed on failure.
        QVERIFY2(metrics.contains("orvant_readiness_status " + QByteArray::number(run.code)),
                 metrics.right(2000).constData());
        QVERIFY2(metrics.contains("node_textfile_scrape_error 0"), metrics.right(2000).constData());
    }

    // Without --json: a monitoring plug-in's status line, then a line per check.
    void plainText() {
        const Run run = Diagnose({"--kit", "jacarta-web"});
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        // The first line must carry the same verdict as the exit code: a run that ends with 1
        // starts with "READINESS WARNING - ".
        const char* state = run.code == 0 ? "OK" : run.code == 1 ? "WARNING" : "CRITICAL";
        QVERIFY2(lines.value(0).startsWith(QByteArray("READINESS ") + state + " - "), run.out.constData());
        // One status line and one line for each of the eight checks. A check that doesn't apply to
        // the kit still gets its line, marked skip, as the two below show.
        QCOMPARE(lines.size(), 1 + 8);
        // contains() on the list compares whole lines, so the wording and the two spaces after
        // skip are part of what is tested.
        QVERIFY2(lines.contains("skip  crypto_provider: This kit works without CryptoPro CSP."),
                 run.out.constData());
        QVERIFY(lines.contains("skip  browser_plugin: This kit has no browser plug-in host."));
    }

    // The configuration service away: what needs the document says so and
    // nothing is claimed about it.
    void noDocument() {
        // init() writes the document again before the next test, so nothing has to be restored
        // here.
        QVERIFY(QFile::remove(server_.RootDir() + kDocument));
        const Run run = Diagnose({"--json", "--kit", "cryptopro"});
        // isNull() is false for a missing key, which reads as undefined. The key must therefore be
        // present and hold null.
        QVERIFY(run.json.value("config_sha256").isNull());
        // A missing document doesn't make the run a failed one: the checks that can do without it
        // still give their results.
        QCOMPARE(run.json.value("failed").toBool(true), false);
        for (const QJsonValue& value : run.json.value("checks").toArray()) {
            const QJsonObject check = value.toObject();
            const QString id = check.value("id").toString();
            if (id == "root_certificates" || id == "trusted_sites") {
                // Without the document nobody knows which certificates and sites are wanted, so
                // neither ok nor fail would be true.
                QCOMPARE(check.value("status").toString(), QString("warn"));
                QVERIFY(check.value("reason").toString().contains("could not be downloaded"));
            }
        }
    }

    // A user's certificate on a softhsm token standing for the Rutoken: the
    // report names it by thumbprint and organisation, never by its owner,
    // and monitoring gets the days to its end.
    void userCertificate() {
        using namespace TokenCertificates;
        QTemporaryDir softhsm;
        QTemporaryDir root;
        QVERIFY(softhsm.isValid() && root.isValid());
        QVERIFY(QDir().mkpath(softhsm.filePath("tokens")) && QDir().mkpath(root.filePath("usr/lib")));
        QVERIFY(TestSupport::WriteFile(softhsm.filePath("softhsm2.conf"),
                                       ("directories.tokendir = " + softhsm.filePath("tokens") +
                                        "\nobjectstore.backend = file\n").toUtf8()));
        // The program looks for the token library below the root it is given in
        // KAVREL_TEST_READINESS_ROOT. The copy puts softhsm's library there under the Rutoken
        // library's file name.
        QVERIFY(QFile::copy("/usr/lib/softhsm/libsofthsm2.so", root.filePath("usr/lib/librtpkcs11ecp.so")));
        // Set in the test's own environment because both sides need it: the token is created in
        // this process, and Diagnose() hands the environment on to the program. It is unset after
        // the run so that later tests don't inherit it.
        qputenv("SOFTHSM2_CONF", QFile::encodeName(softhsm.filePath("softhsm2.conf")));
        const TestCert ca = Make({{"CN", "Diagnose CA"}}, nullptr, true, -10, 3650);
        // Ends in 12 days, the number expected in the reason, in certificate_days_left and in the
        // performance data. The owner's name and the organisation are separate fields, so the test
        // can demand one and forbid the other.
        const TestCert leaf = Make({{"CN", "Сидоров Семён"}, {"O", "АО Тест"}}, &ca, false, -1, 12);
        Token token;
        QString error;
        QVERIFY2(token.IsValid() && token.Create("diagnose", {leaf}, false, &error), qPrintable(error));
        // The issuing certificate goes into the machine root store so that a chain can be built
        // from the user's certificate, which the details must report as built.
        QVERIFY(Save(ca, home_.filePath("ca.der")));
        QVERIFY(TestSupport::Run(standIns_.Path("certmgr"),
                                 {"-inst", "-store", "mRoot", "-file", home_.filePath("ca.der")})
                    .ok);
        // The id ends in the first 8 hex digits of the SHA-1 thumbprint of the certificate's DER
        // bytes, which tells certificates apart without naming anyone.
        const QString id = "user_certificate." +
                           QCryptographicHash::hash(leaf.der, QCryptographicHash::Sha1).toHex().left(8);

        const Run run = Diagnose({"--json"}, {{"KAVREL_TEST_READINESS_ROOT", root.path()}});
        qunsetenv("SOFTHSM2_CONF");
        QJsonObject check;
        for (const QJsonValue& value : run.json.value("checks").toArray())
            if (value.toObject().value("id").toString() == id)
                check = value.toObject();
        QVERIFY2(!check.isEmpty(), run.out.constData());
        QCOMPARE(check.value("status").toString(), QString("warn"));
        QVERIFY2(check.value("reason").toString().contains("expires in 12 days"), run.out.constData());
        QCOMPARE(check.value("details").toObject().value("organisation").toString(), QString("АО Тест"));
        QCOMPARE(check.value("details").toObject().value("chain").toObject().value("built").toBool(), true);
        QCOMPARE(run.json.value("certificate_days_left").toInt(), 12);
        // Only the date is compared, in UTC, so the time of day in the report doesn't matter.
        QVERIFY(run.json.value("certificate_expires").toString().startsWith(
            QDateTime::currentDateTimeUtc().addDays(12).toString("yyyy-MM-dd")));
        // Surname and given name are searched for separately, so that either one alone, in the
        // output or in the log, fails the test.
        const QString logText = TestSupport::LogText(run.json.value("log_file").toString().toStdString());
        for (const QString& personal : {QString("Сидоров"), QString("Семён")}) {
            QVERIFY2(!QString::fromUtf8(run.out).contains(personal), run.out.constData());
            QVERIFY2(!logText.contains(personal), qPrintable(logText));
        }

        // The status line carries it as performance data.
        qputenv("SOFTHSM2_CONF", QFile::encodeName(softhsm.filePath("softhsm2.conf")));
        const Run text = Diagnose({}, {{"KAVREL_TEST_READINESS_ROOT", root.path()}});
        qunsetenv("SOFTHSM2_CONF");
        const QByteArray status = text.out.split('\n').value(0);
        // Performance data follows the monitoring plug-in form value;warning;critical: 12 days
        // left, a warning threshold of 30 and a critical one of 0. This must be the end of the
        // first line.
        QVERIFY2(status.endsWith(" | certificate_days_left=12;30;0"), status.constData());
    }

private:
    // Runs the loopback program with the word diagnose before the arguments and waits up to two
    // minutes. It starts from the test's own environment and points home, configuration address,
    // CA and crypto tools at the fixtures. A program that doesn't finish is killed and an
    // untouched Run with code -1 is returned, so the caller's check of the code fails.
    Run Diagnose(const QStringList& arguments,
                 const std::vector<std::pair<QString, QString>>& extra = {}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        gio_.Apply(env);
        env.insert("HOME", home_.path());
        env.insert("XDG_DATA_HOME", home_.path() + "/data");
        env.insert("KAVREL_TEST_CONFIG_URL", server_.BaseUrl());
        env.insert("KAVREL_TEST_CA", server_.CaPath());
        env.insert("KAVREL_TEST_CPCONFIG", standIns_.Path("cpconfig"));
        env.insert("KAVREL_TEST_CERTMGR", standIns_.Path("certmgr"));
        // No smart-card service answers this run.
        env.insert("PCSCLITE_CSOCK_NAME", home_.path() + "/no-pcscd.comm");
        // Added last, so a caller's values win over the ones set above.
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        program.setProcessEnvironment(env);
        program.start(TestSupport::Paths::kLoopbackProgram,
                      QStringList{"diagnose"} + arguments);
        Run run;
        if (!program.waitForFinished(120000)) {
            program.kill();
            program.waitForFinished(5000);
            return run;
        }
        // A crash counts as -1, because exitCode() means nothing unless the program ended
        // normally.
        run.code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        run.out = program.readAllStandardOutput();
        run.err = program.readAllStandardError();
        // Output that isn't JSON gives a null document whose object() is empty, so plain-text runs
        // need no separate path.
        const QJsonDocument document = QJsonDocument::fromJson(run.out);
        run.json = document.object();
        return run;
    }

    // Removed with its contents when the test object is destroyed. It also provides the path of a
    // pcscd socket that doesn't exist.
    QTemporaryDir home_;
    TestSupport::StandIns standIns_;
    GioFixture gio_;
    KavrelTest::HttpsFixture server_;
    QByteArray document_;
};

// Uses a main without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestDiagnose)
#include "test_diagnose.moc"
