/*
 * Exercises how the program decides who started it, which display it accepts, which authority file
 * it copies and which environment variables it clears. The functions are called directly in the
 * test process, and no program is launched: answers come back as return values, a list of notes or
 * a reason string. Three tests are table-driven, with a slot ending in _data that fills the rows
 * and its namesake running once per row. The account rows expect uid 0 to be called root, and uid
 * 3999999 to belong to nobody.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include "privilege/command_line.h"
#include "privilege/session.h"

using namespace Kavrel::Privilege;

namespace {

// Rewinds first, so the result does not depend on where the descriptor's offset stands, then reads
// pieces of up to 256 bytes until read() returns 0 at the end or -1 on failure. The descriptor
// stays open for the caller to close.
QString ReadFd(int fd) {
    QByteArray content;
    char buffer[256];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, int(got));
    return QString::fromUtf8(content);
}

}  // namespace

class TestPrivilege : public QObject {
    Q_OBJECT
private slots:
    // Under pkexec the account that ran it is the starting user, whatever
    // the command line says.
    void startedUser_data() {
        QTest::addColumn<QString>("pkexecUid");  // "-" when unset
        QTest::addColumn<QString>("argument");   // "-" when absent
        QTest::addColumn<QString>("expected");   // "-" for no starting user
        QTest::addColumn<QString>("error");      // start of the ERROR line, "" for none
        QTest::newRow("neither") << "-" << "-" << "-" << "";
        QTest::newRow("argument names an account") << "-" << "root" << "root" << "";
        QTest::newRow("argument names nobody here")
            << "-" << "kavrel-no-such-user" << "-"
            << "Session: starting user \"kavrel-no-such-user\" is not an account";
        QTest::newRow("pkexec alone") << "0" << "-" << "root" << "";
        QTest::newRow("pkexec and the same user") << "0" << "root" << "root" << "";
        // Uid 65534 is not root's uid 0, so the two sources disagree and neither is taken as the
        // starting user. The expected text stops before the account, whose name differs between
        // systems.
        QTest::newRow("pkexec and someone else")
            << "65534" << "root" << "-"
            << "Session: --started-user \"root\" refused: the program was started by ";
        // The text begins with digits, so a parser stopping at the first letter would accept it as
        // uid 12. The whole string has to be a number.
        QTest::newRow("pkexec uid not a number") << "12ab" << "-" << "-"
                                                 << "Session: PKEXEC_UID \"12ab\" names no account";
        // A well-formed uid without an account yields no user; the valid "root" argument is not
        // used as a fallback.
        QTest::newRow("pkexec uid of no account") << "3999999" << "root" << "-"
                                                  << "Session: PKEXEC_UID \"3999999\"";
    }
    void startedUser() {
        QFETCH(QString, pkexecUid);
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        const QByteArray uid = pkexecUid.toUtf8();
        // An absent argument is an empty optional, which is distinct from an argument holding an
        // empty string.
        std::optional<std::string> given;
        if (argument != "-")
            given = argument.toStdString();
        std::vector<Note> notes;
        const auto user =
            ResolveStartedUser(given, pkexecUid == "-" ? nullptr : uid.constData(), notes);
        QCOMPARE(user ? QString::fromStdString(user->name) : QString("-"), expected);
        // A row without an expected error also demands that no note of any level is left behind.
        if (error.isEmpty()) {
            QVERIFY(notes.empty());
            return;
        }
        QCOMPARE(int(notes.size()), 1);
        QCOMPARE(notes[0].level, 4);  // ERROR
        QVERIFY2(QString::fromStdString(notes[0].text).startsWith(error),
                 notes[0].text.c_str());
    }

    void localDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("local");
        QTest::newRow(":0") << ":0" << true;
        QTest::newRow(":10.1") << ":10.1" << true;
        // Refused although it names this machine: text before the colon is enough to make a
        // display not local.
        QTest::newRow("host") << "localhost:10.0" << false;
        QTest::newRow("remote") << "attacker.example:0" << false;
        QTest::newRow("unix socket path") << "unix:0" << false;
        QTest::newRow("empty") << "" << false;
        // Starts like the accepted ":0", so the whole string has to match, not just its beginning.
        QTest::newRow("trailing text") << ":0 x" << false;
        QTest::newRow("no number") << ":" << false;
    }
    void localDisplay() {
        QFETCH(QString, display);
        QFETCH(bool, local);
        QCOMPARE(IsLocalDisplay(display.toStdString()), local);
    }

    // Only a regular file of the expected owner is read, through a
    // descriptor that never follows a link; what is used is a copy.
    void authorityFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ownerIsCaller");
        QTest::addColumn<QString>("reason");  // "" when accepted
        QTest::newRow("own file") << "file" << true << "";
        QTest::newRow("someone else's file") << "file" << false << "belongs to uid ";
        QTest::newRow("link to own file") << "link" << true << "is a symbolic link";
        QTest::newRow("folder") << "dir" << true << "is not a regular file";
        // Opening a fifo for reading normally blocks until a writer appears. None does here, so a
        // blocking open would hang this row instead of failing it.
        QTest::newRow("fifo, never waited on") << "fifo" << true << "is not a regular file";
        QTest::newRow("missing") << "missing" << true << "cannot be opened: ";
        QTest::newRow("relative") << "relative" << true << "not an absolute path";
    }
    void authorityFile() {
        QFETCH(QString, kind);
        QFETCH(bool, ownerIsCaller);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString file = dir.filePath("cookie");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MIT-MAGIC-COOKIE-1 0123");
        f.close();
        QString path = file;
        if (kind == "link") {
            path = dir.filePath("link");
            QVERIFY(QFile::link(file, path));
        } else if (kind == "dir") {
            path = dir.path();
        } else if (kind == "fifo") {
            path = dir.filePath("fifo");
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (kind == "missing") {
            path = dir.filePath("none");
        } else if (kind == "relative") {
            // The expected reason is the missing absolute path, not a failed open, so the form of
            // the path is judged first.
            path = "cookie";
        }
        // One above the caller's uid gives an owner that does not match the file, without a chown
        // that would need root.
        const uid_t owner = ownerIsCaller ? ::geteuid() : ::geteuid() + 1;
        std::string why;
        const int fd = CopyAuthorityFile(path.toStdString(), owner, &why);
        if (reason.isEmpty()) {
            QVERIFY2(fd >= 0, why.c_str());
            // The user rewriting the file afterwards changes nothing we use.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Truncating and writing changes the same file in place, so a descriptor on the
            // original would now read "changed". The old text shows that fd refers to separate
            // data.
            f.write("changed");
            f.close();
            QCOMPARE(ReadFd(fd), QString("MIT-MAGIC-COOKIE-1 0123"));
            ::close(fd);
            return;
        }
        QCOMPARE(fd, -1);
        QVERIFY2(QString::fromStdString(why).startsWith(reason), why.c_str());
    }

    void environmentCleared() {
        qputenv("LD_PRELOAD", "/tmp/x.so");
        qputenv("QT_PLUGIN_PATH", "/tmp/p");
        qputenv("APT_CONFIG", "/tmp/apt.conf");
        qputenv("KAVREL_HARMLESS", "1");
        const std::vector<std::string> cleared = ClearCodeLoadingEnvironment();
        for (const char* name : {"LD_PRELOAD", "QT_PLUGIN_PATH", "APT_CONFIG"}) {
            QVERIFY2(!qEnvironmentVariableIsSet(name), name);
            QVERIFY(std::find(cleared.begin(), cleared.end(), name) != cleared.end());
        }
        // Clearing is selective: an unrelated variable keeps its value.
        QCOMPARE(qgetenv("KAVREL_HARMLESS"), QByteArray("1"));
        // The QT_ prefix alone does not get a variable cleared; QT_PLUGIN_PATH goes, while these
        // two stay.
        QVERIFY(!IsCodeLoadingVariable("QT_QPA_PLATFORM"));
        QVERIFY(!IsCodeLoadingVariable("QT_SCALE_FACTOR"));
    }

    void printable() {
        // Control bytes turn into \x and two hex digits: the newline, 0x0a, becomes the four
        // characters \x0a.
        QCOMPARE(QString::fromStdString(Printable("a\nb\x7f")), QString("a\\x0ab\\x7f"));
        // The limit does not count the dots: 300 letters with limit 10 give 10 letters plus "...",
        // 13 characters in all.
        QCOMPARE(QString::fromStdString(Printable(std::string(300, 'x'), 10)),
                 QString("xxxxxxxxxx..."));
        // UTF-8 bytes above 0x7f pass through unescaped, so names in Cyrillic stay readable.
        QCOMPARE(QString::fromStdString(Printable("пользователь")), QString("пользователь"));
    }
};

QTEST_GUILESS_MAIN(TestPrivilege)
#include "test_privilege.moc"
