#include <QSslCertificate>
#include <QtTest>

#include "core/configuration.h"
#include "engine/kit_engine.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "fixtures/https_fixture.h"
#include "platform/linux/tools.h"
#include "support/platform_support.h"
#include "support/scripted_package.h"
#include "support/log_reader.h"
#include "support/scoped_limits.h"

using Kavrel::Core::Configuration;
using Kavrel::Core::GlobalHolder;
using Kavrel::Core::Logger;
using Status = Kavrel::Core::Status;

using Reports = QList<QPair<int, int>>;  // (status, percent)
// Lets the test tables hold this type in addColumn and QFETCH. The alias is needed because the
// macro would split QPair<int, int> at its comma, and the macro has to stand at global scope,
// outside the namespace below.
Q_DECLARE_METATYPE(Reports)
Q_DECLARE_METATYPE(Kavrel::Engine::Mode)

namespace {

using Kavrel::Engine::KitEngine;
using Kavrel::Engine::Mode;
using Kit = Kavrel::Core::InstallKitType;

// The engine's row states as the window would get them.
class Rows final : public Kavrel::Engine::Observer {
public:
    void RowStatus(const std::string& name, Status status, int percent) override {
        // One call appends to both lists, so the same index in names and reports describes the
        // same call. The status is kept as an int so that a whole report list can be compared with
        // a table column.
        names << QString::fromStdString(name);
        reports << qMakePair(int(status), percent);
    }
    QStringList names;
    Reports reports;
};

// A document holding packages for the crypto provider's kit.
std::shared_ptr<Configuration> Holding(const Kavrel::Core::Packages& packages) {
    auto cfg = std::make_shared<Configuration>();
    // The same list goes in as the kit's packages and as all packages. No certificate addresses
    // are set here; tests that need them add them to the returned object before building the
    // engine.
    cfg->SetCryptoProPackages(packages);
    cfg->SetAllPackages(packages);
    return cfg;
}

// The engine's first steps: the repair, then the first package.
const Kavrel::Engine::PackageOutcome& FirstPackage(KitEngine& engine, Rows& rows) {
    // The list must hold at least one package, as front() on an empty one is undefined. The result
    // is a reference, not a copy, so callers keep the engine alive while they read it.
    engine.Next(rows);
    engine.Next(rows);
    return engine.Packages().front();
}

QString LastLine() {
    // With no lines yet this gives an empty string, so a caller's endsWith check fails as a normal
    // test failure where last() on an empty list would be undefined.
    const QStringList lines = TestSupport::LogLines();
    return lines.isEmpty() ? QString() : lines.last();
}

}  // namespace

