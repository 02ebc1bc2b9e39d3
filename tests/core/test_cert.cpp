#include <QCryptographicHash>
#include <QSslCertificate>
#include <QtTest>

#include "core/global_holder.h"
#include "crypto/manager.h"
#include "fixtures/https_fixture.h"
#include "platform/linux/cert_linux.h"
#include "platform/linux/system_manager_linux.h"
#include "support/platform_support.h"
#include "support/scoped_limits.h"

using namespace Kavrel;
using Crypto::Status;
using Crypto::StoreType;
using TestSupport::LogCapture;

// QtTest needs both enums registered as metatypes before they can be used as data columns and read
// with QFETCH. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Crypto::Status)
Q_DECLARE_METATYPE(Crypto::StoreType)

namespace {

// The account is created and deleted, home folder included, by a run as root, so the name must not
// match a real user of the machine.
constexpr const char* kUser = "kavrel-test-certuser";

// The date form the stand-in prints, read independently through Qt.
QString Printed(const QDateTime& moment) {
    // Converting to UTC first keeps the machine's time zone out of the result. The two blanks
    // between date and time are part of the form, as in "15/12/2026  02:31:47 UTC".
    return moment.toUTC().toString("dd/MM/yyyy  hh:mm:ss") + " UTC";
}

// Gives the SHA-1 of the certificate's DER bytes in lower-case hex, the form in which thumbprints
// are compared and installed files are named here. With several certificates in a file the last
// one counts: bundle.pem gives the value of second.pem. An unreadable file or one without a
// certificate gives an empty string.
QString Fingerprint(const QString& pemOrDer) {
    QFile file(pemOrDer);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    // The format is judged by content, not by file extension, since PEM text starts with a dashed
    // armour line and DER is binary.
    const QSsl::EncodingFormat format =
        data.startsWith("-----") ? QSsl::Pem : QSsl::Der;
    const QList<QSslCertificate> certs = QSslCertificate::fromData(data, format);
    return certs.isEmpty() ? QString() : certs.last().digest(QCryptographicHash::Sha1).toHex();
}

// Returns the object even when Init could not read the file, because initFailures checks what is
// left in it. The result is null only if Create gives none, so callers that dereference it at once
// rely on Create succeeding.
std::unique_ptr<Crypto::Cert> Read(const QString& path) {
    std::unique_ptr<Crypto::Cert> cert = Crypto::Cert::Create();
    if (cert)
        cert->Init({}, path.toStdString());
    return cert;
}

}  // namespace

