#include <QtTest>

#include "branch/launcher.h"

using namespace Kavrel::Branch::Launcher;

class TestLauncher : public QObject {
    Q_OBJECT
private slots:
    void arguments_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("xauthority");
        QTest::addColumn<QStringList>("expected");  // empty: refused
        QTest::newRow("full session")
            << "alice" << ":0" << "/run/user/1000/gdm/Xauthority"
            << QStringList{"DISPLAY=:0", "XAUTHORITY=/run/user/1000/gdm/Xauthority",
                           "--started-user", "alice"};
        QTest::newRow("no cookie file") << "bob" << ":1" << ""
                                        << QStringList{"DISPLAY=:1", "--started-user", "bob"};
        QTest::newRow("screen") << "u_1" << ":10.0" << "/home/u_1/.Xauthority"
                                << QStringList{"DISPLAY=:10.0", "XAUTHORITY=/home/u_1/.Xauthority",
                                               "--started-user", "u_1"};
        QTest::newRow("display of a host") << "u_1" << "localhost:10.0" << "" << QStringList{};
        QTest::newRow("no display") << "alice" << "" << "/x" << QStringList{};
        QTest::newRow("display with equals") << "alice" << ":0=1" << "" << QStringList{};
        QTest::newRow("display with spaces") << "alice" << ":0 --started-user root" << ""
                                             << QStringList{};
        QTest::newRow("relative authority") << "alice" << ":0" << "Xauthority" << QStringList{};
        QTest::newRow("authority with equals") << "alice" << ":0" << "/tmp/a=b" << QStringList{};
        QTest::newRow("authority with newline") << "alice" << ":0" << "/tmp/a\nb" << QStringList{};
        QTest::newRow("authority climbing") << "alice" << ":0" << "/home/alice/../root/x"
                                            << QStringList{};
        QTest::newRow("no user") << "" << ":0" << "" << QStringList{};
        QTest::newRow("user like an option") << "--help" << ":0" << "" << QStringList{};
        QTest::newRow("user with slash") << "../root" << ":0" << "" << QStringList{};
    }
    void arguments() {
        QFETCH(QString, user);
        QFETCH(QString, display);
        QFETCH(QString, xauthority);
        QFETCH(QStringList, expected);
        std::string error;
        const auto result = ProgramArguments(
            {user.toStdString(), display.toStdString(), xauthority.toStdString()}, &error);
        QCOMPARE(result.has_value(), !expected.isEmpty());
        if (!result) {
            QVERIFY(!error.empty());
            return;
        }
        QStringList actual;
        for (const std::string& a : *result)
            actual << QString::fromStdString(a);
        QCOMPARE(actual, expected);
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "test_launcher.moc"
