#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/global_holder.h"
#include "core/logger.h"
#include "fixtures/https_fixture.h"
#include "privilege/document_signature.h"
#include "qdependent/core_connector.h"
#include "support/log_reader.h"
#include "support/test_paths.h"

using namespace Kavrel;

namespace {

const QString kDocument = R"({"installationPackages": [], "machineRootCertsToAdd": []})";

// The publishing pipeline's own command.
QByteArray Sign(const QStringList& arguments, bool* ok = nullptr) {
    QProcess p;
    p.start(QString::fromUtf8(TestSupport::Paths::kSourceDir) + "/tools/sign-config.sh", arguments);
    const bool done = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
                      p.exitCode() == 0;
    if (ok)
        *ok = done;
    return p.readAllStandardOutput().trimmed();
}

bool Write(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestDocumentSignature : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dir_));
        bool ok = false;
        Sign({"--new-key", Key()}, &ok);
        QVERIFY(ok);
        Sign({"--new-key", OtherKey()}, &ok);
        QVERIFY(ok);
        publicKey_ = Sign({"--public-key", Key()}, &ok);
        QVERIFY(ok);
        QCOMPARE(publicKey_.size(), 44);
    }

    void verify_data() {
        QTest::addColumn<QString>("signature");  // how the signature file is made
        QTest::addColumn<QString>("key");        // "right", "other" or a literal key
        QTest::addColumn<QString>("reason");     // "" when accepted
        QTest::newRow("signed") << "base64" << "right" << "";
        QTest::newRow("raw signature bytes") << "raw" << "right" << "";
        QTest::newRow("another key's signature")
            << "other" << "right" << "the signature does not match the document";
        QTest::newRow("document changed after signing")
            << "tampered" << "right" << "the signature does not match the document";
        QTest::newRow("no signature file") << "missing" << "right" << "cannot read ";
        QTest::newRow("signature cut short") << "short" << "right" << " holds no Ed25519 signature";
        QTest::newRow("garbage") << "garbage" << "right" << " holds no Ed25519 signature";
        QTest::newRow("built-in key broken") << "base64" << "AAAA"
                                             << "the built-in public key is not";
    }
    void verify() {
        QFETCH(QString, signature);
        QFETCH(QString, key);
        QFETCH(QString, reason);
        QTemporaryDir work;
        const QString document = work.filePath("config.json");
        QVERIFY(Write(document, kDocument.toUtf8()));
        const QString sig = document + ".sig";
        bool ok = true;
        if (signature == "base64" || signature == "raw" || signature == "tampered" ||
            signature == "short")
            Sign({Key(), document}, &ok);
        else if (signature == "other")
            Sign({OtherKey(), document}, &ok);
        else if (signature == "garbage")
            ok = Write(sig, "not a signature at all\n");
        QVERIFY(ok);
        if (signature == "raw")
            QVERIFY(Write(sig, QByteArray::fromBase64(Read(sig))));
        if (signature == "tampered")
            QVERIFY(Write(document, kDocument.toUtf8() + " "));
        if (signature == "short")
            QVERIFY(Write(sig, Read(sig).left(40)));
        const QByteArray publicKey = key == "right" ? publicKey_ : key.toLatin1();
        std::string why;
        const bool accepted = Privilege::VerifyDocument(document.toStdString(), sig.toStdString(),
                                                        publicKey.toStdString(), &why);
        QCOMPARE(accepted, reason.isEmpty());
        if (!accepted)
            QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
    }

    // Through the download the window and the fleet commands share: with a
    // key, a document counts only with its signature; without, as before.
    void download_data() {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("signature");  // "right", "other", "none"
        QTest::addColumn<bool>("fetched");
        QTest::newRow("signed document") << true << "right" << true;
        QTest::newRow("wrong signature") << true << "other" << false;
        QTest::newRow("signature missing") << true << "none" << false;
        QTest::newRow("no key: unsigned document") << false << "none" << true;
    }
    void download() {
        QFETCH(bool, withKey);
        QFETCH(QString, signature);
        QFETCH(bool, fetched);
        if (!server_) {
            server_ = std::make_unique<KavrelTest::HttpsFixture>();
            QString error;
            QVERIFY2(server_->Start(&error), qPrintable(error));
            server_->TrustCa();
        }
        QTemporaryDir downloads;
        Core::GlobalHolder::DownloadDir() = downloads.path().toStdString();
        const QString served = server_->RootDir() + "/signed.json";
        QVERIFY(Write(served, kDocument.toUtf8()));
        QFile::remove(served + ".sig");
        bool ok = true;
        if (signature != "none")
            Sign({signature == "right" ? Key() : OtherKey(), served}, &ok);
        QVERIFY(ok);
        const int before = TestSupport::LogLines().size();
        const QDependent::CfgDownload result = QDependent::DownloadCfgDocument(
            (server_->BaseUrl() + "/files/signed.json").toStdString(),
            withKey ? publicKey_.toStdString() : std::string());
        QCOMPARE(result.fetched, fetched);
        QCOMPARE(bool(result.configuration), fetched);
        const QStringList refused =
            TestSupport::LogLines().mid(before).filter("[ERROR] CheckCfgSignature: failed: document refused: ");
        QCOMPARE(refused.size(), fetched ? 0 : 1);
    }

private:
    QString Key() const { return dir_.filePath("maker.pem"); }
    QString OtherKey() const { return dir_.filePath("other.pem"); }

    QTemporaryDir dir_;
    QByteArray publicKey_;
    std::unique_ptr<KavrelTest::HttpsFixture> server_;
};

QTEST_GUILESS_MAIN(TestDocumentSignature)
#include "test_document_signature.moc"
