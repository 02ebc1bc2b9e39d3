#include <QApplication>
#include <QFontDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "branch/startup.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "qdependent/resource_loader.h"
#include "log_lines.h"
#include "xvfb.h"

namespace {

QString ProgramPath() {
    return qEnvironmentVariable("KAVREL_TEST_BIN") + "/orvant-installer";
}

QStringList LogLines(const QString& dataHome) {
    QDir logs(dataHome + "/Kavrel/Logs");
    QStringList lines;
    for (const QString& name : logs.entryList({"*.txt"}, QDir::Files, QDir::Name)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    return lines;
}


}  // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(logDir_.isValid());
        Kavrel::Core::GlobalHolder::DataDir() = logDir_.path().toStdString();
        QVERIFY(Kavrel::Core::Logger::Enable(true));
    }

    void fontsLoadWithoutErrors() {
        const int before = CurrentLogLines().size();
        Kavrel::Branch::LoadFonts();
        QCOMPARE(CurrentLogLines().size(), before);
        QVERIFY(QFontDatabase().families().contains("Ubuntu"));
    }

    void missingFontIsOneErrorLine() {
        const int before = CurrentLogLines().size();
        Kavrel::QDependent::ResourceLoader::LoadFont(":/branch/fonts/ubuntu/Missing.ttf");
        const QStringList lines = CurrentLogLines().mid(before);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith("] [ERROR] LoadFont: failed: QFontDatabase::addApplicationFont("
                                   ":/branch/fonts/ubuntu/Missing.ttf) returned -1"),
                 qPrintable(lines[0]));
    }

    // A data directory that cannot be created ends the run with exit code 1
    // and a message on standard error.
    void uncreatableDataDirectoryExitsOne() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("plain-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.filePath("plain-file/data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(ProgramPath(), QStringList());
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("orvant-installer: "));
    }

    // The real program in a real X window: it starts, writes its log and
    // exits 0 when the window is closed.
    void closingTheWindowExitsZero() {
        Xvfb xvfb;
        if (!xvfb.Start())
            QSKIP("Xvfb is not installed");
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(ProgramPath(), {"DISPLAY=" + xvfb.Display(), "--unknown-option", "x",
                                "--started-user", "nobody"});
        QVERIFY(p.waitForStarted(10000));

        QProcess close;
        QProcessEnvironment closeEnv = QProcessEnvironment::systemEnvironment();
        closeEnv.insert("DISPLAY", xvfb.Display());
        close.setProcessEnvironment(closeEnv);
        close.start(qEnvironmentVariable("KAVREL_TEST_BIN") + "/tests/xclose",
                    {QString("Кавриль"), "20"});
        QVERIFY(close.waitForFinished(30000));
        QCOMPARE(close.exitCode(), 0);

        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        const QStringList lines = LogLines(home.path());
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.filter(QRegularExpression(R"(\[TRACE\] Guid: [0-9a-f-]{36} Fingerprint: \d{36,40}$)")).size() == 1);
        const QStringList start = lines.filter("[INFO] App: ");
        QCOMPARE(start.size(), 1);
        QVERIFY2(start[0].contains(QRegularExpression(
                     R"re(\[INFO\] App: "orvant-installer" Version: "1\.1\.2" OSName: "[^"]*" Username: "[^"]+" AdminPrivileges: "(true|false)"$)re")),
                 qPrintable(start[0]));
        QVERIFY(lines.filter("[ERROR]").filter("LoadFont").isEmpty());
        const QString name = QDir(home.path() + "/Kavrel/Logs").entryList({"*.txt"}).value(0);
        QVERIFY2(QRegularExpression(R"(^\d{4}_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}\.txt$)")
                     .match(name).hasMatch(), qPrintable(name));
        QVERIFY(QDir(home.path() + "/Kavrel/Downloads").exists());
    }

private:
    QTemporaryDir logDir_;
};

QTEST_MAIN(TestProgram)
#include "test_program.moc"