// The slots run in the order they are declared, and init and cleanup run around each data row, not
// just around each function.
class TestCert : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dataDir_));
        QVERIFY(standIns_.Prepare());
        QVERIFY(files_.isValid());
        QVERIFY(home_.isValid());
        // QTemporaryDir makes a folder only its owner can enter. Qt's flags take one hex digit per
        // class, so 0x7755 is full access for the owner and read and enter for group and others.
        // Without it certmgr, when run as the test account, could not open the certificate files.
        QFile::setPermissions(files_.path(), QFileDevice::Permissions(0x7755));
        // Subject and serial reappear as expected values in initFromFile_data. The tool prints the
        // name parts in reverse, so "/O=Kavrel/CN=Kavrel Test Root" is expected as "CN=Kavrel Test
        // Root,O=Kavrel".
        QVERIFY(MakeCert("root", "/O=Kavrel/CN=Kavrel Test Root", "0x1A2B"));
        QVERIFY(MakeCert("second", "/CN=Second Root", "0x77"));
        QVERIFY(TestSupport::Run("openssl", {"x509", "-in", File("root.pem"), "-outform", "DER",
                                             "-out", File("root.der")})
                    .ok);
        // The order of the parts counts: root first and second last is what lets the tests tell
        // "last certificate wins" from "first wins".
        QVERIFY(Concatenate({"root.pem", "second.pem"}, "bundle.pem"));
        QVERIFY(Concatenate({"root.pem", "root.key"}, "withkey.pem"));
        QVERIFY(TestSupport::WriteFile(File("junk.cer"), "not a certificate\n"));
        if (TestSupport::IsRoot()) {
            if (TestSupport::Succeeds("id", {"-u", kUser}))  // left over by an aborted run
                TestSupport::Run("userdel", {"-r", kUser});
            // Stays false when not root or when useradd fails; cleanupTestCase deletes the account
            // only if this run created it.
            userReady_ = TestSupport::Run("useradd", {"-m", "-s", "/bin/sh", kUser}).ok;
        }
        limits_.Redirect(Platform::Tools::kCertmgr_, standIns_.Path("certmgr"));
        QVERIFY(downloads_.isValid());
        // Manager saves downloads in this process-wide folder, and addCertFromUrl looks for its
        // files there.
        Core::GlobalHolder::DownloadDir() = downloads_.path().toStdString();
        QString error;
        QVERIFY2(server_.Start(&error), qPrintable(error));
        server_.TrustCa();
        // These copies are what the server hands out under /files/. They have the same bytes as
        // the local files, so a fingerprint taken locally also holds for the downloaded one.
        for (const char* name : {"root.pem", "root.der", "junk.cer"})
            QVERIFY(QFile::copy(File(name), QDir(server_.RootDir()).filePath(name)));
        // The tool must print the labels the parser reads, whatever the
        // desktop's language; and direct runs keep their user store here.
        qputenv("LANG", "ru_RU.UTF-8");
        qputenv("LC_ALL", "ru_RU.UTF-8");
        // User stores then land in home_ under .certmgr-standin, not in the home of whoever runs
        // the tests.
        qputenv("HOME", home_.path().toUtf8());
    }
    void cleanupTestCase() {
        if (userReady_)
            TestSupport::Run("userdel", {"-r", kUser});
    }
    // The redirect is repeated because cleanup resets it after each row, and because some rows
    // point certmgr at another program. Removing a store folder that does not exist yet does no
    // harm.
    void init() {
        limits_.Redirect(Platform::Tools::kCertmgr_, standIns_.Path("certmgr"));
        Core::GlobalHolder::StartedUser().clear();
        QDir(standIns_.Path("stores")).removeRecursively();
        QDir(home_.filePath(".certmgr-standin")).removeRecursively();
    }
    void cleanup() { limits_.Reset(); }

    void statusMsg_data() {
        // The column is int rather than Status so that values outside the enum can be passed too:
        // 42 and -1 both have to give the text of status 1.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "success";
        QTest::newRow("1") << 1 << "unknown error";
        QTest::newRow("2") << 2 << "system error";
        QTest::newRow("3") << 3 << "no realization";
        QTest::newRow("4") << 4 << "no smart cards";
        QTest::newRow("5") << 5 << "unknown store type";
        QTest::newRow("6") << 6 << "no crypto provider";
        QTest::newRow("7") << 7 << "download error";
        QTest::newRow("42") << 42 << "unknown error";
        QTest::newRow("-1") << -1 << "unknown error";
    }
    void statusMsg() {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(Crypto::StatusMsg(Status(status))), text);
    }

    void stores_data() {
        QTest::addColumn<int>("store");
        QTest::addColumn<QString>("friendly");
        QTest::addColumn<QString>("argument");
        // The argument is the store name certmgr expects, with u for the user's stores and m for
        // the machine's. Value 5 lies past the last store and yields "UnknownStore" with an empty
        // argument.
        QTest::newRow("0") << 0 << "UserPersonal" << "uMy";
        QTest::newRow("1") << 1 << "UserRoot" << "uRoot";
        QTest::newRow("2") << 2 << "MachinePersonal" << "mMy";
        QTest::newRow("3") << 3 << "MachineRoot" << "mRoot";
        QTest::newRow("4") << 4 << "MachineCa" << "mCA";
        QTest::newRow("5") << 5 << "UnknownStore" << "";
    }
    void stores() {
        QFETCH(int, store);
        QFETCH(QString, friendly);
        QFETCH(QString, argument);
        QCOMPARE(QString::fromStdString(Crypto::StoreFriendlyName(StoreType(store))), friendly);
        Platform::SystemManager backend;
        // A new backend starts on UserPersonal, while a closed one reports MachineRoot. The two
        // states differ, so code can't take the value after CloseStore for the initial one.
        QCOMPARE(backend.OpenStore(), StoreType::UserPersonal);
        // Opening only records the store for later certmgr calls and succeeds even for the unknown
        // value 5. Its parameters are then "-store" followed by an empty string.
        QCOMPARE(backend.OpenSystemCertsStore(StoreType(store)), Status::Success);
        QCOMPARE(backend.parameters(), (QStringList{"-store", argument}));
        backend.CloseStore();
        QCOMPARE(backend.OpenStore(), StoreType::MachineRoot);
    }

    void listing_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("fields");  // issuer, serial, from, to
        QTest::addColumn<bool>("key");
        // The values contain colons themselves, so a line may be split only at its first one: "Not
        // valid before    : 15/12/2026  02:31:47 UTC" must keep the whole time and both inner
        // blanks.
        const QByteArray one = "1-------\n"
                               "Issuer              : CN=Root,O=Kavrel\n"
                               "Subject             : CN=Root,O=Kavrel\n"
                               "Serial              : 0x1A2B\n"
                               "Not valid before    : 15/12/2026  02:31:47 UTC\n"
                               "Not valid after     : 14/01/2027  02:31:47 UTC\n";
        const QStringList oneFields{"CN=Root,O=Kavrel", "0x1A2B", "15/12/2026  02:31:47 UTC",
                                    "14/01/2027  02:31:47 UTC"};
        QTest::newRow("no key") << one + "PrivateKey Link     : No\n" << oneFields << false;
        QTest::newRow("key") << one + "PrivateKey Link     : Yes\n" << oneFields << true;
        // Only the exact value "No" means there is no key; a lower-case "no" already counts as
        // one. The row also shows that padding before the colon is optional.
        QTest::newRow("any other text is a key") << one + "PrivateKey Link: no\n" << oneFields
                                                 << true;
        QTest::newRow("no link line") << one << oneFields << false;
        // A later entry overwrites just the fields it has. The second one brings issuer, serial
        // and key link, so those change, and the key goes from true back to false; it has no
        // dates, so the dates of the first remain.
        QTest::newRow("last certificate wins")
            << one + "PrivateKey Link : Yes\n2-------\nIssuer : CN=Second\nSerial : 0x77\n"
                     "PrivateKey Link : No\n"
            << QStringList{"CN=Second", "0x77", "15/12/2026  02:31:47 UTC",
                           "14/01/2027  02:31:47 UTC"}
            << false;
        // Labels are compared with their letter case and in full, so "issuer" and "Serial number"
        // are ignored. Blanks around label and value are trimmed, which is why " Issuer:y" still
        // gives "y".
        QTest::newRow("labels exact") << QByteArray("issuer : x\nSerial number : 1\n Issuer:y\n")
                                      << QStringList{"y", "", "", ""} << false;
        QTest::newRow("nothing") << QByteArray("[ErrorCode: 0x00000000]\n")
                                 << QStringList{"", "", "", ""} << false;
    }
    void listing() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, fields);
        QFETCH(bool, key);
        Platform::Cert cert;
        cert.ReadListing(output.split('\n'));
        QCOMPARE((QStringList{QString::fromStdString(cert.Issuer()),
                              QString::fromStdString(cert.SerialNb()),
                              QString::fromStdString(cert.DateValidFrom()),
                              QString::fromStdString(cert.DateValidTo())}),
                 fields);
        QCOMPARE(cert.HasPrivateKey(), key);
    }

    // A store listing holds one numbered entry per certificate.
    void listings() {
        // The two entries use different labels for the same value, "SHA1 Thumbprint" and "SHA1
        // Hash", and both have to be understood. The banner, the ruler and the error code line
        // must not become entries of their own.
        const QByteArray two =
            "Certmgr 1.1 (c) ...\n1-------\nSubject             : CN=One\n"
            "SHA1 Thumbprint     : 0A0B0C\n2-------\nSubject : CN=Two\nSHA1 Hash : ff01\n"
            "=============\n[ErrorCode: 0x00000000]\n";
        const std::vector<Platform::Cert> certs = Platform::Cert::ReadListings(two.split('\n'));
        QCOMPARE(int(certs.size()), 2);
        QCOMPARE(QString::fromStdString(certs[0].Subject()), QString("CN=One"));
        // Thumbprints are brought to lower case, here from 0A0B0C, so that they can be compared as
        // plain strings with those computed from files.
        QCOMPARE(QString::fromStdString(certs[0].Thumbprint()), QString("0a0b0c"));
        QCOMPARE(QString::fromStdString(certs[1].Thumbprint()), QString("ff01"));
        // Output with an error code but no numbered entry gives an empty list, not one blank
        // certificate.
        QVERIFY(Platform::Cert::ReadListings(QByteArray("[ErrorCode: 0x8010002c]\n").split('\n'))
                    .empty());
    }

    // The thumbprints a file's bytes give, without the crypto provider:
    // what a second run looks up in the store.
    void thumbprintsOfFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");  // certificates' files, in the file's order
        QTest::newRow("PEM") << "root.pem" << QStringList{"root.pem"};
        QTest::newRow("DER") << "root.der" << QStringList{"root.pem"};
        QTest::newRow("bundle") << "bundle.pem" << QStringList{"root.pem", "second.pem"};
        QTest::newRow("with its key") << "withkey.pem" << QStringList{"root.pem"};
        // The file is valid PEM but holds a private key, so armour alone must not be taken for a
        // certificate.
        QTest::newRow("no certificate in PEM armour") << "root.key" << QStringList{};
    }
    void thumbprintsOfFile() {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        QFile f(File(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        QStringList got;
        for (const std::string& t :
             Crypto::ThumbprintsOf(std::vector<unsigned char>(data.begin(), data.end())))
            got << QString::fromStdString(t);
        QStringList want;
        // The expected values come from files with a single certificate, because Fingerprint
        // reports only the last one of a bundle.
        for (const QString& name : expected)
            want << Fingerprint(File(name));
        QCOMPARE(got, want);
    }

    // What a store holds, read back by thumbprint: how a second run knows a
    // root certificate is already there.
    void listStore() {
        const Crypto::Manager manager;
        std::vector<std::unique_ptr<Crypto::Cert>> certs;
        // The store folder was removed by init, so a store that does not exist yet must list as
        // empty with Success, not as an error.
        QCOMPARE(manager.ListStore(StoreType::MachineRoot, certs), Status::Success);
        QVERIFY(certs.empty());
        const auto bundle = Read(File("bundle.pem"));
        // The object shows only the last certificate's fields, but the install works on the file,
        // so both certificates of the bundle must arrive in the store.
        QCOMPARE(manager.AddCertToStore(*bundle, StoreType::MachineRoot), Status::Success);
        QCOMPARE(manager.ListStore(StoreType::MachineRoot, certs), Status::Success);
        QStringList thumbprints;
        QStringList subjects;
        for (const auto& cert : certs) {
            thumbprints << QString::fromStdString(cert->Thumbprint());
            subjects << QString::fromStdString(cert->Subject());
        }
        // Both sides are sorted because the order in which a store lists its certificates is not
        // part of what is checked.
        thumbprints.sort();
        QStringList expected{Fingerprint(File("root.pem")), Fingerprint(File("second.pem"))};
        expected.sort();
        QCOMPARE(thumbprints, expected);
        QVERIFY(subjects.contains("CN=Second Root"));
        // A thumbprint is taken over the DER bytes, so the PEM and DER forms of one certificate
        // must agree.
        QCOMPARE(QString::fromStdString(Read(File("root.der"))->Thumbprint()),
                 Fingerprint(File("root.pem")));

        const LogCapture log;
        // /bin/false starts but exits with an error and prints nothing. That must be reported as
        // UnknownError, not mistaken for an empty store.
        limits_.Redirect(Platform::Tools::kCertmgr_, "/bin/false");
        QCOMPARE(manager.ListStore(StoreType::MachineRoot, certs), Status::UnknownError);
        QVERIFY(log.HasStart("ERROR", "SystemManager::ListCerts: certmgr -list -store mRoot failed "));
    }

    // Through the certmgr stand-in, which reads the real file.
    void initFromFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("key");
        // Names the single-certificate file whose dates are expected. The certificates are made
        // anew for each run, so their dates can't be written into the table.
        QTest::addColumn<QString>("datesOf");
        QTest::newRow("PEM") << "root.pem" << "CN=Kavrel Test Root,O=Kavrel" << "0x1A2B" << false
                             << "root.pem";
        QTest::newRow("DER") << "root.der" << "CN=Kavrel Test Root,O=Kavrel" << "0x1A2B" << false
                             << "root.pem";
        QTest::newRow("two certificates: the last") << "bundle.pem" << "CN=Second Root" << "0x77"
                                                    << false << "second.pem";
        QTest::newRow("with its key") << "withkey.pem" << "CN=Kavrel Test Root,O=Kavrel"
                                      << "0x1A2B" << true << "root.pem";
    }
    void initFromFile() {
        QFETCH(QString, file);
        QFETCH(QString, issuer);
        QFETCH(QString, serial);
        QFETCH(bool, key);
        QFETCH(QString, datesOf);
        // The capture has to exist before Read, or errors logged by Init would be missed.
        const LogCapture log;
        const std::unique_ptr<Crypto::Cert> cert = Read(File(file));
        QVERIFY(cert);
        QCOMPARE(log.Count("ERROR"), 0);
        QCOMPARE(QString::fromStdString(cert->Name()), file);
        QCOMPARE(QString::fromStdString(cert->FilePath()), File(file));
        QCOMPARE(QString::fromStdString(cert->Issuer()), issuer);
        QCOMPARE(QString::fromStdString(cert->SerialNb()), serial);
        QCOMPARE(cert->HasPrivateKey(), key);
        const QList<QSslCertificate> real = QSslCertificate::fromPath(File(datesOf));
        // Guards the use of real[0] below and makes sure the dates come from one known
        // certificate.
        QCOMPARE(real.size(), 1);
        QCOMPARE(QString::fromStdString(cert->DateValidFrom()), Printed(real[0].effectiveDate()));
        QCOMPARE(QString::fromStdString(cert->DateValidTo()), Printed(real[0].expiryDate()));
    }

    void initFailures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("certmgr");  // stand-in name or absolute path
        // Begins with the level and holds %1 where the path goes. The test cuts the level off, as
        // HasStart takes it as a separate argument.
        QTest::addColumn<QString>("line");
        QTest::newRow("not a certificate") << "junk.cer" << "certmgr"
                                           << "ERROR Cert::Init: certmgr -list -file %1 failed ";
        QTest::newRow("certmgr missing")
            << "root.pem" << "/nonexistent/certmgr"
            << "ERROR Cert::Init: Could not start certmgr -list -file %1 error: ";
        // A tool that starts but never finishes is logged as "failed", like one that exits with an
        // error; "Could not start" is kept for a program that can't be run.
        QTest::newRow("certmgr hangs") << "root.pem" << "hang"
                                       << "ERROR Cert::Init: certmgr -list -file %1 failed ";
    }
    void initFailures() {
        QFETCH(QString, file);
        QFETCH(QString, certmgr);
        QFETCH(QString, line);
        limits_.Redirect(
            Platform::Tools::kCertmgr_,
            certmgr.startsWith('/') ? certmgr : standIns_.Path(certmgr));
        // Without the cap this row would wait for as long as the normal process limit allows.
        // cleanup resets it, so other rows keep the normal limit.
        if (certmgr == "hang")
            limits_.CapProcesses(1000);
        const LogCapture log;
        const std::unique_ptr<Crypto::Cert> cert = Read(File(file));
        QVERIFY(log.HasStart("ERROR", line.arg(File(file)).section(' ', 1)));
        // Name and path must survive a failed read, while the fields that come from the listing
        // stay empty and the key flag stays false.
        QCOMPARE(QString::fromStdString(cert->Name()), file);
        QCOMPARE(QString::fromStdString(cert->FilePath()), File(file));
        QVERIFY(cert->Issuer().empty() && cert->SerialNb().empty());
        QVERIFY(cert->DateValidFrom().empty() && cert->DateValidTo().empty());
        QVERIFY(!cert->HasPrivateKey());
    }

    void addCertToStore_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<StoreType>("store");
        QTest::addColumn<QString>("user");      // starting user
        QTest::addColumn<QString>("certmgr");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QString>("storeFolder");  // where the certificate must land, "" none
        QTest::addColumn<QString>("errorLine");
        const QString machineRoot = "<standins>/stores/mRoot";
        QTest::newRow("machine root") << "root.pem" << StoreType::MachineRoot << "" << "certmgr"
                                      << Status::Success << machineRoot << "";
        // The starting user does not exist, so going through that account would fail. Success
        // therefore shows that the user is ignored for machine stores.
        QTest::newRow("machine root never through sudo")
            << "root.der" << StoreType::MachineRoot << "kavrel-no-such-user" << "certmgr"
            << Status::Success << machineRoot << "";
        QTest::newRow("user store without a starting user")
            << "root.pem" << StoreType::UserPersonal << "" << "certmgr" << Status::Success
            << "<home>/.certmgr-standin/uMy" << "";
        // Here the same missing account does matter: the call must fail with nothing installed,
        // rather than fall back to the store of the current user.
        QTest::newRow("user store for no account")
            << "root.pem" << StoreType::UserPersonal << "kavrel-no-such-user" << "certmgr"
            << Status::UnknownError << ""
            << "ERROR SystemManager::AddCert: starting user \"kavrel-no-such-user\"";
        QTest::newRow("not a certificate")
            << "junk.cer" << StoreType::MachineRoot << "" << "certmgr" << Status::UnknownError
            << "" << "ERROR SystemManager::AddCert: certmgr -inst -store mRoot -file %1 failed ";
        // A certmgr that can't be started gives NoCryptoProvider, whereas one that runs and fails
        // gives UnknownError, as in the row above.
        QTest::newRow("no crypto provider")
            << "root.pem" << StoreType::MachineRoot << "" << "/nonexistent/certmgr"
            << Status::NoCryptoProvider << ""
            << "ERROR SystemManager::AddCert: Could not start certmgr -inst -store mRoot -file "
               "%1 error: ";
    }
    void addCertToStore() {
        QFETCH(QString, file);
        QFETCH(StoreType, store);
        QFETCH(QString, user);
        QFETCH(QString, certmgr);
        QFETCH(Status, expected);
        QFETCH(QString, storeFolder);
        QFETCH(QString, errorLine);
        const std::unique_ptr<Crypto::Cert> cert = Read(File(file));
        limits_.Redirect(
            Platform::Tools::kCertmgr_,
            certmgr.startsWith('/') ? certmgr : standIns_.Path(certmgr));
        Core::GlobalHolder::StartedUser() = user.toStdString();
        const LogCapture log;
        QCOMPARE(Crypto::Manager().AddCertToStore(*cert, store), expected);

        const QString name = "\"" + file + "\"";
        // The trace has to show the fields as read; for junk.cer issuer, serial and dates are
        // empty quotes. The key flag is fixed to "false" because no row uses withkey.pem.
        QVERIFY2(log.Has("TRACE AddCertToStore: cert: name " + name + ", issuer \"" +
                         QString::fromStdString(cert->Issuer()) + "\", serialNb \"" +
                         QString::fromStdString(cert->SerialNb()) + "\", dateValidFrom \"" +
                         QString::fromStdString(cert->DateValidFrom()) + "\", dateValidTo \"" +
                         QString::fromStdString(cert->DateValidTo()) +
                         "\", hasPrivateKey \"false\""),
                 qPrintable(log.Dump()));
        const QString friendly = "\"" + QString::fromStdString(Crypto::StoreFriendlyName(store)) + "\"";
        QVERIFY(log.Has("TRACE AddCertToStore: opening cert store " + friendly));
        QVERIFY(log.Has("TRACE AddCertToStore: opening cert store " + friendly + ": success"));
        QVERIFY(log.Has("TRACE AddCertToStore: adding " + name));
        QVERIFY(log.Has("TRACE AddCertToStore: adding " + name + ": " +
                        (expected == Status::Success ? "success" : "failed")));
        // A successful install must log no error at all. Otherwise the path is put in with
        // replace, which leaves a line without %1 as it is, where QString::arg would print a
        // warning.
        if (errorLine.isEmpty())
            QCOMPARE(log.Count("ERROR"), 0);
        else
            QVERIFY2(log.HasStart("ERROR", QString(errorLine).replace("%1", File(file)).section(' ', 1)),
                     qPrintable(log.Dump()));

        // Both stores are searched, so a certificate that lands in the wrong one fails the
        // comparison as well as one that is missing.
        QStringList landed = Installed(standIns_.Path("stores/mRoot")) +
                             Installed(home_.filePath(".certmgr-standin/uMy"));
        if (storeFolder.isEmpty()) {
            QCOMPARE(landed, QStringList());
        } else {
            // The table holds placeholders for the temporary folders; here they become real paths,
            // such as "<home>/.certmgr-standin/uMy" under home_.
            const QString folder = QString(storeFolder)
                                       .replace("<standins>", standIns_.Folder())
                                       .replace("<home>", home_.path());
            QCOMPARE(landed, QStringList{folder + "/" + Fingerprint(File(file)) + ".cer"});
        }
    }

    // A personal store belongs to the desktop user: certmgr runs as that user.
    void personalStoreOfTheStartingUser() {
        if (!TestSupport::IsRoot())
            QSKIP("creates an account: needs root");
        QVERIFY(userReady_);
        Core::GlobalHolder::StartedUser() = kUser;
        const std::unique_ptr<Crypto::Cert> cert = Read(File("root.pem"));
        const LogCapture log;
        QCOMPARE(Crypto::Manager().AddCertToStore(*cert, StoreType::UserPersonal),
                 Status::Success);
        QCOMPARE(log.Count("ERROR"), 0);
        // This is the home useradd -m made, not the HOME set in initTestCase. init does not clear
        // it; it goes away with the account.
        const QString folder = QString("/home/%1/.certmgr-standin/uMy").arg(kUser);
        const QString installed = folder + "/" + Fingerprint(File("root.pem")) + ".cer";
        QVERIFY(QFileInfo::exists(installed));
        // The owner proves that certmgr really ran as the account, and the empty store under home_
        // below proves that the test's own HOME was not used.
        QCOMPARE(QFileInfo(installed).owner(), QString(kUser));
        QVERIFY(Installed(home_.filePath(".certmgr-standin/uMy")).isEmpty());
    }

    // Downloaded from the HTTPS fixture, read and installed into the machine
    // root store, as the root certificates of a configuration are.
    void addCertFromUrl_data() {
        QTest::addColumn<QString>("path");       // on the server
        QTest::addColumn<Status>("expected");
        // An empty value means the download itself fails, so the test expects no store to be
        // opened. For junk.cer the download works and the file is kept; only the install fails.
        QTest::addColumn<QString>("stored");     // file name in the download folder, "" none
        QTest::addColumn<QString>("errorLine");  // "" for none
        QTest::newRow("PEM") << "/files/root.pem" << Status::Success << "root.pem" << "";
        QTest::newRow("DER") << "/files/root.der" << Status::Success << "root.der" << "";
        QTest::newRow("not a certificate: not added")
            << "/files/junk.cer" << Status::UnknownError << "junk.cer"
            << "ERROR SystemManager::AddCert: certmgr -inst -store mRoot -file ";
        QTest::newRow("not found") << "/files/none.pem" << Status::DownloadError << "" << "";
        QTest::newRow("address ends in a slash: whole address as name")
            << "/files/" << Status::DownloadError << "" << "";
    }
    void addCertFromUrl() {
        QFETCH(QString, path);
        QFETCH(Status, expected);
        QFETCH(QString, stored);
        QFETCH(QString, errorLine);
        const LogCapture log;
        // This overload takes an address and does download, read and install in one call,
        // returning the status of the step that failed.
        QCOMPARE(Crypto::Manager().AddCertToStore((server_.BaseUrl() + path).toStdString(),
                                                  StoreType::MachineRoot),
                 expected);
        const QStringList landed = Installed(standIns_.Path("stores/mRoot"));
        // A failed download has to stop before the store is touched, so neither an "opening" trace
        // nor an installed file may exist.
        if (stored.isEmpty()) {
            QVERIFY(!log.Dump().contains("AddCertToStore: opening"));
            QCOMPARE(landed, QStringList());
            return;
        }
        const QString file = "\"" + downloads_.filePath(stored) + "\"";
        QVERIFY2(log.Has("TRACE AddCertToStore: opening " + file), qPrintable(log.Dump()));
        QVERIFY(log.Has("TRACE AddCertToStore: opening " + file + ": success"));
        QVERIFY(log.Has("TRACE AddCertToStore: opening cert store \"MachineRoot\": success"));
        QVERIFY(log.Has("TRACE AddCertToStore: adding \"" + stored + "\": " +
                        (expected == Status::Success ? "success" : "failed")));
        if (expected == Status::Success) {
            QCOMPARE(log.Count("ERROR"), 0);
            // Installed files are named by thumbprint, so root.pem and root.der lead to the same
            // file name.
            QCOMPARE(landed, QStringList{standIns_.Path("stores/mRoot/") +
                                         Fingerprint(File(stored)) + ".cer"});
        } else {
            QVERIFY2(log.HasStart("ERROR", errorLine.section(' ', 1)), qPrintable(log.Dump()));
            QCOMPARE(landed, QStringList());
        }
    }