class TestOperations : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before the other slots. A failure here stops the whole run, which is right
    // because most checks below read the log.
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dir_));
    }

    // What the engine's check step reports of one package, and logs.
    void check_data() {
        // Statuses travel through the table as ints and are cast back when the package is built.
        // The column names and types must match the QFETCH lines exactly, or the test aborts at
        // run time.
        QTest::addColumn<int>("installed");
        QTest::addColumn<int>("reported");
        QTest::addColumn<bool>("result");
        QTest::newRow("present") << int(Status::Ok) << int(Status::Found) << true;
        QTest::newRow("absent") << int(Status::NotFound) << int(Status::NotFound) << false;
        QTest::newRow("any other result is absent") << int(Status::InstallFailed)
                                                    << int(Status::NotFound) << false;
    }
    void check() {
        QFETCH(int, installed);
        QFETCH(int, reported);
        QFETCH(bool, result);
        auto package = std::make_shared<ScriptedPackage>("Пакет", Status(installed));
        Rows rows;
        KitEngine engine(Holding({package}), Kit::CryptoPro, Mode::Check, machine_);
        const auto& outcome = FirstPackage(engine, rows);
        // True already after two steps, since the document holds a single package.
        QVERIFY(engine.PackagesDone());
        QCOMPARE(outcome.present, result);
        // Exactly one report with percent 0: a package that answers Ok is shown as Found, not Ok.
        // The extra parentheses keep the macro from splitting the braces at the comma.
        QCOMPARE(rows.reports, (Reports{{reported, 0}}));
        QCOMPARE(rows.names, QStringList{"Пакет"});
        QVERIFY(LastLine().endsWith(result ? "CheckingPackage: successful"
                                             : "CheckingPackage: unsuccessful"));
    }

    // The engine's configuration step of one package: the row states, whether
    // the kit goes on, and a present package never installed again.
    void configure_data() {
        QTest::addColumn<int>("installed");
        QTest::addColumn<int>("installResult");
        QTest::addColumn<int>("configureResult");
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<Reports>("expected");
        QTest::addColumn<bool>("result");
        // Short names so that a row reads as a sequence, for example {dl, 50}, {dl, 100}, {ok, 0}:
        // two progress reports, then the final state with percent 0.
        const int ok = int(Status::Ok), nf = int(Status::NotFound), dl = int(Status::Downloading),
                  cf = int(Status::ConfigureFailed), found = int(Status::Found),
                  df = int(Status::DownloadFailed), inf = int(Status::InstallFailed);
        QTest::newRow("present, configured") << ok << ok << ok << true << Reports{{found, 0}} << true;
        // Found is not reported first: a present package gets one report, after its configuration,
        // and here it is the failure. Being optional does not help it, unlike the absent optional
        // package further down, whose failed configuration lets the kit go on.
        QTest::newRow("present, configure fails, optional too")
            << ok << ok << cf << false << Reports{{cf, 0}} << false;
        QTest::newRow("absent, install fails, mandatory")
            << nf << inf << ok << true << Reports{{dl, 50}, {dl, 100}, {inf, 0}} << false;
        // The configure result is Ok, yet no report follows the failed download: configuration is
        // not reached. The kit goes on because the package is optional.
        QTest::newRow("absent, download fails, optional")
            << nf << df << ok << false << Reports{{dl, 50}, {dl, 100}, {df, 0}} << true;
        // Installation and configuration report separately here, so Ok is followed by
        // ConfigureFailed. The mandatory flag alone decides the verdict: the next row has the same
        // reports and the opposite result.
        QTest::newRow("absent, installed, configure fails, mandatory")
            << nf << ok << cf << true << Reports{{dl, 50}, {dl, 100}, {ok, 0}, {cf, 0}} << false;
        QTest::newRow("absent, installed, configure fails, optional")
            << nf << ok << cf << false << Reports{{dl, 50}, {dl, 100}, {ok, 0}, {cf, 0}} << true;
        QTest::newRow("absent, installed, configured")
            << nf << ok << ok << true << Reports{{dl, 50}, {dl, 100}, {ok, 0}} << true;
        // The install result is passed on to the row as it stands, so the last report is Found
        // where the row above has Ok.
        QTest::newRow("install reporting Found counts as installed")
            << nf << found << ok << true << Reports{{dl, 50}, {dl, 100}, {found, 0}} << true;
    }
    void configure() {
        QFETCH(int, installed);
        QFETCH(int, installResult);
        QFETCH(int, configureResult);
        QFETCH(bool, mandatory);
        QFETCH(Reports, expected);
        QFETCH(bool, result);
        // The last argument is the progress the package gives while installing; 50 and 100 become
        // the two Downloading reports. A present package never gets that far, so its rows expect
        // none of them.
        auto package = std::make_shared<ScriptedPackage>(
            "P", Status(installed), Status(installResult), Status(configureResult), mandatory,
            std::vector<int>{50, 100});
        Rows rows;
        KitEngine engine(Holding({package}), Kit::CryptoPro, Mode::Apply, machine_);
        const auto& outcome = FirstPackage(engine, rows);
        QCOMPARE(rows.reports, expected);
        // failsKit is the opposite of the result column. An optional package can fail and still
        // leave it false.
        QCOMPARE(!outcome.failsKit, result);
        QVERIFY(LastLine().endsWith(result ? "InstallingAndConfiguringPackages: successful"
                                             : "InstallingAndConfiguringPackages: unsuccessful"));
        // A present package is never installed again.
        QCOMPARE(package->installs, installed == int(Status::Ok) ? 0 : 1);
        // Why it failed is the step's own result.
        if (outcome.action == Kavrel::Engine::Action::Failed)
            QVERIFY2(outcome.en.find("scripted") != std::string::npos, outcome.en.c_str());
    }

    // An observer that hears nothing (the base one) takes nothing from the
    // step: the package is installed and configured all the same.
    void quietObserver() {
        auto package = std::make_shared<ScriptedPackage>("P", Status::NotFound, Status::Ok,
                                                         Status::Ok, true, std::vector<int>{50, 100});
        Kavrel::Engine::Observer quiet;
        KitEngine engine(Holding({package}), Kit::CryptoPro, Mode::Apply, machine_);
        // Run goes through all the steps by itself, including the certificate step with nothing to
        // install, and returns the verdict.
        QVERIFY(!engine.Run(quiet).failed);
        QCOMPARE(package->installs, 1);
        QCOMPARE(package->configures, 1);
    }

    // The plan: the repair, each package in order, the certificates last;
    // the verdict is there once the last step has run, and not before.
    void stepsInOrder() {
        auto a = std::make_shared<ScriptedPackage>("a", Status::Ok);
        auto b = std::make_shared<ScriptedPackage>("b", Status::NotFound);
        Rows rows;
        KitEngine engine(Holding({a, b}), Kit::CryptoPro, Mode::Apply, machine_);
        // One repair, two packages and one certificate step make 4. The certificate step is
        // counted although the document lists no certificates.
        QCOMPARE(engine.StepCount(), std::size_t(4));
        using Step = KitEngine::Step;
        QStringList done;
        while (!engine.Done()) {
            // Checked before each step, so also just before the last one, when both packages are
            // already finished.
            QVERIFY(engine.GetVerdict().en.empty());
            const KitEngine::Stepped stepped = engine.Next(rows);
            // Written as step:package, so the second package gives the Package value followed by
            // ":1". Steps that concern no package carry index 0.
            done << QString("%1:%2").arg(int(stepped.step)).arg(stepped.package);
        }
        QCOMPARE(done, (QStringList{QString("%1:0").arg(int(Step::Repair)),
                                    QString("%1:0").arg(int(Step::Package)),
                                    QString("%1:1").arg(int(Step::Package)),
                                    QString("%1:0").arg(int(Step::Certificates))}));
        // One report per package: "a" is present, and "b" is scripted without progress values. The
        // repair and certificate steps add no rows.
        QCOMPARE(rows.names, (QStringList{"a", "b"}));
        QVERIFY(!engine.GetVerdict().failed);
        QVERIFY(engine.CertificatesInPlace());
        // Calling Next after the end is allowed; it returns None, and the install count below
        // shows that it repeats nothing.
        QCOMPARE(int(engine.Next(rows).step), int(Step::None));
        QCOMPARE(b->installs, 1);
    }

    // An empty list counts as in place, so a document without certificates does not fail the kit.
    void noRootCertsSucceeds() {
        Rows rows;
        KitEngine engine(Holding({}), Kit::CryptoPro, Mode::Apply, machine_);
        QCOMPARE(engine.CertificateCount(), std::size_t(0));
        engine.Run(rows);
        QVERIFY(engine.CertificatesInPlace());
    }

    // A first certificate that cannot be added does not keep the second
    // from being added; the result still reports the failure.
    void rootCertsWithFailingFirst() {
        KavrelTest::HttpsFixture server;
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        server.TrustCa();
        TestSupport::StandIns standIns;
        TestSupport::ScopedLimits limits;
        QVERIFY(standIns.Prepare());
        using Kavrel::Platform::Tools;
        limits.Redirect(Tools::kCertmgr_, standIns.Path("certmgr"));
        QTemporaryDir downloads;
        // This setting is global, while the temporary directory is deleted when the test ends.
        // Each test that fetches certificates therefore has to set its own.
        GlobalHolder::DownloadDir() = downloads.path().toStdString();

        // Files written to RootDir() are fetched under /files/. This one downloads without
        // trouble, so the failure comes from its content and not from the network.
        QFile bad(server.RootDir() + "/broken.cer");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("this is no certificate\n");
        bad.close();
        // Makes a self-signed certificate with a fresh key, valid for two days. The key goes into
        // the download directory, outside the served one.
        QVERIFY(TestSupport::Run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                             downloads.filePath("k.pem"), "-out",
                                             server.RootDir() + "/good.cer", "-days", "2", "-subj",
                                             "/CN=Good Root"}).ok);

        auto cfg = Holding({});
        // The order matters: with the broken file first, a stored second certificate proves that
        // the engine went on after the failure.
        cfg->SetRootCertsUrls({(server.BaseUrl() + "/files/broken.cer").toStdString(),
                               (server.BaseUrl() + "/files/good.cer").toStdString()});
        Rows rows;
        KitEngine engine(cfg, Kit::CryptoPro, Mode::Apply, machine_);
        QVERIFY(engine.Run(rows).failed);
        QVERIFY(!engine.CertificatesInPlace());
        // The certificate step is the last of the plan, so its summary is the last line of the
        // log.
        QVERIFY(LastLine().endsWith("InstallRootCerts: unsuccessful"));
        // The broken one says why, from its own result.
        const auto& broken = engine.Certificates().front();
        QCOMPARE(int(broken.action), int(Kavrel::Engine::Action::Failed));
        QVERIFY2(!broken.details.empty(), broken.en.c_str());
        // One file for two addresses: only the good certificate was added.
        const QStringList stored = QDir(standIns.Path("stores/mRoot")).entryList(QDir::Files);
        QCOMPARE(stored.size(), 1);
    }

    // A second installation finds the certificate in the machine root store
    // by thumbprint and adds nothing; a dry run adds nothing either.
    void rootCertsAlreadyInStore() {
        KavrelTest::HttpsFixture server;
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        server.TrustCa();
        TestSupport::StandIns standIns;
        TestSupport::ScopedLimits limits;
        QVERIFY(standIns.Prepare());
        using Kavrel::Platform::Tools;
        limits.Redirect(Tools::kCertmgr_, standIns.Path("certmgr"));
        QTemporaryDir downloads;
        GlobalHolder::DownloadDir() = downloads.path().toStdString();
        const QString pem = server.RootDir() + "/good.cer";
        QVERIFY(TestSupport::Run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                             downloads.filePath("k.pem"), "-out", pem, "-days",
                                             "2", "-subj", "/CN=Good Root"}).ok);
        // The expected thumbprint is worked out here independently of the engine: SHA-1 over the
        // certificate's DER form, in lower-case hex. fromPath gives an empty list when nothing can
        // be read, hence the size check before first().
        const QList<QSslCertificate> parsed = QSslCertificate::fromPath(pem);
        QCOMPARE(parsed.size(), 1);
        const std::string thumbprint =
            parsed.first().digest(QCryptographicHash::Sha1).toHex().toStdString();
        const std::string url = (server.BaseUrl() + "/files/good.cer").toStdString();
        auto cfg = Holding({});
        cfg->SetRootCertsUrls({url});
        const QDir store(standIns.Path("stores/mRoot"));
        // Builds a new engine on each call, so the second run can learn of the certificate only
        // from the store and not from the first run's outcomes.
        const auto install = [&] {
            Rows rows;
            KitEngine engine(cfg, Kit::CryptoPro, Mode::Apply, machine_);
            engine.Run(rows);
            return engine.CertificatesInPlace();
        };

        // An empty store is an optional that has a value with no entries in it, which is different
        // from having no value at all.
        const std::optional<Kavrel::Core::RootStore> empty = Kavrel::Core::MachineRootCerts();
        QVERIFY(empty && empty->empty());
        // The last argument asks for a dry run. The result still says Install and carries the
        // thumbprint, subject and end date, so a caller can show what would be added while the
        // store stays empty.
        const Kavrel::Core::RootCertResult dry = cfg->InstallRootCert(url, &*empty, true);
        QCOMPARE(int(dry.action), int(Kavrel::Core::RootCertResult::Action::Install));
        QCOMPARE(dry.thumbprint, thumbprint);
        QCOMPARE(dry.subject, std::string("CN=Good Root"));
        QVERIFY(!dry.validTo.empty());
        QVERIFY(store.entryList(QDir::Files).isEmpty());

        QVERIFY(install());
        QCOMPARE(store.entryList(QDir::Files).size(), 1);
        // Drops the calls of the first installation. What remains must be the single listing
        // below; an -inst call from the second run would make the comparison fail.
        standIns.ClearRecord("certmgr.calls");
        QVERIFY(install());
        QCOMPARE(standIns.Record("certmgr.calls"), QStringList{"-list -store mRoot"});
        // The key is new on each run, so the thumbprint appears in no other test's log lines. One
        // match over both installations means the first one did not log a skip.
        const QString skipped = QString::fromStdString(
            "[INFO] InstallRootCerts: \"good.cer\" already in the machine root store (thumbprint " +
            thumbprint + "), not installed again");
        QVERIFY2(TestSupport::LogLines().filter(skipped).size() == 1, qPrintable(skipped));
        QVERIFY(LastLine().endsWith("InstallRootCerts: successful"));
        const std::optional<Kavrel::Core::RootStore> present = Kavrel::Core::MachineRootCerts();
        QVERIFY(present && present->count(thumbprint) == 1);
        // Not a dry run this time, yet the action is None because the given store already holds
        // the thumbprint.
        QCOMPARE(int(cfg->InstallRootCert(url, &*present, false).action),
                 int(Kavrel::Core::RootCertResult::Action::None));
    }

    // The document's intermediates into the provider's intermediate store
    // (mCA), as the roots go into mRoot: thumbprint first, then the pin;
    // only apply adds.
    void intermediateCertificates_data() {
        // The action column holds the word ActionWord returns, and storeAfter counts the files in
        // mCA after the run, including one the test put there itself.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("pin");  // "", "right" or "wrong"
        QTest::addColumn<bool>("stored");  // in mCA before the run
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("storeAfter");
        QTest::addColumn<bool>("failed");
        QTest::newRow("absent: added") << Mode::Apply << "" << false << "add" << 1 << false;
        // The single file afterwards is the one stored before the run.
        QTest::newRow("present: not added again") << Mode::Apply << "" << true << "none" << 1 << false;
        QTest::newRow("pinned, the file matches: added")
            << Mode::Apply << "right" << false << "add" << 1 << false;
        QTest::newRow("pinned, the file differs: refused, nothing added")
            << Mode::Apply << "wrong" << false << "failed" << 0 << true;
        // The action says what apply would do, so it is "add" here and in check mode while the
        // store stays empty. A missing certificate is not a failure in either mode.
        QTest::newRow("dry run: nothing added") << Mode::DryRun << "" << false << "add" << 0 << false;
        QTest::newRow("check: nothing added") << Mode::Check << "" << false << "add" << 0 << false;
    }
    void intermediateCertificates() {
        QFETCH(Mode, mode);
        QFETCH(QString, pin);
        QFETCH(bool, stored);
        KavrelTest::HttpsFixture server;
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        server.TrustCa();
        TestSupport::StandIns standIns;
        TestSupport::ScopedLimits limits;
        QVERIFY(standIns.Prepare());
        limits.Redirect(Kavrel::Platform::Tools::kCertmgr_, standIns.Path("certmgr"));
        QTemporaryDir downloads;
        GlobalHolder::DownloadDir() = downloads.path().toStdString();
        const QString pem = server.RootDir() + "/issuing.cer";
        QVERIFY(TestSupport::Run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                             downloads.filePath("k.pem"), "-out", pem, "-days",
                                             "2", "-subj", "/CN=Issuing CA"}).ok);
        const QList<QSslCertificate> parsed = QSslCertificate::fromPath(pem);
        QCOMPARE(parsed.size(), 1);
        const std::string thumbprint =
            parsed.first().digest(QCryptographicHash::Sha1).toHex().toStdString();
        // The pin is SHA-256 over the file's bytes exactly as served, here PEM text. The
        // thumbprint above is SHA-1 over the decoded certificate, so the two cannot stand in for
        // each other.
        QFile file(pem);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::string digest =
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
        const std::string url = (server.BaseUrl() + "/files/issuing.cer").toStdString();
        auto cfg = Holding({});
        cfg->SetIntermediateCertsUrls({url});
        // No pin is set for the empty value, which leaves the address unpinned. The wrong pin has
        // the 64 hex digits of a SHA-256 value, so it is refused for not matching and not for its
        // length.
        if (!pin.isEmpty())
            cfg->SetIntermediateCertPins({{url, pin == "right" ? digest : std::string(64, '0')}});
        if (stored)
            QVERIFY(TestSupport::Run(standIns.Path("certmgr"),
                                     {"-inst", "-store", "mCA", "-file", pem}).ok);
        standIns.ClearRecord("certmgr.calls");

        Rows rows;
        KitEngine engine(cfg, Kit::CryptoPro, mode, machine_,
                         Kavrel::Engine::Part::IntermediateCertificates);
        const Kavrel::Engine::Verdict verdict = engine.Run(rows);
        // One address gives one outcome in every mode, also when it is refused, so front() below
        // is valid.
        QCOMPARE(engine.Intermediates().size(), std::size_t(1));
        const auto& outcome = engine.Intermediates().front();
        // QTEST compares with the named column directly, which is why action, failed and
        // storeAfter are not fetched above. The types must match the column's, hence the
        // conversions to QString and int.
        QTEST(QString(Kavrel::Engine::ActionWord(outcome.action)), "action");
        QTEST(verdict.failed, "failed");
        const QDir intermediates(standIns.Path("stores/mCA"));
        QTEST(int(intermediates.entryList(QDir::Files).size()), "storeAfter");
        // The intermediate store only: nothing reaches the roots'.
        QVERIFY(QDir(standIns.Path("stores/mRoot")).entryList(QDir::Files).isEmpty());
        // Listed once, before anything is fetched; installed only by apply.
        const QStringList calls = standIns.Record("certmgr.calls");
        // value(0) gives an empty string when nothing was called, so the comparison fails cleanly.
        QCOMPARE(calls.value(0), QString("-list -store mCA"));
        // Both -list and -inst lines contain "-store". Apply with Add gives 1 + 1 = 2 calls; a dry
        // run with Add, a certificate already present, or a refused one gives 1 + 0 = 1.
        QCOMPARE(calls.filter("-store").size(), 1 + int(engine.GetMode() == Mode::Apply &&
                                                        outcome.action == Kavrel::Engine::Action::Add));
        if (calls.filter("-inst").size() == 1) {
            QVERIFY2(calls.filter("-inst").first().startsWith("-inst -store mCA -file "),
                     qPrintable(calls.join(" | ")));
            QCOMPARE(intermediates.entryList(QDir::Files),
                     QStringList{QString::fromStdString(thumbprint) + ".cer"});
        }
        // find returning 0 means the message starts with this text, address included, so a reader
        // can tell which entry failed.
        if (outcome.action == Kavrel::Engine::Action::Failed) {
            QVERIFY2(outcome.en.find("intermediate certificate " + url + " failed") == 0,
                     outcome.en.c_str());
            QVERIFY2(!outcome.details.empty(), outcome.en.c_str());
        } else {
            // The thumbprint is filled in for every outcome that did not fail, whether or not the
            // certificate was added.
            QCOMPARE(outcome.result.thumbprint, thumbprint);
        }
        if (stored)
            QVERIFY(TestSupport::LogLines()
                        .filter(QString::fromStdString(
                            "InstallIntermediateCerts: \"issuing.cer\" already in the machine "
                            "intermediate store (thumbprint " + thumbprint + ")"))
                        .size() == 1);
    }

private:
    // Holds the log files. As a member it lasts as long as the test object, so the directory
    // outlives every test and is removed at the end.
    QTemporaryDir dir_;
    // A reference to a shared object that this class does not own; every engine in these tests is
    // given the same one.
    Kavrel::Engine::Machine& machine_ = Kavrel::Engine::SystemMachine();
};

// Provides main with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file, and it must come after the
// class.
QTEST_GUILESS_MAIN(TestOperations)
#include "test_operations.moc"
