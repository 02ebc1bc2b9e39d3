/*
 * Checks the helpers used at start-up: launch arguments, service addresses, display variables, and
 * what the system information collector derives from the machine, the environment and the clock. A
 * slot with a _data twin runs once for each row that the twin adds. Some slots change environment
 * variables of the whole test process, so each of them sets the ones it depends on before calling
 * the code. No GUI application is created, which lets displayArguments overwrite DISPLAY freely.
 */
#include <QCoreApplication>
#include <QtTest>

#include "branch/launch_cfg.h"
#include "branch/startup.h"
#include "qdependent/application.h"
#include "qdependent/system_info_collector.h"

using Kavrel::QDependent::SystemInfoCollector;

class TestSpine : public QObject {
    Q_OBJECT
private slots:
    void launchCfg_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("user");
        QTest::newRow("one") << QStringList{"prog", "--started-user", "u1"} << "u1";
        QTest::newRow("later wins") << QStringList{"prog", "--started-user", "u1",
                                                   "--started-user", "u2"} << "u2";
        // An option in last place has nothing to take, so the user stays empty.
        QTest::newRow("no value") << QStringList{"prog", "--started-user"} << "";
        // Whatever follows the option is its value, even another option's name. The second
        // "--started-user" is used up as the value, and "u3" is then a stray argument that is
        // ignored.
        QTest::newRow("value looks like option")
            << QStringList{"prog", "--started-user", "--started-user", "u3"} << "--started-user";
        QTest::newRow("case-sensitive") << QStringList{"prog", "--Started-User", "u"} << "";
        // The list is read from its very first element, unlike CopyDisplayArguments below, which
        // skips the program name.
        QTest::newRow("program name not special") << QStringList{"--started-user", "p"} << "p";
        QTest::newRow("others ignored") << QStringList{"prog", "x", "DISPLAY=:0"} << "";
        // A second option without a value must not wipe out the user found earlier.
        QTest::newRow("trailing keeps value") << QStringList{"prog", "--started-user", "u1",
                                                             "--started-user"} << "u1";
    }
    void launchCfg() {
        QFETCH(QStringList, args);
        QFETCH(QString, user);
        Kavrel::Branch::LaunchCfg cfg;
        // Before Init the user is empty, so the comparison after it shows what the arguments alone
        // did.
        QCOMPARE(QString::fromStdString(cfg.GetStartedUser()), QString());
        cfg.Init(args);
        QCOMPARE(QString::fromStdString(cfg.GetStartedUser()), user);
    }

    void cfgDocument_data() {
        QTest::addColumn<QString>("productType");
        QTest::addColumn<QString>("document");
        const QString rpm = "https://h/api/resources/download/linux_rpm_config.json";
        const QString deb = "https://h/api/resources/download/linux_deb_config.json";
        for (const char* p : {"redos", "altlinux", "centos", "fedora", "rhel"})
            QTest::newRow(p) << p << rpm;
        // The product type is matched whole and with case: "REDOS" and "redosx" are not "redos".
        // Anything outside the five rpm names, the empty string included, gets the deb document.
        QTest::newRow("REDOS") << "REDOS" << deb;
        QTest::newRow("ubuntu") << "ubuntu" << deb;
        QTest::newRow("debian") << "debian" << deb;
        QTest::newRow("empty") << "" << deb;
        QTest::newRow("redos prefix only") << "redosx" << deb;
    }
    void cfgDocument() {
        QFETCH(QString, productType);
        QFETCH(QString, document);
        QCOMPARE(QString::fromStdString(
                     Kavrel::Branch::CfgJsonUrlFor("https://h", productType.toStdString())),
                 document);
        // The base address is passed without a closing slash; the helper adds one before the path
        // and one after it.
        QCOMPARE(QString::fromStdString(Kavrel::Branch::LogsSendingUrlFor("https://h")),
                 QString("https://h/signlog/"));
    }

    void displayArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("xauthority");
        QTest::newRow("display") << QStringList{"prog", "DISPLAY=:0"} << QByteArray(":0")
                                 << QByteArray("unset");
        QTest::newRow("xauthority") << QStringList{"prog", "XAUTHORITY=/tmp/a b"}
                                    << QByteArray("unset") << QByteArray("/tmp/a b");
        // An empty value is still a value: DISPLAY becomes empty rather than keeping what it had.
        QTest::newRow("empty display") << QStringList{"prog", "DISPLAY="} << QByteArray("")
                                       << QByteArray("unset");
        // An argument with a second equals sign is ignored as a whole, not cut at the first one,
        // so DISPLAY keeps its earlier value.
        QTest::newRow("two equals") << QStringList{"prog", "DISPLAY=a=b"} << QByteArray("unset")
                                    << QByteArray("unset");
        QTest::newRow("lower case") << QStringList{"prog", "display=:1", "xauthority=/x"}
                                    << QByteArray("unset") << QByteArray("unset");
        QTest::newRow("program name never examined")
            << QStringList{"DISPLAY=:9"} << QByteArray("unset") << QByteArray("unset");
        QTest::newRow("later replaces") << QStringList{"prog", "DISPLAY=:1", "DISPLAY=:2"}
                                        << QByteArray(":2") << QByteArray("unset");
        QTest::newRow("utf8 value") << QStringList{"prog", "XAUTHORITY=/home/пользователь/.Xauthority"}
                                    << QByteArray("unset")
                                    << QString("/home/пользователь/.Xauthority").toUtf8();
    }
    void displayArguments() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, xauthority);
        // A marker value is needed because qgetenv returns an empty array both for a missing
        // variable and for an empty one. With "unset" in place, an untouched variable can be told
        // from one set to "".
        qputenv("DISPLAY", "unset");
        qputenv("XAUTHORITY", "unset");
        // The byte arrays own the text that argv points into. All of them are stored before the
        // first pointer is taken, and they must outlive the call.
        std::vector<QByteArray> storage;
        std::vector<char*> argv;
        for (const QString& a : args)
            storage.push_back(a.toUtf8());
        for (QByteArray& s : storage)
            argv.push_back(s.data());
        Kavrel::QDependent::CopyDisplayArguments(int(argv.size()), argv.data());
        QCOMPARE(qgetenv("DISPLAY"), display);
        QCOMPARE(qgetenv("XAUTHORITY"), xauthority);
    }

    void fingerprint() {
        // The worked example: hex text 0a1b2c3d... gives 1647403312 first.
        const QByteArray hex = "0a1b2c3d4e5f6071" + QByteArray(48, '0');
        // The characters themselves are read, not the bytes the hex stands for. Four at a time
        // form a little-endian 32-bit number: "0a1b" is 30 61 31 62 in ASCII, so 0x62316130, or
        // 1647403312.
        const std::string fp = SystemInfoCollector::FingerprintFromHex(hex);
        QVERIFY(QString::fromStdString(fp).startsWith("1647403312"));
        // "4e5f" -> 0x66356534, "6071" -> 0x31373036
        QCOMPARE(QString::fromStdString(fp),
                 QString("1647403312") + QString::number(0x64336332) +
                     QString::number(0x66356534) + QString::number(0x31373036));

        // The empty id is included because it too must give a full-length fingerprint.
        for (const QByteArray& id : {QByteArray(), QByteArray("machine-a"), QByteArray("b")}) {
            const QString f = QString::fromStdString(SystemInfoCollector::FingerprintOf(id));
            // The smallest group, "0000", is 0x30303030 or 808464432 with nine digits; the
            // largest, "ffff", is 0x66666666 or 1717986918 with ten. Four groups therefore take 36
            // to 40 digits.
            QVERIFY2(f.size() >= 36 && f.size() <= 40, qPrintable(f));
            QVERIFY(QRegularExpression("^[0-9]+$").match(f).hasMatch());
            QCOMPARE(QString::fromStdString(SystemInfoCollector::FingerprintOf(id)), f);
        }
        SystemInfoCollector c;
        QCOMPARE(c.GetMachineFingerprint(), c.GetMachineFingerprint());
    }

    void guid() {
        SystemInfoCollector c;
        const QString a = QString::fromStdString(c.GenerateGuid());
        const QString b = QString::fromStdString(c.GenerateGuid());
        // Lower-case hex in groups of 8-4-4-4-12, with no braces around it.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(a).hasMatch());
        QVERIFY(a != b);
    }

    void stripAppName_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expected");
        // The name goes together with the slash before it, and only from the end of the path. A
        // bare "app" has no parent to fall back to and stays as it is.
        QTest::newRow("parent plus name") << "/root/.local/share/app" << "/root/.local/share";
        QTest::newRow("other ending") << "/root/.local/share/other" << "/root/.local/share/other";
        QTest::newRow("name alone") << "app" << "app";
        QTest::newRow("case-sensitive") << "/x/App" << "/x/App";
    }
    void stripAppName() {
        QFETCH(QString, location);
        QFETCH(QString, expected);
        QCOMPARE(SystemInfoCollector::StripAppName(location, "app"), expected);
    }

    void appDataDir() {
        QTemporaryDir home;
        // Neither "data" nor "nested" exists yet, so finding the folder afterwards proves that the
        // collector creates missing parents as well. The expected path also shows that no
        // application name is left at its end.
        qputenv("XDG_DATA_HOME", home.filePath("data/nested").toUtf8());
        SystemInfoCollector c;
        const auto dir = c.GetAppDataDir();
        QCOMPARE(QString::fromStdString(dir.string()), home.filePath("data/nested"));
        QVERIFY(QDir(home.filePath("data/nested")).exists());
        // The folder is deleted when this slot returns, so later slots must not be sent to it.
        qunsetenv("XDG_DATA_HOME");
    }

    void userName_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("username");
        QTest::addColumn<QString>("expected");
        QTest::newRow("USER") << QByteArray("alice") << QByteArray("bob") << "alice";
        // A variable that is set but empty counts as missing, so the next source is tried.
        QTest::newRow("USERNAME fallback") << QByteArray("") << QByteArray("u") << "u";
        QTest::newRow("neither") << QByteArray("") << QByteArray("") << "Unavailable";
    }
    void userName() {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, username);
        QFETCH(QString, expected);
        qputenv("USER", user);
        qputenv("USERNAME", username);
        QCOMPARE(QString::fromStdString(SystemInfoCollector().UserName()), expected);
    }

    void timeFields() {
        // The last millisecond of a year: rounding up anywhere would carry into every other field.
        // Day 31 and month 12 also show a swap, or a month counted from zero.
        const QDateTime moment(QDate(2026, 12, 31), QTime(23, 59, 59, 999));
        const auto t = SystemInfoCollector::TimeFrom(moment);
        QCOMPARE(t.hour, 23);
        QCOMPARE(t.minute, 59);
        QCOMPARE(t.second, 59);
        QCOMPARE(t.milliseconds, 999);
        QCOMPARE(t.day, 31);
        QCOMPARE(t.month, 12);
        QCOMPARE(t.year, 2026);
        // The month name follows the system locale, so it is compared with what QLocale gives here
        // and not with a fixed word.
        QCOMPARE(QString::fromStdString(t.monthName),
                 QLocale::system().toString(moment, "MMMM"));
        // Two empty names would pass the comparison above.
        QVERIFY(!t.monthName.empty());
    }
};

QTEST_GUILESS_MAIN(TestSpine)
#include "test_spine.moc"