private:
    QString File(const QString& name) const { return files_.filePath(name); }

    // Makes a self-signed certificate, so issuer and subject are the same, and writes name.pem and
    // name.key. The key has no passphrase, or openssl would stop to ask for one. Returns false if
    // openssl fails.
    bool MakeCert(const QString& name, const QString& subject, const QString& serial) {
        return TestSupport::Run("openssl",
                                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                 File(name + ".key"), "-out", File(name + ".pem"), "-days", "30",
                                 "-subj", subject, "-set_serial", serial})
            .ok;
    }

    // Joins the parts byte for byte in the order given, and writes nothing if one of them can't be
    // opened.
    bool Concatenate(const QStringList& parts, const QString& name) {
        QByteArray all;
        for (const QString& part : parts) {
            QFile file(File(part));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            all += file.readAll();
        }
        return TestSupport::WriteFile(File(name), all);
    }

    // Returns full paths in QDir's default order, by name. A folder that does not exist gives an
    // empty list, so callers need not check whether a store was ever created.
    static QStringList Installed(const QString& folder) {
        QStringList found;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            found << folder + "/" + name;
        return found;
    }

    QTemporaryDir dataDir_;
    QTemporaryDir files_;
    QTemporaryDir home_;
    QTemporaryDir downloads_;
    TestSupport::ScopedLimits limits_;
    TestSupport::StandIns standIns_;
    KavrelTest::HttpsFixture server_;
    bool userReady_ = false;
};

// Runs on QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCert)
#include "test_cert.moc"
