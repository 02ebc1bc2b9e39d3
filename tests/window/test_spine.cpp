/*
 * Checks the start-up code without any window: reading the arguments, choosing the configuration
 * address, building the machine fingerprint and the GUID, finding the data directory, and filling
 * in the user name and time fields. Table-driven checks come in pairs: Qt Test runs the slot
 * ending in _data first, then calls its partner once for each row. All slots share one process, so
 * environment variables, the global data directory and the queue of deferred warnings outlive the
 * slot that touched them. The log check depends on order: resolve the directory, set the data
 * directory, open the log, then hand over the warnings.
 */
#include <QCoreApplication>
#include <QtTest>

#include "branch/launch_cfg.h"
#include "branch/startup.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "privilege/command_line.h"
#include "platform/linux/system_info_linux.h"
#include "support/log_reader.h"

using Kavrel::Platform::SystemInfoCollector;

class TestSpine : public QObject {
    Q_OBJECT
private slots:
    // LaunchCfg looks for one option in the whole list and takes the word after it. The rows fix
    // what happens when the option is repeated, cut short or followed by something odd.
    void launchCfg_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("user");
        QTest::newRow("one") << QStringList{"prog", "--started-user", "u1"} << "u1";
        QTest::newRow("later wins") << QStringList{"prog", "--started-user", "u1",
                                                   "--started-user", "u2"} << "u2";
        QTest::newRow("no value") << QStringList{"prog", "--started-user"} << "";
        // The second "--started-user" is consumed as the first one's value, so the scan goes on at
        // "u3", which is a plain word. A parser that looked at the value again as an option would
        // give "u3".
        QTest::newRow("value looks like option")
            << QStringList{"prog", "--started-user", "--started-user", "u3"} << "--started-user";
        QTest::newRow("case-sensitive") << QStringList{"prog", "--Started-User", "u"} << "";
        // Here index 0 is examined like any other word, unlike in CommandLine::Parse, where the
        // first element is skipped.
        QTest::newRow("program name not special") << QStringList{"--started-user", "p"} << "p";
        QTest::newRow("others ignored") << QStringList{"prog", "x", "DISPLAY=:0"} << "";
        // A last option with nothing after it must not wipe out the "u1" found earlier.
        QTest::newRow("trailing keeps value") << QStringList{"prog", "--started-user", "u1",
                                                             "--started-user"} << "u1";
    }
    void launchCfg() {
        QFETCH(QStringList, args);
        QFETCH(QString, user);
        Kavrel::Branch::LaunchCfg cfg;
        // Before Init the user is an empty string, the same answer as for arguments that name no
        // user.
        QCOMPARE(QString::fromStdString(cfg.GetStartedUser()), QString());
        cfg.Init(args);
        QCOMPARE(QString::fromStdString(cfg.GetStartedUser()), user);
    }

    // The product type is matched whole and by exact case: "redos" gets the rpm document, while
    // "REDOS" and "redosx" get the deb one. Any name outside the rpm list, even an empty one,
    // falls back to deb.
    void cfgDocument_data() {
        QTest::addColumn<QString>("productType");
        QTest::addColumn<QString>("document");
        const QString rpm = "https://h/api/resources/download/linux_rpm_config.json";
        const QString deb = "https://h/api/resources/download/linux_deb_config.json";
        for (const char* p : {"redos", "altlinux", "centos", "fedora", "rhel"})
            QTest::newRow(p) << p << rpm;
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
        QCOMPARE(QString::fromStdString(Kavrel::Branch::LogsSendingUrlFor("https://h")),
                 QString("https://h/signlog/"));
    }

    // The program's own arguments; every other one is set aside, and a
    // first plain word is a command whose arguments are its own.
    void commandLine_data() {
        // The "-" marker keeps two results apart: an option that was not given, and one given with
        // an empty value. "DISPLAY=" must yield an empty string, not an absent value.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("display");     // "-" when not given
        QTest::addColumn<QString>("xauthority");  // "-" when not given
        QTest::addColumn<QString>("user");        // "-" when not given
        QTest::addColumn<QStringList>("ignored");
        QTest::addColumn<QString>("subcommand");
        QTest::newRow("launcher's arguments")
            << QStringList{"prog", "DISPLAY=:0", "XAUTHORITY=/run/user/1000/a", "--started-user", "u"}
            << ":0" << "/run/user/1000/a" << "u" << QStringList{} << "";
        // Only the first equals sign separates name from value, so "/tmp/a=b" comes through whole.
        QTest::newRow("value keeps its equals") << QStringList{"prog", "XAUTHORITY=/tmp/a=b"}
                                                << "-" << "/tmp/a=b" << "-" << QStringList{} << "";
        QTest::newRow("empty display") << QStringList{"prog", "DISPLAY="} << "" << "-" << "-"
                                       << QStringList{} << "";
        QTest::newRow("later replaces") << QStringList{"prog", "DISPLAY=:1", "DISPLAY=:2"} << ":2"
                                        << "-" << "-" << QStringList{} << "";
        // Each unknown word is set aside by itself and in order, values included. "/tmp/p" and "x"
        // are plain words but do not become commands, because an option came before them.
        QTest::newRow("Qt's options set aside")
            << QStringList{"prog", "-platformpluginpath", "/tmp/p", "-style", "x", "DISPLAY=:0"}
            << ":0" << "-" << "-" << QStringList{"-platformpluginpath", "/tmp/p", "-style", "x"}
            << "";
        QTest::newRow("lower case is not ours")
            << QStringList{"prog", "display=:1", "xauthority=/x"} << "-" << "-" << "-"
            << QStringList{"display=:1", "xauthority=/x"} << "";
        // The word after --started-user is taken unread, so the display stays unset although the
        // value has the form of a display argument.
        QTest::newRow("user value never read as option")
            << QStringList{"prog", "--started-user", "DISPLAY=:5"} << "-" << "-" << "DISPLAY=:5"
            << QStringList{} << "";
        // Unlike LaunchCfg, which just finds no user, this parser also reports the option without
        // a value among the ignored words.
        QTest::newRow("user without value") << QStringList{"prog", "--started-user"} << "-" << "-"
                                            << "-" << QStringList{"--started-user"} << "";
        QTest::newRow("program name never examined") << QStringList{"DISPLAY=:9"} << "-" << "-"
                                                     << "-" << QStringList{} << "";
        // Once a command is found, nothing after it is interpreted: "DISPLAY=:0" belongs to
        // "check" and leaves the display unset.
        QTest::newRow("command takes the rest")
            << QStringList{"prog", "check", "--kit", "cryptopro", "DISPLAY=:0"} << "-" << "-"
            << "-" << QStringList{} << "check";
        QTest::newRow("a word later is no command")
            << QStringList{"prog", "DISPLAY=:0", "check"} << ":0" << "-" << "-"
            << QStringList{"check"} << "";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, display);
        QFETCH(QString, xauthority);
        QFETCH(QString, user);
        QFETCH(QStringList, ignored);
        QFETCH(QString, subcommand);
        std::vector<std::string> arguments;
        for (const QString& a : args)
            arguments.push_back(a.toStdString());
        const auto line = Kavrel::Privilege::CommandLine::Parse(arguments);
        // Turns an absent value into the "-" used in the table, so that one QCOMPARE covers both
        // the absent and the present case.
        const auto text = [](const std::optional<std::string>& value) {
            return value ? QString::fromStdString(*value) : QString("-");
        };
        QCOMPARE(text(line.display), display);
        QCOMPARE(text(line.xauthority), xauthority);
        QCOMPARE(text(line.startedUser), user);
        QStringList aside;
        for (const std::string& a : line.ignored)
            aside << QString::fromStdString(a);
        QCOMPARE(aside, ignored);
        QCOMPARE(QString::fromStdString(line.subcommand), subcommand);
        // In a row with a command, the command stands right after the program name, so these two
        // are subtracted: five words for "check" leave three arguments.
        if (!subcommand.isEmpty())
            QCOMPARE(int(line.subcommandArguments.size()), args.size() - 2);
    }

    // Each group of four characters is read as a little-endian 32-bit number and written in
    // decimal, the numbers joined without separators. "0a1b" has the bytes 30 61 31 62, which
    // gives 0x62316130, or 1647403312. Only the first 16 characters count: the 48 zeros that
    // follow add nothing to the expected text.
    void fingerprint() {
        // The worked example: hex text 0a1b2c3d... gives 1647403312 first.
        const QByteArray hex = "0a1b2c3d4e5f6071" + QByteArray(48, '0');
        const std::string fp = SystemInfoCollector::FingerprintFromHex(hex);
        QVERIFY(QString::fromStdString(fp).startsWith("1647403312"));
        // "4e5f" -> 0x66356534, "6071" -> 0x31373036
        QCOMPARE(QString::fromStdString(fp),
                 QString("1647403312") + QString::number(0x64336332) +
                     QString::number(0x66356534) + QString::number(0x31373036));

        // An empty id must also give a full fingerprint. The bytes are characters of hex text, so
        // each number lies between 0x30303030 (nine digits) and 0x66666666 (ten digits), and four
        // of them make 36 to 40 digits. The repeated call shows that the result depends on the id
        // alone.
        for (const QByteArray& id : {QByteArray(), QByteArray("machine-a"), QByteArray("b")}) {
            const QString f = QString::fromStdString(SystemInfoCollector::FingerprintOf(id));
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
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(a).hasMatch());
        QVERIFY(a != b);
    }

    // The name is removed only as a whole last path component with a parent before it. A bare
    // "app" therefore stays, since cutting it would leave no directory at all.
    void stripAppName_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("expected");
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
        // Neither "data" nor "nested" exists yet, so GetAppDataDir has to create the whole chain
        // and not just the last directory.
        qputenv("XDG_DATA_HOME", home.filePath("data/nested").toUtf8());
        SystemInfoCollector c;
        const auto dir = c.GetAppDataDir();
        QCOMPARE(QString::fromStdString(dir.string()), home.filePath("data/nested"));
        QVERIFY(QDir(home.filePath("data/nested")).exists());
        qunsetenv("XDG_DATA_HOME");
    }

    // The toolkit column is the location with the program's name appended; the expected directory
    // is without it. A relative setting is refused and replaced by the default under the home
    // directory, with a warning, while an unset one takes that default silently. An absolute path
    // is accepted but tidied: "/srv//d/../e" becomes "/srv/e".
    void dataDirFor_data() {
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warned");
        QTest::newRow("absolute") << "/srv/d" << "/srv/d/app" << "/srv/d" << false;
        QTest::newRow("unset") << "" << "/h/.local/share/app" << "/h/.local/share" << false;
        QTest::newRow("relative") << "build/demo/data" << "build/demo/data/app"
                                  << "/h/.local/share" << true;
        QTest::newRow("dot relative") << "./data" << "./data/app" << "/h/.local/share" << true;
        QTest::newRow("untidy absolute") << "/srv//d/../e" << "/srv//d/../e/app" << "/srv/e"
                                         << false;
    }
    void dataDirFor() {
        QFETCH(QString, xdg);
        QFETCH(QString, toolkit);
        QFETCH(QString, expected);
        QFETCH(bool, warned);
        QString warning;
        QCOMPARE(SystemInfoCollector::DataDirFor(xdg, toolkit, "app", "/h", &warning), expected);
        QCOMPARE(!warning.isEmpty(), warned);
        if (warned) {
            QVERIFY2(warning.contains("\"" + xdg + "\"") && warning.contains("\"/h/.local/share\""),
                     qPrintable(warning));
        }
    }

    // A relative XDG_DATA_HOME on a real run: the directory is absolute,
    // under HOME, and the warning reaches the log file once the log is open.
    void relativeXdgDataHome() {
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", "relative/data");
        // Empties the queue of warnings left by earlier slots, so that the single line counted
        // below can only come from this call.
        SystemInfoCollector::TakeDeferredWarnings();
        const auto dir = SystemInfoCollector().GetAppDataDir();
        // The environment is put back before the first check, because a failing QCOMPARE returns
        // at once and would leave later slots with a temporary HOME.
        qputenv("HOME", savedHome);
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(QString::fromStdString(dir.string()), home.path() + "/.local/share");
        QVERIFY(dir.is_absolute());
        QVERIFY(QDir(home.path() + "/.local/share").exists());

        Kavrel::Core::GlobalHolder::DataDir() = home.path().toStdString();
        QVERIFY(Kavrel::Core::Logger::Enable(true));
        SystemInfoCollector::LogDeferredWarnings();
        // The second call must write nothing, since the first one has already emptied the queue.
        // The count of one line below proves it.
        SystemInfoCollector::LogDeferredWarnings();
        const QStringList lines = TestSupport::LogLines().filter("[WARN] GetAppDataDir: ");
        // The lines are read first and the log is closed before the checks, so a failed check
        // cannot leave it enabled for the following slots.
        Kavrel::Core::Logger::Enable(false);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith("XDG_DATA_HOME \"relative/data\" is not an absolute path and is "
                                   "ignored; using \"" + home.path() + "/.local/share\""),
                 qPrintable(lines[0]));
    }

    // An empty variable counts as missing: USER is tried first, then USERNAME, and only when both
    // are empty does the fixed word appear.
    void userName_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("username");
        QTest::addColumn<QString>("expected");
        QTest::newRow("USER") << QByteArray("alice") << QByteArray("bob") << "alice";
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

    // The last millisecond of a year puts every clock field at its upper limit, and day 31 and
    // month 12 would expose a zero-based count. The month name is compared in the system locale,
    // so the check holds in any language.
    void timeFields() {
        const QDateTime moment(QDate(2026, 12, 31), QTime(23, 59, 59, 999));
        const auto t = SystemInfoCollector::TimeFrom(moment);
        QCOMPARE(t.hour, 23);
        QCOMPARE(t.minute, 59);
        QCOMPARE(t.second, 59);
        QCOMPARE(t.milliseconds, 999);
        QCOMPARE(t.day, 31);
        QCOMPARE(t.month, 12);
        QCOMPARE(t.year, 2026);
        QCOMPARE(QString::fromStdString(t.monthName),
                 QLocale::system().toString(moment, "MMMM"));
        QVERIFY(!t.monthName.empty());
    }
};

// Creates only a QCoreApplication, so these checks need no display; a slot that made a widget
// would need QTEST_MAIN instead.
QTEST_GUILESS_MAIN(TestSpine)
#include "test_spine.moc"
