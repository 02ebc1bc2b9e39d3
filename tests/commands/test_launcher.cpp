/*
 * Checks how a desktop session is turned into arguments for the installer, first through the
 * launcher's functions and then through the built program. The function tests feed table rows to
 * the argument builder, the DPI reader, the program runner and the cookie file check, and one
 * passes the built arguments on to the installer's own parser. The last two tests start the
 * launcher as a process with an environment made from nothing, and judge it by its exit code, its
 * error output and its window. No state is shared between tests: each that needs files makes its
 * own temporary folder.
 */
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "privilege/command_line.h"
#include "privilege/handover.h"
#include "privilege/launcher.h"
#include "support/test_paths.h"
#include "support/xvfb.h"

using namespace Kavrel::Privilege::Launcher;

class TestLauncher : public QObject {
    Q_OBJECT
private slots:
    // A row is a session's user, display and cookie file with the arguments expected from them; an
    // empty list stands for a refusal.
    void arguments_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("xauthority");
        QTest::addColumn<QStringList>("expected");  // empty: refused
        QTest::newRow("full session")
            << "alice" << ":0" << "/run/user/1000/gdm/Xauthority"
            << QStringList{"DISPLAY=:0", "XAUTHORITY=/run/user/1000/gdm/Xauthority",
                           "--started-user", "alice"};
        // Without a cookie file the XAUTHORITY argument is left out altogether, not passed empty.
        QTest::newRow("no cookie file") << "bob" << ":1" << ""
                                        << QStringList{"DISPLAY=:1", "--started-user", "bob"};
        QTest::newRow("screen") << "u_1" << ":10.0" << "/home/u_1/.Xauthority"
                                << QStringList{"DISPLAY=:10.0", "XAUTHORITY=/home/u_1/.Xauthority",
                                               "--started-user", "u_1"};
        QTest::newRow("display of a host") << "u_1" << "localhost:10.0" << "" << QStringList{};
        QTest::newRow("no display") << "alice" << "" << "/x" << QStringList{};
        QTest::newRow("display with equals") << "alice" << ":0=1" << "" << QStringList{};
        // The display carries what looks like a second --started-user. The whole value must be
        // refused, not cut at the space and used.
        QTest::newRow("display with spaces") << "alice" << ":0 --started-user root" << ""
                                             << QStringList{};
        QTest::newRow("relative authority") << "alice" << ":0" << "Xauthority" << QStringList{};
        QTest::newRow("authority with equals") << "alice" << ":0" << "/tmp/a=b" << QStringList{};
        QTest::newRow("authority with newline") << "alice" << ":0" << "/tmp/a\nb" << QStringList{};
        // The path is absolute, as required, but its ".." leads out of the folder it seems to be
        // in.
        QTest::newRow("authority climbing") << "alice" << ":0" << "/home/alice/../root/x"
                                            << QStringList{};
        QTest::newRow("no user") << "" << ":0" << "" << QStringList{};
        // The name would follow --started-user as a separate argument, where one starting with
        // dashes could be read as an option.
        QTest::newRow("user like an option") << "--help" << ":0" << "" << QStringList{};
        QTest::newRow("user with slash") << "../root" << ":0" << "" << QStringList{};
    }
    void arguments() {
        QFETCH(QString, user);
        QFETCH(QString, display);
        QFETCH(QString, xauthority);
        QFETCH(QStringList, expected);
        std::string error;
        // The last member, the scale settings, is left empty here; scaleHandedOver covers it.
        const auto result = ProgramArguments(
            {user.toStdString(), display.toStdString(), xauthority.toStdString(), {}}, &error);
        QCOMPARE(result.has_value(), !expected.isEmpty());
        if (!result) {
            // A refusal has to come with a reason, as it is what the user gets to see.
            QVERIFY(!error.empty());
            return;
        }
        QStringList actual;
        for (const std::string& a : *result)
            actual << QString::fromStdString(a);
        // Compares the order too: the NAME=value arguments come first and the user last.
        QCOMPARE(actual, expected);
    }

    // The desktop's scale goes along as checked numbers; anything else of
    // the kind stays behind, and the session is handed over all the same.
    void scaleHandedOver_data() {
        QTest::addColumn<QStringList>("settings");  // NAME=value, as the desktop has them
        QTest::addColumn<QStringList>("passed");
        QTest::newRow("200 %") << QStringList{"QT_SCALE_FACTOR=2"} << QStringList{"QT_SCALE_FACTOR=2"};
        QTest::newRow("per screen and automatic")
            << QStringList{"QT_SCREEN_SCALE_FACTORS=2;1.5", "QT_AUTO_SCREEN_SCALE_FACTOR=1"}
            << QStringList{"QT_SCREEN_SCALE_FACTORS=2;1.5", "QT_AUTO_SCREEN_SCALE_FACTOR=1"};
        QTest::newRow("GNOME's integer scale") << QStringList{"GDK_SCALE=2"} << QStringList{"GDK_SCALE=2"};
        // Both values are numbers, so it is the range check that drops them.
        QTest::newRow("out of range") << QStringList{"QT_SCALE_FACTOR=9", "GDK_SCALE=0"} << QStringList{};
        QTest::newRow("not a number") << QStringList{"QT_SCALE_FACTOR=2 --style x", "GDK_SCALE=two"}
                                      << QStringList{};
        // Only the first = separates name from value, so the value here is "eDP-1=2", and its own
        // = makes it unacceptable.
        QTest::newRow("named screens need =") << QStringList{"QT_SCREEN_SCALE_FACTORS=eDP-1=2"}
                                              << QStringList{};
        QTest::newRow("not a scale setting") << QStringList{"QT_QPA_PLATFORM=vnc"} << QStringList{};
        QTest::newRow("X resources' 200 %")
            << QStringList{"Xft.dpi=192"} << QStringList{"Xft.dpi=192"};
        QTest::newRow("X resources out of range") << QStringList{"Xft.dpi=1000", "Xft.dpi=20"}
                                                  << QStringList{};
        QTest::newRow("X resources not whole") << QStringList{"Xft.dpi=144.5", "Xft.dpi=1e2"}
                                               << QStringList{};
    }
    void scaleHandedOver() {
        QFETCH(QStringList, settings);
        QFETCH(QStringList, passed);
        Session session{"alice", ":0", "", {}};
        // Splits at the first = only: the name is what stands before it, and the value is all the
        // rest, further = signs included.
        for (const QString& setting : settings)
            session.scale.emplace_back(setting.section('=', 0, 0).toStdString(),
                                       setting.section('=', 1).toStdString());
        std::string error;
        const auto result = ProgramArguments(session, &error);
        // Holds for the rows with bad settings too: these are dropped one by one and must not cost
        // the user the session.
        QVERIFY2(result, error.c_str());
        QStringList actual;
        for (const std::string& a : *result)
            actual << QString::fromStdString(a);
        // Settings that pass keep their order and stand between the display and the user.
        const QStringList expected =
            QStringList{"DISPLAY=:0"} + passed + QStringList{"--started-user", "alice"};
        QCOMPARE(actual, expected);
        // The program takes back exactly what the launcher passed.
        std::vector<std::string> argv{"orvant-installer"};
        // The first element is already the program's name, as in a real argv, so the arguments
        // follow it.
        for (const QString& a : actual)
            argv.push_back(a.toStdString());
        const auto line = Kavrel::Privilege::CommandLine::Parse(argv);
        // An argument passed by the launcher but ignored by the parser would be lost without
        // notice; this catches the two sides drifting apart.
        QVERIFY(line.ignored.empty());
        QCOMPARE(int(line.scale.size()), passed.size());
    }

    // The font resolution, as xrdb -query prints the X resources; its
    // range is checked when it is handed over (above).
    void xftDpi_data() {
        QTest::addColumn<QString>("resources");
        QTest::addColumn<QString>("dpi");  // "-" for none
        QTest::newRow("GNOME at 200 %")
            << "*customization:\t-color\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n"
            << "192";
        // Fractions are rounded to the nearest whole number, so 138.7 becomes 139 and not 138.
        QTest::newRow("a fraction") << "Xft.dpi:\t138.7\n" << "139";
        QTest::newRow("spaces, no tab") << "Xft.dpi: 96.0" << "96";
        QTest::newRow("too large is still read") << "Xft.dpi:\t1000\n" << "1000";
        QTest::newRow("none set") << "Xft.antialias:\t1\nXft.rgba:\trgb\n" << "-";
        QTest::newRow("nothing at all") << "" << "-";
        // One name lacks the Xft prefix and the other goes on after "dpi", so the resource's name
        // has to match as a whole.
        QTest::newRow("another resource's dpi") << "*dpi:\t192\nXft.dpiX:\t192\n" << "-";
        // The number must be the entire value; reading 192 and ignoring the rest would be wrong.
        QTest::newRow("words after the number") << "Xft.dpi:\t192 -style x\n" << "-";
        QTest::newRow("negative") << "Xft.dpi:\t-96\n" << "-";
        QTest::newRow("exponent") << "Xft.dpi:\t1e9\n" << "-";
    }
    void xftDpi() {
        QFETCH(QString, resources);
        QFETCH(QString, dpi);
        const auto read = XftDpi(resources.toStdString());
        QCOMPARE(read ? QString::fromStdString(*read) : QString("-"), dpi);
    }

    // How the launcher asks xrdb: the program's output when it ends well
    // within the time; otherwise nothing, and nothing of it left running.
    void programOutput_data() {
        QTest::addColumn<QString>("script");  // "" for a program that is not there
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("output");  // "-" for nothing
        // DISPLAY is the only variable given, so the shell finds HOME unset and prints the
        // fallback "no home". A leak of the test's own environment would show the real folder
        // instead.
        QTest::newRow("answers with exactly the environment given")
            << "printf 'Xft.dpi:\\t144\\n'; echo \"$DISPLAY ${HOME-no home}\""
            << 20000 << "Xft.dpi:\t144\n:7 no home\n";
        // The output looks right, but the exit code is 1, so it must not be used.
        QTest::newRow("fails") << "echo Xft.dpi: 144; exit 1" << 20000 << "-";
        // exec puts sleep in the place of the shell, so the hanging process is the one that was
        // started. In the next row sleep is a child of the shell, and ending the shell alone would
        // leave it running.
        QTest::newRow("hangs") << "exec sleep @MARK@" << 300 << "-";
        QTest::newRow("hangs in a child") << "sleep @MARK@; echo late" << 300 << "-";
        // The output has no end and the time allowed is long; what was read up to the point of
        // giving up must not be returned as an answer.
        QTest::newRow("never stops talking") << "exec yes" << 20000 << "-";
        QTest::newRow("not there") << "" << 20000 << "-";
    }
    void programOutput() {
        QFETCH(QString, script);
        QFETCH(int, timeoutMs);
        QFETCH(QString, output);
        QTemporaryDir dir;
        // A sleep no other process has: found afterwards if it were left.
        const QString mark = QString("%1.%2")
                                 .arg(3000 + ::getpid() % 1000)
                                 .arg(QRandomGenerator::global()->bounded(100000));
        const QString program = dir.filePath("xrdb");
        // With an empty script no file is written, and the path then names a program that does not
        // exist.
        if (!script.isEmpty()) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The mark becomes the sleep's length in seconds. For process id 12345 it is 3345 plus
            // a random fraction, so the sleep cannot end by itself while the test looks for it.
            file.write(("#!/bin/sh\n" + QString(script).replace("@MARK@", mark) + "\n").toUtf8());
            // Closed before it is run, so the script is fully written and no longer open for
            // writing.
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const auto got =
            ProgramOutput({program.toStdString(), "-query"}, {"DISPLAY=:7"}, timeoutMs, 4096);
        QCOMPARE(got ? QString::fromStdString(*got) : QString("-"), output);
        // A killed process leaves /proc a moment after the signal, later on
        // a loaded machine: one still there after five seconds was left.
        const auto running = [&mark] {
            QStringList found;
            // Folders of /proc that are not processes have no cmdline to open and are passed over.
            // The test's own command line does not contain the mark.
            for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
                QFile cmdline("/proc/" + pid + "/cmdline");
                if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(mark.toUtf8()))
                    found << pid;
            }
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(running().isEmpty(), 5000);
    }

    // The error column holds only the middle of the message; authorityFile() puts the path before
    // it and the advice after it.
    void authorityFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("error");  // "" when usable
        QTest::newRow("own file") << "file" << true << "";
        QTest::newRow("someone else's") << "file" << false << "не принадлежит пользователю";
        QTest::newRow("link to own file") << "link" << true << "является ссылкой";
        QTest::newRow("folder") << "dir" << true << "не является обычным файлом";
        QTest::newRow("missing") << "missing" << true << "не найден";
    }
    void authorityFile() {
        QFETCH(QString, kind);
        QFETCH(bool, own);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = Cookie(dir);
        if (kind == "link") {
            // The link leads to a file that would pass, so being a link is the only reason left to
            // refuse it.
            QVERIFY(QFile::link(path, dir.filePath("link")));
            path = dir.filePath("link");
        } else if (kind == "dir") {
            path = dir.path();
        } else if (kind == "missing") {
            path = dir.filePath("none");
        }
        std::string why;
        // To get a file of someone else without being root, the test asks on behalf of another
        // user id and leaves the file's owner alone.
        const bool usable =
            UsableAuthorityFile(path.toStdString(), own ? ::getuid() : ::getuid() + 1, &why);
        QCOMPARE(usable, error.isEmpty());
        if (!usable)
            QCOMPARE(QString::fromStdString(why),
                     "Файл " + path + " " + error +
                         ". Выйдите из системы и войдите снова; если это не поможет, обратитесь "
                         "к администратору компьютера.");
    }

    // The launcher as built: what it refuses, and what it says.
    void builtLauncher_data() {
        // The first column names a file that builtLauncher() puts into its folder; "none" is a
        // name it does not create.
        QTest::addColumn<QString>("xauthority");  // in the test folder; "" for none
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("rootOnly");
        QTest::newRow("cookie of another account") << "foreign" << ":0"
                                                   << "не принадлежит пользователю" << true;
        // There is no display either, yet the message about the cookie is expected, so the cookie
        // has to be judged before the display.
        QTest::newRow("cookie is a link") << "link" << "" << "является ссылкой" << false;
        QTest::newRow("cookie missing") << "none" << "" << "не найден" << false;
        QTest::newRow("display of a host") << "" << "example.org:0" << "DISPLAY задана неверно"
                                           << false;
        QTest::newRow("no display") << "" << "" << "Не найден графический сеанс" << false;
    }
    void builtLauncher() {
        QFETCH(QString, xauthority);
        QFETCH(QString, display);
        QFETCH(QString, message);
        QFETCH(bool, rootOnly);
        if (rootOnly && ::geteuid() != 0)
            QSKIP("needs root to give a file to another account");
        QTemporaryDir dir;
        const QString cookie = Cookie(dir);
        QVERIFY(QFile::link(cookie, dir.filePath("link")));
        QVERIFY(QFile::copy(cookie, dir.filePath("foreign")));
        // Only root may give a file away. Other accounts skip the one row that needs it, and the
        // remaining rows do not use this copy.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(dir.filePath("foreign")).constData(), 65534, 65534),
                     0);
        // Starts empty, so the DISPLAY and XAUTHORITY of whoever runs the tests cannot reach the
        // launcher.
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        // An empty column leaves the variable unset, which is not the same as setting it to an
        // empty value.
        if (!xauthority.isEmpty())
            env.insert("XAUTHORITY", dir.filePath(xauthority));
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        QProcess launcher;
        launcher.setProcessEnvironment(env);
        launcher.start(Launcher(), QStringList());
        QVERIFY(launcher.waitForFinished(20000));
        // The same code is expected for each refusal; the message is what tells them apart.
        QCOMPARE(launcher.exitCode(), 2);
        const QString said = QString::fromUtf8(launcher.readAllStandardError());
        QVERIFY2(said.contains(message), qPrintable(said));
    }

    // Started from the menu, with no terminal: the message is also shown in
    // a window on the desktop.
    void errorShownInAWindow() {
        Xvfb xvfb;
        if (!xvfb.Start())
            QSKIP("Xvfb is not installed");
        QTemporaryDir dir;
        // A cookie path the launcher will not hand over.
        const QString cookie = dir.filePath("a=b");
        // An ordinary file of the right owner, so the = in its name is all that is wrong with it.
        QVERIFY(QFile::copy(Cookie(dir), cookie));
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("DISPLAY", xvfb.Display());
        env.insert("XAUTHORITY", cookie);
        QProcess launcher;
        launcher.setProcessEnvironment(env);
        launcher.start(Launcher(), QStringList());
        // Waits only for the start. The window has to be closed before the launcher can be
        // expected to finish.
        QVERIFY(launcher.waitForStarted(10000));
        QProcess close;
        // The helper keeps the normal environment and gets only the display replaced, so it looks
        // for the window on the same virtual screen as the launcher.
        QProcessEnvironment closeEnv = QProcessEnvironment::systemEnvironment();
        closeEnv.insert("DISPLAY", xvfb.Display());
        close.setProcessEnvironment(closeEnv);
        close.start(TestSupport::Paths::kXclose,
                    {QString("Кавриль"), "20"});
        // Allows more time than the 20 passed to the helper, so the helper can give its own answer
        // first.
        QVERIFY(close.waitForFinished(30000));
        QCOMPARE(close.exitCode(), 0);  // the window was there
        QVERIFY(launcher.waitForFinished(20000));
        QCOMPARE(launcher.exitCode(), 2);
        // The window comes in addition to the error output, not in its place.
        QVERIFY(launcher.readAllStandardError().contains("XAUTHORITY"));
    }

private:
    static QString Launcher() {
        return TestSupport::Paths::kLauncherTest;
    }
    // Makes a small file that belongs to the current user. It lies in the caller's folder and goes
    // away with it, so the folder must outlive the use of the path.
    static QString Cookie(const QTemporaryDir& dir) {
        const QString path = dir.filePath("cookie");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("cookie");
        return path;
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "test_launcher.moc"
