/*
 * Checks how a program running as root takes over the state of the user who started it: the
 * account, X display, cookie file, environment variables, bus address and interface scale. Most
 * cases come as a pair, a slot ending in _data that fills a table and the slot of the same name
 * that runs once per row. The privilege functions are called directly, and refusals are checked by
 * their reason as well as by the missing result. The cases share one process, so those that change
 * the environment put it back, and files are made in a temporary directory per row.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <QtTest>

#include "platform/linux/tools.h"
#include "privilege/buses.h"
#include "privilege/command_line.h"
#include "privilege/environment.h"
#include "privilege/handover.h"
#include "privilege/session.h"

using namespace Kavrel::Privilege;

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

// Reads a descriptor from its start, wherever earlier writes or reads left its offset. The caller
// keeps ownership and closes it.
QString ReadFd(int fd) {
    QByteArray content;
    char buffer[256];
    ::lseek(fd, 0, SEEK_SET);
    // Both end of file (0) and a failed read (-1) end the loop, so a failure shows up as a text
    // that is too short.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, int(got));
    // Decoded in one go at the end, because a letter of several bytes may be split between two
    // 256-byte reads.
    return QString::fromUtf8(content);
}

// The test process's environment, put back whatever a case did to it.
class SavedEnvironment {
public:
    // Copies the strings themselves, since the pointers in environ do not survive clearenv(). The
    // list may also be null when the environment is empty, hence the test of entry itself.
    SavedEnvironment() {
        for (char** entry = environ; entry && *entry; ++entry)
            entries_.emplace_back(*entry);
    }
    // Clearing first removes variables the case added; setting the old ones again would only undo
    // changes and removals. Being a destructor, it also runs when a failing QCOMPARE or QVERIFY
    // returns early.
    ~SavedEnvironment() {
        ::clearenv();
        for (const std::string& entry : entries_) {
            // Splits at the first equals sign, as a value may hold more of them: "A=b=c" gives the
            // name A and the value "b=c". An entry without one cannot be passed to setenv and is
            // skipped.
            const std::size_t equals = entry.find('=');
            if (equals != std::string::npos)
                ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
    }
    // A copy would clear and refill the environment a second time when it goes out of scope.
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    // Whole NAME=value strings, in the order environ had them.
    std::vector<std::string> entries_;
};

}  // namespace

// Qt Test finds the cases through the meta-object, so a new case must be a private slot, and its
// table must carry the same name plus _data. The columns are fetched by name and type, which have
// to agree between the two.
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
        // An unknown name is not silently ignored: there is no starting user, and one error says
        // why.
        QTest::newRow("argument names nobody here")
            << "-" << "kavrel-no-such-user" << "-"
            << "Session: starting user \"kavrel-no-such-user\" is not an account";
        // Takes for granted that uid 0 is called root on the test machine.
        QTest::newRow("pkexec alone") << "0" << "-" << "root" << "";
        QTest::newRow("pkexec and the same user") << "0" << "root" << "root" << "";
        // When the two sources disagree, neither wins. The text is checked up to the point where
        // the account's name would follow, as uid 65534 may be named differently from system to
        // system.
        QTest::newRow("pkexec and someone else")
            << "65534" << "root" << "-"
            << "Session: --started-user \"root\" refused: the program was started by ";
        // The value has to be a number as a whole; a parser that stopped at the first letter would
        // take this for uid 12.
        QTest::newRow("pkexec uid not a number") << "12ab" << "-" << "-"
                                                 << "Session: PKEXEC_UID \"12ab\" names no account";
        // The argument names a real account here, yet it does not stand in for a PKEXEC_UID that
        // leads nowhere. The row relies on uid 3999999 being unassigned.
        QTest::newRow("pkexec uid of no account") << "3999999" << "root" << "-"
                                                  << "Session: PKEXEC_UID \"3999999\"";
    }
    void startedUser() {
        QFETCH(QString, pkexecUid);
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        // A named variable, so that the pointer from constData() stays valid during the call
        // below.
        const QByteArray uid = pkexecUid.toUtf8();
        std::optional<std::string> given;
        if (argument != "-")
            given = argument.toStdString();
        std::vector<Note> notes;
        // An unset PKEXEC_UID is passed as a null pointer, the same thing getenv() returns for it.
        const auto user =
            ResolveStartedUser(given, pkexecUid == "-" ? nullptr : uid.constData(), notes);
        QCOMPARE(user ? QString::fromStdString(user->name) : QString("-"), expected);
        // Rows without an error demand silence too: a right answer with a stray note fails.
        if (error.isEmpty()) {
            QVERIFY(notes.empty());
            return;
        }
        // Has to come before notes[0] is read; on a mismatch QCOMPARE leaves the function.
        QCOMPARE(int(notes.size()), 1);
        QCOMPARE(notes[0].level, 4);  // ERROR
        QVERIFY2(QString::fromStdString(notes[0].text).startsWith(error),
                 notes[0].text.c_str());
    }

    // The accepted form is a colon and a display number, with an optional screen number after a
    // dot. Anything in front of the colon makes a display non-local.
    void localDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("local");
        QTest::newRow(":0") << ":0" << true;
        QTest::newRow(":10.1") << ":10.1" << true;
        // Refused although the host is this machine: the form decides, and a host name means a TCP
        // connection, as with displays forwarded by ssh.
        QTest::newRow("host") << "localhost:10.0" << false;
        QTest::newRow("remote") << "attacker.example:0" << false;
        QTest::newRow("unix socket path") << "unix:0" << false;
        QTest::newRow("empty") << "" << false;
        // A valid beginning is not enough, the whole text has to match.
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
        // The file is really the caller's own; the row asks for a different owner instead, which
        // needs no second account.
        QTest::newRow("someone else's file") << "file" << false << "belongs to uid ";
        // The link leads to a file that would be accepted by itself, so the refusal can come from
        // the link alone.
        QTest::newRow("link to own file") << "link" << true << "is a symbolic link";
        QTest::newRow("folder") << "dir" << true << "is not a regular file";
        // Opening a fifo for reading normally blocks until a writer appears. No writer ever comes
        // here, so a blocking open would hang the test.
        QTest::newRow("fifo, never waited on") << "fifo" << true << "is not a regular file";
        // The system's own error text follows the colon and is left out of the comparison.
        QTest::newRow("missing") << "missing" << true << "cannot be opened: ";
        QTest::newRow("relative") << "relative" << true << "not an absolute path";
    }
    // Each row starts from the same good cookie file and then points path at the variant it is
    // about.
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
            // QFile::link makes a symbolic link on Linux, the second argument being the link's own
            // name.
            QVERIFY(QFile::link(file, path));
        } else if (kind == "dir") {
            path = dir.path();
        } else if (kind == "fifo") {
            path = dir.filePath("fifo");
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (kind == "missing") {
            path = dir.filePath("none");
        } else if (kind == "relative") {
            path = "cookie";
        }
        // New files belong to the effective uid, so one more than that is sure not to be their
        // owner.
        const uid_t owner = ownerIsCaller ? ::geteuid() : ::geteuid() + 1;
        std::string why;
        const int fd = CopyAuthorityFile(path.toStdString(), owner, &why);
        if (reason.isEmpty()) {
            QVERIFY2(fd >= 0, why.c_str());
            // The user rewriting the file afterwards changes nothing we use.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Truncating and writing changes the same inode. A descriptor that was merely held
            // open on the user's file would now read "changed", so the comparison below passes
            // just for a real copy.
            f.write("changed");
            f.close();
            QCOMPARE(ReadFd(fd), QString("MIT-MAGIC-COOKIE-1 0123"));
            ::close(fd);
            return;
        }
        // A refusal gives -1 and a reason, so there is no descriptor to close on this path.
        QCOMPARE(fd, -1);
        QVERIFY2(QString::fromStdString(why).startsWith(reason), why.c_str());
    }

    // What survives the rebuilt environment of a root run, by name and value.
    void allowedVariables_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("underPkexec");
        QTest::addColumn<bool>("allowed");
        // Needs the C.UTF-8 locale on the test machine, since acceptance depends on the locale
        // being installed, as the "locale not installed" row shows.
        QTest::newRow("installed locale") << "LANG" << "C.UTF-8" << true << true;
        QTest::newRow("POSIX locale category") << "LC_MESSAGES" << "POSIX" << false << true;
        QTest::newRow("locale not installed") << "LANG" << "xx_YY.NOPE" << false << false;
        QTest::newRow("locale as a path") << "LC_ALL" << "/home/u/locale" << false << false;
        QTest::newRow("plain terminal") << "TERM" << "xterm-256color" << true << true;
        // The name alone does not decide: TERM passes with a plain terminal name and is dropped
        // with a path in it.
        QTest::newRow("terminal with a path") << "TERM" << "../../home/u/t" << false << false;
        QTest::newRow("proxy of a root caller") << "https_proxy" << "http://proxy:3128" << false
                                                << true;
        // The same name and value as in the row "proxy of a root caller", so the pkexec flag alone
        // turns the answer round.
        QTest::newRow("proxy under pkexec") << "https_proxy" << "http://proxy:3128" << true << false;
        QTest::newRow("no_proxy of a root caller") << "no_proxy" << "localhost" << false << true;
        QTest::newRow("search path") << "PATH" << "/home/u/bin:/usr/bin" << false << false;
        QTest::newRow("loader") << "LD_PRELOAD" << "/tmp/x.so" << false << false;
        QTest::newRow("session bus") << "DBUS_SESSION_BUS_ADDRESS" << "unixexec:path=/x" << false
                                     << false;
        QTest::newRow("platform plug-in") << "QT_QPA_PLATFORM" << "vnc" << false << false;
        QTest::newRow("data directory") << "XDG_DATA_HOME" << "/home/u/d" << false << false;
        QTest::newRow("dpkg database") << "DPKG_ADMINDIR" << "/home/u/dpkg" << false << false;
        QTest::newRow("C library tunables") << "GLIBC_TUNABLES" << "glibc.x=1" << false << false;
        QTest::newRow("node options") << "NODE_OPTIONS" << "--require /x" << false << false;
        QTest::newRow("kerberos") << "KRB5_CONFIG" << "/home/u/krb5.conf" << false << false;
        // What loads code into the tools and interpreters root runs, from a
        // real root caller whose proxy variables are kept.
        for (const char* name :
             {"LD_LIBRARY_PATH", "LD_AUDIT", "GCONV_PATH", "PYTHONPATH", "PYTHONHOME", "PERL5LIB",
              "PERL5OPT", "RUBYLIB", "GIO_MODULE_DIR", "GTK_PATH", "QT_PLUGIN_PATH", "LOCPATH",
              "NLSPATH", "HOSTALIASES", "RESOLV_HOST_CONF", "BASH_ENV", "ENV"})
            QTest::newRow(name) << name << "/home/u/x" << false << false;
    }
    void allowedVariables() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, underPkexec);
        QFETCH(bool, allowed);
        // The rule by itself, told about pkexec through its argument. The second half of the case
        // asks the same question of the real environment.
        QCOMPARE(IsAllowedVariable(name.toStdString(), value.toStdString(), underPkexec), allowed);

        // The rebuild itself keeps it exactly when the rule does.
        const SavedEnvironment saved;
        ::clearenv();
        // After clearenv() this is the sole variable set, so nothing inherited from the test's
        // caller can affect the outcome.
        QCOMPARE(::setenv(qPrintable(name), qPrintable(value), 1), 0);
        // RebuildEnvironment takes no pkexec argument, so the run is marked through the variable
        // pkexec itself sets.
        if (underPkexec)
            QCOMPARE(::setenv("PKEXEC_UID", "65534", 1), 0);
        std::vector<Note> notes;
        RebuildEnvironment(notes);
        const char* rebuilt = std::getenv(qPrintable(name));
        // Presence is not enough to count as kept. The rebuild may set a variable such as PATH to
        // a value of its own, and the row then still expects false, because the caller's value is
        // gone.
        QCOMPARE(rebuilt != nullptr && value == QString::fromLocal8Bit(rebuilt), allowed);
    }

    // The variables that are named in the log when a root run drops them.
    void codeLoadingVariables() {
        // The name doubles as the failure message, so a failing run tells which variable was
        // missed.
        for (const char* name :
             {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "APT_CONFIG",
              "DBUS_SESSION_BUS_ADDRESS", "GLIBC_TUNABLES", "NODE_OPTIONS", "QT_QPA_PLATFORM",
              "DPKG_ADMINDIR", "OPENSSL_CONF", "GCONV_PATH", "PYTHONPATH", "PYTHONHOME",
              "PERL5LIB", "PERL5OPT", "RUBYLIB", "GIO_MODULE_DIR", "GTK_PATH", "LOCPATH",
              "NLSPATH", "HOSTALIASES", "RESOLV_HOST_CONF", "BASH_ENV", "ENV"})
            QVERIFY2(IsCodeLoadingVariable(name), name);
        // QT_SCALE_FACTOR is the counterpart of QT_PLUGIN_PATH and QT_QPA_PLATFORM above: the QT_
        // prefix alone must not put a variable on the list.
        for (const char* name : {"LANG", "TERM", "QT_SCALE_FACTOR", "HOME"})
            QVERIFY2(!IsCodeLoadingVariable(name), name);
    }

    // Tools run by the fixed directories' absolute paths, never by the
    // caller's search path.
    void toolsIgnoreCallerPath() {
        QTemporaryDir dir;
        // Bears the name of a real tool and is made executable below, so a search along PATH would
        // find it and the case would fail.
        QFile planted(dir.filePath("dpkg-query"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("#!/bin/sh\n");
        planted.close();
        QVERIFY(planted.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadOther | QFileDevice::ExeOther));
        const QByteArray path = qgetenv("PATH");
        // Put in front, so that it would win over the system's directories in an ordinary search.
        qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
        const QString program = Kavrel::Platform::Tools::Program(Kavrel::Platform::Tools::kDpkgQuery_);
        const std::string missing = Kavrel::Platform::Tools::Resolve("no-such-tool-here");
        // Restored before the first check, because a failing check returns at once and would leave
        // the changed PATH to the cases that follow.
        qputenv("PATH", path);
        QVERIFY2(program.startsWith('/') && !program.startsWith(dir.path()), qPrintable(program));
        // Needs dpkg-query installed on the test machine.
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        // A tool that is not found still gives an absolute path rather than an empty or bare name,
        // so starting it cannot fall back to a search.
        QCOMPARE(QString::fromStdString(missing), QString("/usr/sbin/no-such-tool-here"));
        // A name that is already absolute is passed through as it stands.
        QCOMPARE(QString::fromStdString(Kavrel::Platform::Tools::Resolve("/opt/x/tool")),
                 QString("/opt/x/tool"));
    }

    // Only a socket of the user's own, named by a plain unix:path= address.
    void busAddress_data() {
        QTest::addColumn<QString>("address");  // @DIR@: the test's directory
        QTest::addColumn<bool>("ownSocket");    // the socket belongs to the owner asked about
        QTest::addColumn<QString>("reason");    // empty: accepted
        QTest::newRow("own socket") << "unix:path=@DIR@/bus" << true << "";
        // A guid is the one extra key in this table that is accepted; the noncefile row shows
        // another being refused.
        QTest::newRow("own socket with guid")
            << "unix:path=@DIR@/bus,guid=0123456789abcdef0123456789abcdef" << true << "";
        QTest::newRow("program to run") << "unixexec:path=/bin/sh" << true << "only a unix:path=";
        QTest::newRow("autolaunch") << "autolaunch:" << true << "only a unix:path=";
        // An abstract socket has no file, hence no owner that could be compared.
        QTest::newRow("abstract socket") << "unix:abstract=/tmp/dbus-x" << true << "only a unix:path=";
        // In a D-Bus address the semicolon separates alternatives. The first one is fine by
        // itself, yet the list as a whole is refused.
        QTest::newRow("two addresses") << "unix:path=@DIR@/bus;unixexec:path=/bin/sh" << true
                                       << "only a unix:path=";
        QTest::newRow("extra key") << "unix:path=@DIR@/bus,noncefile=/x" << true << "only a unix:path=";
        QTest::newRow("someone else's socket") << "unix:path=@DIR@/bus" << false << "belongs to uid";
        QTest::newRow("link to a socket") << "unix:path=@DIR@/link" << true << "symbolic link";
        QTest::newRow("not a socket") << "unix:path=@DIR@/file" << true << "is not a socket";
        QTest::newRow("missing") << "unix:path=@DIR@/none" << true << "cannot be examined";
    }
    // Each row gets a directory with a socket, a link to that socket and a plain file; its address
    // picks one of them or a name that does not exist.
    void busAddress() {
        QFETCH(QString, address);
        QFETCH(bool, ownSocket);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QByteArray socketPath = QFile::encodeName(dir.filePath("bus"));
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        // One byte is left alone, so the zero from the initialiser ends the path. The field holds
        // 108 bytes on Linux, which the temporary directory's path has to fit into.
        std::strncpy(name.sun_path, socketPath.constData(), sizeof name.sun_path - 1);
        // bind() is what creates the socket file. The case makes no connection, so it does not
        // call listen().
        QCOMPARE(::bind(listening, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
        QVERIFY(QFile::link(dir.filePath("bus"), dir.filePath("link")));
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const uid_t owner = ownSocket ? ::geteuid() : ::geteuid() + 1;
        std::string why;
        // QString::replace changes address itself, so the comparison further down sees the real
        // directory instead of the @DIR@ mark.
        const std::optional<std::string> accepted = CheckBusAddress(
            address.replace("@DIR@", dir.path()).toStdString(), owner, &why);
        ::close(listening);
        if (reason.isEmpty()) {
            QVERIFY2(accepted.has_value(), why.c_str());
            // An accepted address comes back unchanged, including its guid.
            QCOMPARE(QString::fromStdString(*accepted), address);
        } else {
            QVERIFY(!accepted);
            QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
        }
    }

    // The scale the program takes on from what it was handed: Qt's own
    // settings as they are, else GDK_SCALE, else the X resources' Xft.dpi.
    void scaleVariables_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("set");  // NAME=value, " from HINT" when derived
        QTest::newRow("Qt's factor") << QStringList{"QT_SCALE_FACTOR=2"}
                                     << QStringList{"QT_SCALE_FACTOR=2"};
        // One factor set for Qt itself silences both hints, although Xft.dpi comes first in the
        // input.
        QTest::newRow("Qt's factors before the hints")
            << QStringList{"Xft.dpi=144", "QT_SCREEN_SCALE_FACTORS=2;1", "GDK_SCALE=3"}
            << QStringList{"QT_SCREEN_SCALE_FACTORS=2;1"};
        QTest::newRow("GDK_SCALE before Xft.dpi")
            << QStringList{"Xft.dpi=144", "GDK_SCALE=2"}
            << QStringList{"QT_SCALE_FACTOR=2 from GDK_SCALE"};
        // 96 dots per inch count as a scale of 1, so 192 / 96 = 2.
        QTest::newRow("Xft.dpi at 200 %") << QStringList{"Xft.dpi=192"}
                                          << QStringList{"QT_SCALE_FACTOR=2 from Xft.dpi=192"};
        QTest::newRow("Xft.dpi at 150 %") << QStringList{"Xft.dpi=144"}
                                          << QStringList{"QT_SCALE_FACTOR=1.5 from Xft.dpi=144"};
        // 110 / 96 is about 1.146, which lies 0.104 from 1.25 and 0.146 from 1.
        QTest::newRow("Xft.dpi to the nearest quarter")
            << QStringList{"Xft.dpi=110"} << QStringList{"QT_SCALE_FACTOR=1.25 from Xft.dpi=110"};
        // 100 / 96 is about 1.04 and rounds to 1. The factor is still set explicitly, not left
        // out.
        QTest::newRow("Xft.dpi at 100 %") << QStringList{"Xft.dpi=100"}
                                          << QStringList{"QT_SCALE_FACTOR=1 from Xft.dpi=100"};
        QTest::newRow("Xft.dpi at its limits")
            << QStringList{"Xft.dpi=48"} << QStringList{"QT_SCALE_FACTOR=0.5 from Xft.dpi=48"};
        // The automatic setting is no factor, so it is passed on and the hint is still used: 168 /
        // 96 = 1.75.
        QTest::newRow("automatic and a hint")
            << QStringList{"QT_AUTO_SCREEN_SCALE_FACTOR=1", "Xft.dpi=168"}
            << QStringList{"QT_AUTO_SCREEN_SCALE_FACTOR=1",
                           "QT_SCALE_FACTOR=1.75 from Xft.dpi=168"};
        // 1000 and 47 lie outside the accepted 48 to 384, 9 is no accepted factor, and
        // QT_PLUGIN_PATH is no scale setting. With nothing valid left, nothing is set.
        QTest::newRow("unchecked values are dropped")
            << QStringList{"Xft.dpi=1000", "QT_SCALE_FACTOR=9", "QT_PLUGIN_PATH=/tmp", "Xft.dpi=47"}
            << QStringList{};
    }
    void scaleVariables() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, set);
        std::vector<std::pair<std::string, std::string>> settings;
        // The second section runs from the first equals sign to the end, so a value may contain
        // further ones.
        for (const QString& s : given)
            settings.emplace_back(s.section('=', 0, 0).toStdString(),
                                  s.section('=', 1).toStdString());
        QStringList actual;
        for (const ScaleVariable& v : ScaleVariables(settings))
            actual << QString::fromStdString(v.name + "=" + v.value +
                                             (v.from.empty() ? "" : " from " + v.from));
        // Compares the order as well as the content of the list.
        QCOMPARE(actual, set);
    }

    // Every resolution taken gives a factor the program itself would take.
    void everyDpiGivesACheckedFactor() {
        // Goes past both limits on purpose, so the edges at 48 and 384 are checked from either
        // side.
        for (int dpi = 0; dpi <= 1000; ++dpi) {
            const std::string text = std::to_string(dpi);
            const bool taken = IsScaleSetting(kXftDpi, text);
            QCOMPARE(taken, dpi >= 48 && dpi <= 384);
            if (!taken)
                continue;
            const auto set = ScaleVariables({{kXftDpi, text}});
            QCOMPARE(int(set.size()), 1);
            // The derived value goes back through the check for incoming settings, so rounding
            // must not yield a factor that check would refuse.
            QVERIFY2(IsScaleSetting(set[0].name, set[0].value), set[0].value.c_str());
            const double factor = QString::fromStdString(set[0].value).toDouble();
            // Rounding to quarters is off by half a step at most. The bound is reached exactly at
            // 108, where 108 / 96 = 1.125 lies midway between 1 and 1.25, so the comparison has to
            // include equality.
            QVERIFY(std::abs(factor - dpi / 96.0) <= 0.125);
        }
    }

    void printable() {
        // Control characters turn into visible escapes, which keeps a logged value on one line:
        // newline, return and tab by their short names, 0x7f as hexadecimal.
        QCOMPARE(QString::fromStdString(Printable("a\nb\x7f\r\tc")), QString("a\\nb\\x7f\\r\\tc"));
        // The limit counts the text kept; the three dots come on top, giving 13 characters here.
        QCOMPARE(QString::fromStdString(Printable(std::string(300, 'x'), 10)),
                 QString("xxxxxxxxxx..."));
        // Bytes above 0x7f that form valid UTF-8 stay as they are; only control characters are
        // escaped.
        QCOMPARE(QString::fromStdString(Printable("пользователь")), QString("пользователь"));
    }
};

// Runs the cases with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPrivilege)
#include "test_privilege.moc"
