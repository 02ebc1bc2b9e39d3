// The one way root reads what others might touch: every level opened
// through its parent, nothing followed, and the checked descriptor is the
// one that is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "privilege/held_file.h"

using namespace Kavrel::Privilege;

namespace {

bool Write(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace

class TestHeldFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void walk_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("refusal");  // empty: read
        QTest::newRow("sound") << "" << "";
        QTest::newRow("a link above the folder") << "link-above" << "/above: a symbolic link";
        QTest::newRow("a link to the folder") << "link-folder" << "/a/conf: a symbolic link";
        QTest::newRow("a link for the file") << "link-file" << "/a/conf/file: a symbolic link";
        QTest::newRow("a parent others may write") << "open-parent" << "/a: writable by others than root (mode 0777)";
        QTest::newRow("the folder others may write") << "open-folder" << "/a/conf: writable by others than root (mode 0775)";
        QTest::newRow("root's sticky parent") << "sticky-parent" << "";
        QTest::newRow("a file others may write") << "open-file" << "/a/conf/file: writable by others than root (mode 0666)";
        QTest::newRow("a FIFO") << "fifo" << "/a/conf/file: not a regular file";
        QTest::newRow("a folder for the file") << "folder" << "/a/conf/file: not a regular file";
        if (::geteuid() == 0)
            QTest::newRow("another account's file") << "foreign" << "/a/conf/file: not owned by root (uid 65534)";
    }
    void walk() {
        QFETCH(QString, fault);
        QFETCH(QString, refusal);
        const QString base = dir_.filePath(QTest::currentDataTag());
        const QString conf = base + "/a/conf";
        QVERIFY(QDir().mkpath(conf));
        for (const QString& d : {base, base + "/a", conf})
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 0755) == 0);
        const QString file = conf + "/file";
        const QString real = dir_.filePath(QString("real-") + QTest::currentDataTag());
        QVERIFY(Write(real, "content"));
        std::string path = file.toStdString();
        if (fault == "link-above") {
            QVERIFY(QFile::link(base + "/a", base + "/above"));
            path = (base + "/above/conf/file").toStdString();
        }
        if (fault == "link-folder") {
            QVERIFY(QDir(base + "/a").rename("conf", "conf-real"));
            QVERIFY(Write(base + "/a/conf-real/file", "content"));
            QVERIFY(QFile::link(base + "/a/conf-real", conf));
        } else if (fault == "link-file")
            QVERIFY(QFile::link(real, file));
        else if (fault == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0644) == 0);
        else if (fault == "folder")
            QVERIFY(QDir().mkpath(file));
        else
            QVERIFY(Write(file, "content", fault == "open-file" ? 0666 : 0644));
        if (fault == "open-parent")
            QVERIFY(::chmod(QFile::encodeName(base + "/a").constData(), 0777) == 0);
        if (fault == "open-folder")
            QVERIFY(::chmod(QFile::encodeName(conf).constData(), 0775) == 0);
        if (fault == "sticky-parent")
            QVERIFY(::chmod(QFile::encodeName(base + "/a").constData(), 01777) == 0);
        if (fault == "foreign")
            QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
        std::string why;
        const std::optional<HeldFile> held = OpenRootFile(path, &why);
        QVERIFY2(bool(held) == refusal.isEmpty(), why.c_str());
        if (held) {
            QCOMPARE(ReadAll(held->fd.Get(), 100, &why).value_or(""), std::string("content"));
        } else {
            QVERIFY2(QString::fromStdString(why).startsWith(base), why.c_str());
            QVERIFY2(QString::fromStdString(why).endsWith(refusal), why.c_str());
        }
    }

    // A sticky folder protects root's entries only when root owns it.
    void stickyFolderOfAnotherAccount() {
        if (::geteuid() != 0)
            QSKIP("needs another account's folder");
        const QString base = dir_.filePath("sticky-foreign");
        QVERIFY(QDir().mkpath(base));
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 01777) == 0);
        QVERIFY(::chown(QFile::encodeName(base).constData(), 65534, 65534) == 0);
        QVERIFY(Write(base + "/file", "content"));
        std::string why;
        QVERIFY(!OpenRootFile((base + "/file").toStdString(), &why));
        QVERIFY2(QString::fromStdString(why).endsWith("sticky-foreign: not owned by root (uid 65534)"),
                 why.c_str());
    }

    // A device is no file to read, and opening it changes nothing.
    void aDevice() {
        const std::optional<Anchor> dev = OpenAnchor("/dev", nullptr);
        QVERIFY(dev);
        std::string why;
        QVERIFY(!OpenBelow(dev->fd.Get(), "null", &why));
        QCOMPARE(why, std::string("null: not a regular file"));
    }

    // Replaced after it was opened: the held descriptor still reads, hashes
    // and copies what was checked.
    void replacedAfterOpen() {
        const QString file = dir_.filePath("replaced");
        QVERIFY(Write(file, "checked"));
        std::string why;
        std::optional<HeldFile> held = OpenRootFile(file.toStdString(), &why);
        QVERIFY2(held, why.c_str());
        QVERIFY(Write(file + ".new", "swapped"));
        QVERIFY(::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()) == 0);
        QCOMPARE(ReadAll(held->fd.Get(), 100, &why).value_or(""), std::string("checked"));
        // sha256("checked")
        QCOMPARE(Sha256Of(held->fd.Get()),
                 QCryptographicHash::hash("checked", QCryptographicHash::Sha256).toHex().toStdString());
        const std::optional<Anchor> into = OpenAnchor(dir_.path().toStdString(), &why);
        QVERIFY(into);
        const std::optional<Copied> copied = CopyInto(held->fd.Get(), into->fd.Get(), "copy", 0600, &why);
        QVERIFY2(copied, why.c_str());
        QCOMPARE(copied->bytes, 7LL);
        QFile copy(dir_.filePath("copy"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("checked"));
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(copy.fileName()).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0600);
        // A copy never lands on a name already there, nor through a link.
        QVERIFY(!CopyInto(held->fd.Get(), into->fd.Get(), "copy", 0600, &why));
        QVERIFY(QFile::link(dir_.filePath("elsewhere"), dir_.filePath("planted")));
        QVERIFY(!CopyInto(held->fd.Get(), into->fd.Get(), "planted", 0600, &why));
        QVERIFY(!QFile::exists(dir_.filePath("elsewhere")));
    }

    // Bounded reads: a file past the limit is refused, not cut.
    void readLimit() {
        const QString file = dir_.filePath("large");
        QVERIFY(Write(file, QByteArray(70000, 'x')));
        std::string why;
        std::optional<HeldFile> held = OpenRootFile(file.toStdString(), &why);
        QVERIFY(held);
        QVERIFY(!ReadAll(held->fd.Get(), 65536, &why));
        QCOMPARE(why, std::string("larger than 65536 bytes"));
        QCOMPARE(ReadAll(held->fd.Get(), 70000, &why).value_or("").size(), std::size_t(70000));
    }
};

QTEST_GUILESS_MAIN(TestHeldFile)
#include "test_held_file.moc"
