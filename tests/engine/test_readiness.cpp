#include <sys/stat.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QPoint>
#include <QtTest>

#include "core/global_holder.h"
#include "fixtures/https_fixture.h"
#include "readiness/browsers.h"
#include "readiness/checks.h"
#include "readiness/licence.h"
#include "readiness/probe.h"
#include "readiness/readiness.h"
#include "readiness/user_certificates.h"
#include "support/readiness_support.h"
#include "support/scoped_limits.h"
#include "support/token_certificates.h"

using namespace Kavrel;
using namespace ReadinessSupport;
using Readiness::CheckResult;
using Readiness::CheckStatus;
using Readiness::Fix;
using Kit = Core::InstallKitType;
using TestSupport::LogCapture;

// These types are columns of the data tables, so Qt's meta-type system has to know them before
// addColumn and QFETCH use them. The macro must stand outside any namespace, which is why it comes
// before the anonymous one.
Q_DECLARE_METATYPE(Readiness::CheckStatus)
Q_DECLARE_METATYPE(Readiness::Licence::State)
Q_DECLARE_METATYPE(Core::InstallKitType)

namespace {

// Joins the Russian and the English reason, so a data row can look for a fragment in either
// language. The separator keeps a fragment from matching across the end of one text and the start
// of the other.
QString Reason(const CheckResult& result) {
    return QString::fromStdString(result.reasonRu) + " | " + QString::fromStdString(result.reasonEn);
}

// Evaluates the result once: it may be a run of the check.
#define EXPECT_STATUS(expression, expected)                                                 \
    do {                                                                                    \
        const CheckResult checked_ = (expression);                                          \
        QVERIFY2(checked_.status == (expected),                                             \
                 qPrintable(QString("%1 is %2: %3")                                         \
                                .arg(QString::fromStdString(checked_.id),                  \
                                     Readiness::StatusWord(checked_.status),                \
                                     Reason(checked_))));                                   \
    } while (false)

}  // namespace

class TestReadiness : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests; a failed check here makes Qt Test skip them all, which is better
    // than many misleading failures later. Nothing here may touch root_, which is null until the
    // first init.
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dataDir_));
        QVERIFY(standIns_.Prepare());
        QVERIFY(downloads_.isValid());
        // DownloadDir() hands out a reference to a process-wide setting, so one assignment serves
        // every test. The validity check comes first because a temporary directory that could not
        // be created has an empty path.
        Core::GlobalHolder::DownloadDir() = downloads_.path().toStdString();
        // The probe tests start this program as a separate process. Checking it here puts the path
        // of a missing build product in the message, instead of leaving each token test to fail
        // for a less obvious reason.
        QVERIFY2(QFileInfo(ProbeProgram()).isExecutable(), qPrintable(ProbeProgram()));
        // No smart-card service answers this test: the checks that ask PC/SC
        // go to a socket nobody listens on (the real service is a system test).
        qputenv("PCSCLITE_CSOCK_NAME", QFile::encodeName(dataDir_.filePath("no-pcscd.comm")));
        // SoftHSM gets a directory of its own, apart from dataDir_, since PrepareToken deletes and
        // recreates the tokens directory inside it between tests.
        QVERIFY(softhsm_.isValid());
        // The configuration sends SoftHSM to a token directory under the temporary path, so tokens
        // already present on the machine neither appear in the tests nor get changed by them.
        QVERIFY(TestSupport::WriteFile(softhsm_.filePath("softhsm2.conf"),
                                       ("directories.tokendir = " + softhsm_.path() +
                                        "/tokens\nobjectstore.backend = file\n")
                                           .toUtf8()));
        // SoftHSM does not create its token directory itself; it has to exist before a token is
        // made there.
        QDir(softhsm_.path()).mkpath("tokens");
        // Set in this process's environment, so the library loaded here and the child processes
        // started later both see it, unless a child drops it; TokenContext deals with that case.
        qputenv("SOFTHSM2_CONF", QFile::encodeName(softhsm_.filePath("softhsm2.conf")));
    }
    void init() {
        using Platform::Tools;
        // A test may redirect a tool again in its body, for example to a path that does not exist.
        // That lasts for one row only, since cleanup resets the limits and the next init points
        // the tools back here.
        limits_.Redirect(Tools::kCpconfig_, standIns_.Path("cpconfig"));
        limits_.Redirect(Tools::kCertmgr_, standIns_.Path("certmgr"));
        limits_.Redirect(Tools::kSystemctl_, standIns_.Path("systemctl"));
        limits_.Redirect(Tools::kSnap_, standIns_.Path("snap"));
        for (const char* record : {"cpconfig.calls", "cpconfig.license", "cpconfig.trustedsites",
                                   "systemctl.calls", "systemctl.state", "systemctl.fail",
                                   "snap.calls", "snap.connections", "snap.mode"})
            standIns_.ClearRecord(record);
        QDir(standIns_.Path("stores")).removeRecursively();
        // Assigning the new root destroys the one of the previous row. A Context takes its file
        // system from root_, so a context must not be kept beyond the row that made it.
        root_ = std::make_unique<Root>();
        QVERIFY(root_->IsValid());
    }
    // Qt Test calls this after a failed row too, so a redirection made in a test body is undone
    // even when a check returned early.
    void cleanup() { limits_.Reset(); }

    // ---------------------------------------------------------------- licence

    void licence_data() {
        // Values are streamed into a row in the order the columns are added, and QFETCH finds them
        // by these names; adding or moving a column means changing every row and the fetching test
        // together.
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<Readiness::Licence::State>("state");
        // A count of -1 goes with the states that have no term to count, Permanent and Unknown; an
        // expired licence has 0.
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("masked");
        using S = Readiness::Licence::State;
        // Only the first group of the serial survives the masking, enough to recognise the product
        // line in a report without giving the licence away.
        QTest::newRow("permanent") << QByteArray("License validity:\n4040A-QX7K2-MHT9L-2E3VQ-8R4PN\n"
                                                 "Expires: permanent license\nLicense type: Client.\n")
                                   << S::Permanent << -1 << "4040A-*****-*****-*****-*****";
        QTest::newRow("trial") << QByteArray("License validity:\n5050X-AB12C-DE34F-GH56J-KL78M\n"
                                             "Expires: 12 day(s)\nLicense type: Server.\n")
                               << S::Trial << 12 << "5050X-*****-*****-*****-*****";
        // With one day left the licence is still a trial. Together with the next row this pins the
        // border: 1 gives Trial, 0 gives Expired.
        QTest::newRow("last day") << QByteArray("5050X-AB12C-DE34F-GH56J-KL78M\nExpires: 1 day(s)\n")
                                  << S::Trial << 1 << "5050X-*****-*****-*****-*****";
        // The listing speaks of a day count and says nothing of expiry, so the state has to be
        // concluded from the number 0.
        QTest::newRow("no day left") << QByteArray("5050X-AB12C-DE34F-GH56J-KL78M\nExpires: 0 day(s)\n")
                                     << S::Expired << 0 << "5050X-*****-*****-*****-*****";
        // Here the listing has no number at all; the parser must still set daysLeft to 0 and not
        // leave it at the unknown value of -1.
        QTest::newRow("expired") << QByteArray("License validity:\n5050X-AB12C-DE34F-GH56J-KL78M\n"
                                               "License expired.\n")
                                 << S::Expired << 0 << "5050X-*****-*****-*****-*****";
        // The mask keeps the number of groups, so six groups come out as one readable and five
        // hidden. The row also shows that the word permanent is enough without an Expires label
        // before it.
        QTest::newRow("six groups") << QByteArray("40400-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE\npermanent\n")
                                    << S::Permanent << -1 << "40400-*****-*****-*****-*****-*****";
        // Text with neither a serial nor a term must give Unknown; guessing any definite state
        // from it would mislead the check.
        QTest::newRow("nothing known") << QByteArray("cpconfig: something else\n") << S::Unknown << -1
                                       << "";
    }
    void licence() {
        QFETCH(QByteArray, listing);
        QFETCH(Readiness::Licence::State, state);
        QFETCH(int, days);
        QFETCH(QString, masked);
        const Readiness::Licence licence = Readiness::ParseLicence(listing);
        QCOMPARE(licence.state, state);
        QCOMPARE(licence.daysLeft, days);
        QCOMPARE(QString::fromStdString(licence.maskedSerial), masked);
    }

    // A Russian noun after a number takes one of three forms, chosen by the last digits: 1, 21 and
    // 101 take the first, 2, 4 and 22 the second, 5 and 90 the third. The numbers from 11 to 14
    // are the exception and take the third form in spite of their last digit; 111 ends in 11 and
    // follows them, while 101 ends in 01 and does not.
    void russianCounts_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text");
        // The expected text serves as the name of the row as well, so a failure shows at once
        // which count went wrong; the texts have to stay distinct.
        for (const auto& [n, text] : std::vector<std::pair<int, const char*>>{
                 {1, "1 день"}, {2, "2 дня"}, {4, "4 дня"}, {5, "5 дней"}, {11, "11 дней"},
                 {12, "12 дней"}, {14, "14 дней"}, {21, "21 день"}, {22, "22 дня"}, {90, "90 дней"},
                 {111, "111 дней"}, {101, "101 день"}})
            QTest::newRow(text) << n << QString::fromUtf8(text);
    }
    void russianCounts() {
        QFETCH(int, n);
        QFETCH(QString, text);
        // The forms are passed in the order for one, for two to four, and for five and more.
        // Swapping two of them would still compile, since they are all plain strings.
        QCOMPARE(QString::fromStdString(Readiness::Checks::CountRu(n, "день", "дня", "дней")), text);
    }

    // -------------------------------------------------------- crypto provider

    void cryptoProvider_data() {
        QTest::addColumn<QString>("licence");  // the stand-in's licence file; "-": no cpconfig
        QTest::addColumn<Kit>("kit");
        QTest::addColumn<CheckStatus>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("permanent") << "permanent 4040A-QX7K2-MHT9L-2E3VQ-8R4PN" << Kit::CryptoPro
                                   << CheckStatus::Ok << "бессрочная лицензия";
        // A trial licence works, so it is a warning and not a failure; the text must carry the
        // number with the matching noun form.
        QTest::newRow("trial") << "trial 12 5050X-AB12C-DE34F-GH56J-KL78M" << Kit::CryptoProRutoken
                               << CheckStatus::Warn << "временная лицензия, до окончания 12 дней";
        // One day left calls for the singular form, which shows that the reason goes through the
        // same counting rule as russianCounts.
        QTest::newRow("trial, a day left")
            << "trial 1 5050X-AB12C-DE34F-GH56J-KL78M" << Kit::CryptoProJacarta << CheckStatus::Warn
            << "до окончания 1 день";
        QTest::newRow("expired") << "expired 5050X-AB12C-DE34F-GH56J-KL78M" << Kit::CryptoPro
                                 << CheckStatus::Fail << "срок лицензии истёк";
        // A state the parser cannot place gives Warn: the provider is there, but nothing definite
        // can be said about its licence, so neither Ok nor Fail would be true.
        QTest::newRow("unreadable") << "unheard-of 5050X-AB12C-DE34F-GH56J-KL78M" << Kit::CryptoPro
                                    << CheckStatus::Warn << "не удалось узнать состояние лицензии";
        QTest::newRow("not installed") << "-" << Kit::CryptoPro << CheckStatus::Fail
                                       << "КриптоПро CSP не установлен";
        // The licence file holds an expired licence on purpose. The check has to give Skip because
        // the kit does not include the provider, whatever state the licence is in.
        QTest::newRow("kit without it") << "expired 5050X-AB12C-DE34F-GH56J-KL78M"
                                        << Kit::RutokenFull << CheckStatus::Skip << "без КриптоПро CSP";
    }
    // Looks at every output of one run: the status, the reason, the absence of a fix, the facts
    // for the report and the line in the log.
    void cryptoProvider() {
        QFETCH(QString, licence);
        QFETCH(Kit, kit);
        QFETCH(CheckStatus, status);
        QFETCH(QString, reason);
        if (licence == "-")
            limits_.Redirect(Platform::Tools::kCpconfig_, "/nonexistent/cpconfig");
        else
            QVERIFY(TestSupport::WriteFile(standIns_.Path("cpconfig.license"), licence.toUtf8()));
        // Has to exist before the run, otherwise the lines the check writes would not be captured.
        const LogCapture log;
        const CheckResult result = Readiness::Run(Context(kit), "crypto_provider");
        EXPECT_STATUS(result, status);
        QVERIFY2(Reason(result).contains(reason), qPrintable(Reason(result)));
        // None of these states can be repaired by the program, an expired licence or a missing
        // provider included, so a fix must not be offered in any row.
        QVERIFY(!result.FixAvailable());
        // The serial never leaves the check in full: not in the reasons,
        // the report's facts or the log.
        const QString serial = licence.section(' ', -1);
        // One joined text lets a single search cover the places where a full serial could slip
        // out, and it is printed whole if one is found.
        const QString everything = Reason(result) + QJsonDocument(result.details).toJson() + log.Dump();
        QVERIFY2(!everything.contains(serial), qPrintable(everything));
        // The masked serial is expected only where a licence was read. For
        // 5050X-AB12C-DE34F-GH56J-KL78M the left five characters give
        // 5050X-*****-*****-*****-*****.
        if (status != CheckStatus::Skip && licence != "-")
            QCOMPARE(result.details.value("serial").toString(), serial.left(5) + "-*****-*****-*****-*****");
        // The log level follows the status: Fail is logged as ERROR, Warn as WARN, and both Ok and
        // Skip as INFO. The line carries the English reason, not the Russian one.
        QVERIFY(log.Has(QString("%1 Readiness: crypto_provider: %2: %3")
                            .arg(status == CheckStatus::Fail   ? "ERROR"
                                 : status == CheckStatus::Warn ? "WARN"
                                                               : "INFO",
                                 Readiness::StatusWord(status),
                                 QString::fromStdString(result.reasonEn))));
    }

    // The installed version comes from the package database, through the
    // names the configuration gives for the crypto provider's package.
    void cryptoProviderVersion() {
        // The package manager's own package is certain to be installed wherever dpkg-query works,
        // so it supplies a real version to compare with and the test need not install anything.
        const Command dpkg = TestSupport::Run("dpkg-query", {"-W", "-f", "${Version}", "dpkg"});
        QVERIFY(dpkg.ok);
        auto cfg = std::make_shared<Core::Configuration>();
        // The first name belongs to no package, so the lookup must go on to the second one and not
        // give up at the first miss.
        cfg->SetCryptoProPackages({MakePackage("CryptoProCSP", {{"packageManager", "deb"},
                                                                {"packages", "no-such-package dpkg"}})});
        Readiness::Context context = Context(Kit::CryptoPro);
        context.configuration = cfg;
        const CheckResult result = Readiness::Run(context, "crypto_provider");
        EXPECT_STATUS(result, CheckStatus::Ok);
        // The format string given to dpkg-query ends without a line break, so its output can be
        // compared as it is, with no trimming.
        QCOMPARE(result.details.value("version").toString(), QString::fromUtf8(dpkg.output));
        QVERIFY(QString::fromStdString(result.reasonRu).startsWith("КриптоПро CSP " + dpkg.output));
    }

    // --------------------------------------------------------- service (systemd)

    void service_data() {
        QTest::addColumn<QString>("state");  // the systemctl stand-in's units
        QTest::addColumn<bool>("failingTool");
        QTest::addColumn<CheckStatus>("status");
        // An empty list means that the check must not offer a fix; a list with calls means that it
        // must, and that the fix makes exactly these calls in this order.
        QTest::addColumn<QStringList>("fix");  // systemctl calls the fix makes
        QTest::addColumn<CheckStatus>("after");
        QTest::newRow("enabled and running")
            << "pcscd.socket enabled active\n" << false << CheckStatus::Ok << QStringList() << CheckStatus::Ok;
        // Either unit is enough: the socket is off, but the service is enabled and active by
        // itself, so the check passes and leaves the socket alone.
        QTest::newRow("socket off, service on by itself")
            << "pcscd.socket disabled inactive\npcscd.service enabled active\n" << false
            << CheckStatus::Ok << QStringList() << CheckStatus::Ok;
        // Enabling comes before starting. The fix failure row relies on this order, since it
        // expects the first step to be the last one tried.
        QTest::newRow("stopped and disabled")
            << "pcscd.socket disabled inactive\n" << false << CheckStatus::Fail
            << QStringList{"enable pcscd.socket", "start pcscd.socket"} << CheckStatus::Ok;
        // The unit is enabled already, so the fix makes only the start call; repeating a step that
        // is not needed would fail this row.
        QTest::newRow("enabled, stopped") << "pcscd.socket enabled inactive\n" << false << CheckStatus::Fail
                                          << QStringList{"start pcscd.socket"} << CheckStatus::Ok;
        // The service works now but would not come back after a restart of the machine, hence Warn
        // and not Fail, and a fix that only enables.
        QTest::newRow("running, not enabled")
            << "pcscd.socket disabled active\n" << false << CheckStatus::Warn
            << QStringList{"enable pcscd.socket"} << CheckStatus::Ok;
        // systemd refuses to enable or start a masked unit, so a fix could not succeed and none is
        // offered.
        QTest::newRow("masked") << "pcscd.socket masked inactive\npcscd.service masked inactive\n"
                                << false << CheckStatus::Fail << QStringList() << CheckStatus::Fail;
        // When enabling fails, the start call must not follow, so the record holds one call; the
        // status stays Fail after the attempt.
        QTest::newRow("the fix fails") << "pcscd.socket disabled inactive\n" << true << CheckStatus::Fail
                                       << QStringList{"enable pcscd.socket"} << CheckStatus::Fail;
    }
    // Runs the check, applies its fix when the row expects one, and compares three things: the
    // status afterwards, the applied flag and the calls that changed something.
    void service() {
        QFETCH(QString, state);
        QFETCH(bool, failingTool);
        QFETCH(CheckStatus, status);
        QFETCH(QStringList, fix);
        QFETCH(CheckStatus, after);
        // The daemon's program and the runtime directory of systemd must both be in the root.
        // Without the first the check reports that the service is not installed, without the
        // second it does not ask systemctl; the two tests below cover those paths.
        QVERIFY(root_->Program("/usr/sbin/pcscd"));
        QVERIFY(root_->MakeDir("/run/systemd/system"));
        QVERIFY(TestSupport::WriteFile(standIns_.Path("systemctl.state"), state.toUtf8()));
        if (failingTool)
            QVERIFY(TestSupport::WriteFile(standIns_.Path("systemctl.fail"), ""));
        const Readiness::Context context = Context(Kit::CryptoProRutoken);

        const CheckResult before = Readiness::Run(context, "smartcard_service");
        EXPECT_STATUS(before, status);
        // Compared in both directions: a fix that is missing and a fix that is offered where
        // nothing can be done are both errors.
        QCOMPARE(before.FixAvailable(), !fix.isEmpty());
        if (fix.isEmpty())
            return;
        // Forgets the queries of the first run, so the record holds only what ApplyFix causes.
        standIns_.ClearRecord("systemctl.calls");
        // Starts as true, so the failing row passes only if ApplyFix itself sets the flag to
        // false.
        bool applied = true;
        const CheckResult fixed = Readiness::ApplyFix(context, "smartcard_service", &applied);
        EXPECT_STATUS(fixed, after);
        QCOMPARE(applied, !failingTool);
        // What the fix ran, between the queries of the check before and after.
        QStringList changes;
        // Queries such as is-enabled and is-active start with "is-" and change nothing, so they
        // are left out. What remains is compared as a list, which checks the order as well.
        for (const QString& call : standIns_.Record("systemctl.calls"))
            if (!call.startsWith("is-"))
                changes << call;
        QCOMPARE(changes, fix);
        // After a failed fix the reason must still describe the state of the service, so the user
        // is not told that things are in order.
        if (failingTool)
            QVERIFY(QString::fromStdString(fixed.reasonEn).contains("not running"));
    }

    // The root has systemd's directory but no pcscd program. The check must stop at the missing
    // program: the empty record shows that systemctl was not asked, and there is nothing a fix
    // could start.
    void serviceNotInstalled() {
        QVERIFY(root_->MakeDir("/run/systemd/system"));
        const CheckResult result = Readiness::Run(Context(Kit::CryptoPro), "smartcard_service");
        EXPECT_STATUS(result, CheckStatus::Fail);
        QCOMPARE(result.reasonRu, std::string("Служба смарт-карт pcscd не установлена."));
        QVERIFY(!result.FixAvailable());
        QVERIFY(standIns_.Record("systemctl.calls").isEmpty());
    }

    // Without systemd the service counts when the PC/SC library reaches it;
    // here nothing listens, and no fix is offered.
    void serviceWithoutSystemd() {
        // The daemon's program is present but systemd's directory is not created, which sends the
        // check past systemctl to the PC/SC library. The socket name set in initTestCase makes
        // that call fail on any machine.
        QVERIFY(root_->Program("/usr/sbin/pcscd"));
        const CheckResult result = Readiness::Run(Context(Kit::CryptoPro), "smartcard_service");
        EXPECT_STATUS(result, CheckStatus::Fail);
        QVERIFY(!result.FixAvailable());
        QVERIFY(standIns_.Record("systemctl.calls").isEmpty());
        // The reader check depends on the same socket, so it has to fail as well and pass on the
        // library's own message, not claim that no reader is connected.
        const CheckResult readers = Readiness::Run(Context(Kit::CryptoPro), "smartcard_readers");
        EXPECT_STATUS(readers, CheckStatus::Fail);
        QVERIFY2(readers.reasonEn.find("Service not available") != std::string::npos,
                 readers.reasonEn.c_str());
    }

    // ---------------------------------------------------------- token library

    void tokenLibrary_data() {
        QTest::addColumn<Kit>("kit");
        QTest::addColumn<QString>("module");  // file put in place of the kit's library
        QTest::addColumn<QString>("where");
        QTest::addColumn<CheckStatus>("status");
        QTest::addColumn<QString>("reason");
        // SoftHSM is a complete PKCS#11 module, so a copy under the kit's file name lets the check
        // load something real. The expected text ties this row to an installed SoftHSM whose
        // library version is 2.6.
        QTest::newRow("softhsm as the Rutoken library")
            << Kit::RutokenFull << "/usr/lib/softhsm/libsofthsm2.so" << "/usr/lib/librtpkcs11ecp.so"
            << CheckStatus::Ok << "loads, version 2.6 (SoftHSM)";
        // The rows put the library in different directories, here /usr/lib64 and elsewhere
        // /usr/lib or /usr/local/lib, so the search has to cover each of them.
        QTest::newRow("softhsm as the JaCarta library")
            << Kit::JacartaWeb << "/usr/lib/softhsm/libsofthsm2.so" << "/usr/lib64/libjcPKCS11-2.so"
            << CheckStatus::Ok << "The JaCarta library libjcPKCS11-2.so loads";
        // The module crashes while it is loaded. Since loading happens in the probe's own process,
        // the check survives and can report how the child ended.
        QTest::newRow("crashes on load") << Kit::CryptoProRutoken << TestModule("pkcs11_crash.so")
                                         << "/usr/lib/librtpkcs11ecp.so" << CheckStatus::Fail
                                         << "ended without an answer (status 11)";
        // A genuine shared library that loads without trouble but lacks C_GetFunctionList, the
        // entry point each PKCS#11 module must export. Loading alone is therefore not enough for
        // Ok.
        QTest::newRow("not a PKCS#11 module")
            << Kit::RutokenPlugin << "/usr/lib/x86_64-linux-gnu/libz.so.1"
            << "/usr/local/lib/librtpkcs11ecp.so" << CheckStatus::Fail << "no C_GetFunctionList";
        // A text file under the library's name: the dynamic loader refuses it, which must be told
        // apart from a library that loads but is of the wrong kind.
        QTest::newRow("not a library") << Kit::RutokenPlugin << "/etc/hostname"
                                       << "/usr/lib/librtpkcs11ecp.so" << CheckStatus::Fail
                                       << "cannot load";
        // With no file put in place, the reason has to name the library that this kit expects.
        QTest::newRow("missing") << Kit::JacartaFull << "" << "" << CheckStatus::Fail
                                 << "libjcPKCS11-2.so is not installed";
        // The kit brings no token library of its own, so there is nothing to test and the result
        // is Skip, not Fail.
        QTest::newRow("kit without one") << Kit::CryptoPro << "" << "" << CheckStatus::Skip
                                         << "no token library";
    }
    void tokenLibrary() {
        QFETCH(Kit, kit);
        QFETCH(QString, module);
        QFETCH(QString, where);
        QFETCH(CheckStatus, status);
        QFETCH(QString, reason);
        if (!module.isEmpty()) {
            // The source comes from the machine or from the build. Checking it first gives a clear
            // message, where a failed copy would not say which side was at fault.
            QVERIFY2(QFile::exists(module), qPrintable(module));
            // QFile::copy neither creates directories nor replaces a file, so the directory is
            // made first. The target cannot exist yet, because init made a new root for this row.
            QVERIFY(root_->MakeDir(QFileInfo(where).path()));
            QVERIFY(QFile::copy(module, root_->Path(where)));
        }
        const CheckResult result = Readiness::Run(Context(kit), "token_library");
        EXPECT_STATUS(result, status);
        QVERIFY2(Reason(result).contains(reason), qPrintable(Reason(result)));
        // These facts come from the loaded module itself, which proves that the check called into
        // it and did not just find the file.
        if (status == CheckStatus::Ok) {
            QCOMPARE(result.details.value("manufacturer").toString(), QString("SoftHSM"));
            QCOMPARE(result.details.value("cryptoki_version").toString(), QString("2.40"));
        }
    }

    // A module that never returns from loading is ended with its child;
    // the check answers within its time.
    void tokenLibraryHangs() {
        // The module is put where the Rutoken kit looks for its library, so the hang is reached
        // through the ordinary check and not through a direct call of the probe.
        QVERIFY(root_->MakeDir("/usr/lib"));
        QVERIFY(QFile::copy(TestModule("pkcs11_hang.so"), root_->Path("/usr/lib/librtpkcs11ecp.so")));
        Readiness::Context context = Context(Kit::RutokenFull);
        // A short limit keeps the test quick. As it is not a whole number of seconds it also shows
        // how the time is worded: 1500 ms appears as 2 s in both languages.
        context.probeMsecs = 1500;
        QElapsedTimer timer;
        timer.start();
        const CheckResult result = Readiness::Run(context, "token_library");
        // Read right after the run, so the comparisons below do not count. The upper limit allows
        // for the time-out, the grace period for ending the child's group and two seconds for a
        // slow machine.
        const qint64 elapsed = timer.elapsed();
        EXPECT_STATUS(result, CheckStatus::Fail);
        QVERIFY2(result.reasonEn.find("no answer within 2 s") != std::string::npos, result.reasonEn.c_str());
        QVERIFY2(QString::fromStdString(result.reasonRu).contains("нет ответа за 2 с"),
                 result.reasonRu.c_str());
        // The time-out, then the runner's grace period for the group to end.
        QVERIFY2(elapsed < 1500 + Platform::terminateGraceMsecs + 2000, qPrintable(QString::number(elapsed)));
    }

    // The internal command loads the kits' own libraries by name and
    // nothing a caller names.
    void probeArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        // The file exists and is a valid module, so it can only be the form of the argument that
        // gets it refused.
        QTest::newRow("a path instead of a name")
            << QStringList{"pkcs11", "/usr/lib/softhsm/libsofthsm2.so"};
        // A bare name, as the probe wants it, but no kit has a library called that.
        QTest::newRow("a name of no kit") << QStringList{"pkcs11", "libsofthsm2.so"};
        // The path ends in a name that belongs to a kit. The whole word must match, not just the
        // part after the last slash.
        QTest::newRow("a relative path") << QStringList{"pkcs11", "../lib/librtpkcs11ecp.so"};
        // The module name is acceptable here, so the row fails on the descriptor alone: standard
        // input must not be taken as the root.
        QTest::newRow("root on another descriptor")
            << QStringList{"--root-fd", "0", "pkcs11", "librtpkcs11ecp.so"};
        // The rest of the rows have the wrong shape: a word too few, a word too many, a first word
        // that is not known, and no words at all.
        QTest::newRow("no module") << QStringList{"pkcs11"};
        QTest::newRow("extra word") << QStringList{"pcsc", "now"};
        QTest::newRow("unknown") << QStringList{"load", "/usr/lib/softhsm/libsofthsm2.so"};
        QTest::newRow("none") << QStringList();
    }
    // Starts the program directly instead of through RunProbe, because these are arguments that
    // the checks themselves would not pass.
    void probeArguments() {
        QFETCH(QStringList, arguments);
        QProcess probe;
        probe.start(ProbeProgram(), QStringList{"readiness-probe"} + arguments);
        QVERIFY(probe.waitForFinished(10000));
        // A refusal shows in three ways: exit code 2, a message on standard error that names the
        // command, and nothing on standard output that could be taken for an answer.
        QCOMPARE(probe.exitCode(), 2);
        QVERIFY(probe.readAllStandardOutput().isEmpty());
        QVERIFY(probe.readAllStandardError().contains("readiness-probe"));
    }

    // The internal command stays out of the list a user is shown.
    void probeHidden() {
        // A made-up command brings out the message for unknown commands, and the internal command
        // must not be mentioned in it.
        QProcess program;
        program.start(ProbeProgram(), {"no-such-command"});
        QVERIFY(program.waitForFinished(10000));
        const QByteArray error = program.readAllStandardError();
        // This comes first so that the test cannot pass on an empty output, where the missing name
        // would prove nothing.
        QVERIFY2(error.contains("unknown command"), error.constData());
        QVERIFY2(!error.contains("readiness-probe"), error.constData());
    }

    // -------------------------------------------------------- browser plug-in

    void manifestText_data() {
        QTest::addColumn<QByteArray>("text");
        // The number is turned into a BrowserFamily in the test: 0 is the Chromium family and 1 is
        // Firefox.
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("problem");  // empty: valid
        QTest::newRow("chromium") << ChromiumManifest() << 0 << "";
        QTest::newRow("firefox") << FirefoxManifest() << 1 << "";
        // The two families name their permitted callers under different keys: allowed_origins for
        // Chromium and allowed_extensions for Firefox. A manifest of the other family is well
        // formed but useless, and the problem must name the key that is missing.
        QTest::newRow("chromium's for firefox") << ChromiumManifest() << 1 << "allowed_extensions";
        QTest::newRow("firefox's for chromium") << FirefoxManifest() << 0 << "allowed_origins";
        // The first 60 bytes end in the middle of the object, as after an interrupted write, so
        // the parser's own error has to show in the problem.
        QTest::newRow("truncated") << ChromiumManifest().left(60) << 0 << "not valid JSON: ";
        // This row is about the position: the message must say where in the text the parser
        // stopped.
        QTest::newRow("trailing comma") << QByteArray("{\"name\": \"ru.cryptopro.nmcades\",}") << 0
                                        << "at offset";
        // An array is valid JSON, so it passes the parser and must be caught by a check of its
        // own.
        QTest::newRow("array") << QByteArray("[]") << 0 << "not a JSON object";
        // The name inside the manifest has to equal the host that was looked for; a file with the
        // right name but another host in it does not count.
        QTest::newRow("other host") << ChromiumManifest("com.example.other") << 0
                                    << "\"com.example.other\", not \"ru.cryptopro.nmcades\"";
        // A relative path depends on the directory the browser happens to run in, so it is refused
        // before the question whether the program exists comes up.
        QTest::newRow("relative program") << ChromiumManifest(kHost, "bin/nmcades") << 0
                                          << "not an absolute path";
        // The path is absolute and well formed, but nothing lies there under the test root; the
        // problem has to give the path.
        QTest::newRow("program missing") << ChromiumManifest(kHost, "/opt/nowhere/nmcades") << 0
                                         << "/opt/nowhere/nmcades, is missing";
        // Native messaging defines stdio as the one type of connection, so any other value makes
        // the manifest invalid.
        QTest::newRow("not stdio") << QByteArray(ChromiumManifest()).replace("stdio", "socket") << 0
                                   << "\"type\"";
    }
    void manifestText() {
        QFETCH(QByteArray, text);
        QFETCH(int, family);
        QFETCH(QString, problem);
        // The default host program is put into the root for every row, so a row fails because of
        // its own defect and not because the program is missing.
        QVERIFY(root_->Program(kHostProgram));
        const Readiness::ManifestState state = Readiness::InspectManifestText(
            Context(Kit::CryptoPro), text, kHost, Readiness::BrowserFamily(family));
        // The row's problem text decides which side is expected. A valid manifest must also yield
        // the path of its program; an invalid one needs a problem in both languages, of which only
        // the English text is compared.
        if (problem.isEmpty()) {
            QCOMPARE(state.kind, Readiness::ManifestState::Kind::Valid);
            QCOMPARE(state.hostProgram, std::string(kHostProgram));
        } else {
            QCOMPARE(state.kind, Readiness::ManifestState::Kind::Invalid);
            QVERIFY2(QString::fromStdString(state.problemEn).contains(problem), state.problemEn.c_str());
            QVERIFY(!state.problemRu.empty());
        }
    }

    void hostProgramNotExecutable() {
        // The file exists and can be read, but has no execute bit. Existence is therefore not
        // enough for a manifest to be valid.
        QVERIFY(root_->Write(kHostProgram, "not a program", QFileDevice::ReadOwner | QFileDevice::ReadOther));
        const Readiness::ManifestState state = Readiness::InspectManifestText(
            Context(Kit::CryptoPro), ChromiumManifest(), kHost, Readiness::BrowserFamily::Chromium);
        // Not even root may run a file without any execute bit.
        QCOMPARE(state.kind, Readiness::ManifestState::Kind::Invalid);
        QVERIFY2(state.problemEn.find("may not be run") != std::string::npos, state.problemEn.c_str());
    }

    void browsersFromIds() {
        // The ids come in an arbitrary order and the list that comes back has an order of its own.
        // Eight ids give six browsers: the two Chromium ids fall together and Falkon is not a
        // supported browser.
        const std::vector<Readiness::BrowserKind> browsers = Readiness::BrowsersFromIds(
            {"firefox_firefox.desktop", "org.kde.falkon.desktop", "google-chrome.desktop",
             "chromium-browser.desktop", "chromium.desktop", "yandex-browser.desktop",
             "firefox-esr.desktop", "vivaldi-stable.desktop"});
        QStringList keys;
        // The snap's name is added after a slash, so one list of strings shows both that the snap
        // edition of Firefox is a browser of its own and which snap it belongs to.
        for (const Readiness::BrowserKind& browser : browsers)
            keys << QString::fromStdString(browser.key + (browser.snap.empty() ? "" : "/" + browser.snap));
        // The extended support edition of Firefox is counted as plain firefox, while
        // firefox_firefox.desktop, the form snap gives its desktop files, becomes firefox-snap.
        QCOMPARE(keys, (QStringList{"yandex", "chrome", "chromium", "firefox", "firefox-snap/firefox",
                                    "vivaldi"}));
    }

    // The plug-in registered for Google Chrome only: every other browser of
    // its family gets a copy; Firefox needs its own kind of manifest.
    void browserPluginCopies() {
        // The manifest names this program, and a manifest whose program is missing is invalid and
        // could not serve as the source of a copy.
        QVERIFY(root_->Program(kHostProgram));
        QVERIFY(root_->Write(QString(kChromeDir) + "/" + kHost + ".json", ChromiumManifest()));
        Readiness::Context context = Context(Kit::CryptoPro);
        // Five browsers, of which only Chrome has a manifest. The list is given out of order, so
        // the comparison with the plan also checks the order of the checks.
        context.browserIds = QStringList{"google-chrome.desktop", "chromium.desktop",
                                         "yandex-browser.desktop", "firefox.desktop",
                                         "vivaldi-stable.desktop"};
        QStringList ids;
        for (const Readiness::PlannedCheck& planned : Readiness::Plan(context))
            ids << QString::fromStdString(planned.id);
        // Filtering by the common part of the id leaves out the checks that do not concern
        // browsers; browserPluginPlan compares the whole list.
        QCOMPARE(ids.filter("browser_plugin"),
                 (QStringList{"browser_plugin.yandex", "browser_plugin.chrome", "browser_plugin.chromium",
                              "browser_plugin.firefox", "browser_plugin.vivaldi"}));

        EXPECT_STATUS(Readiness::Run(context, "browser_plugin.chrome"), CheckStatus::Ok);
        // Vivaldi is recognised and planned, but its check ends in Skip, so it must not be counted
        // as broken just because no manifest was placed for it.
        EXPECT_STATUS(Readiness::Run(context, "browser_plugin.vivaldi"), CheckStatus::Skip);
        // A copy of Chrome's manifest would lack allowed_extensions, and without a configuration
        // there is no extension id to write there. So the check fails and offers no fix.
        const CheckResult firefox = Readiness::Run(context, "browser_plugin.firefox");
        EXPECT_STATUS(firefox, CheckStatus::Fail);
        QVERIFY(!firefox.FixAvailable());
        QVERIFY(firefox.reasonEn.find(std::string(kMozillaDir) + "/" + kHost + ".json is missing") !=
                std::string::npos);
        // The user's line says what to do, in words; the path is for the log.
        QCOMPARE(QString::fromStdString(firefox.reasonRu),
                 QString("Плагин не подключён к браузеру Mozilla Firefox: переустановите плагин для "
                         "подписи."));

        // When the configuration names the plug-in's Firefox extension, the
        // Chromium family's host is written for Firefox with that caller.
        {
            // Works on a copy, so the configuration does not reach the checks made further down
            // with the plain context.
            Readiness::Context named = context;
            auto cfg = std::make_shared<Core::Configuration>();
            cfg->SetCryptoProPackages({MakePackage("CryptoProCadesPlugin", {{"packageManager", "deb"},
                                                                            {"packages", "cades"}})});
            // The first of the two entries stays unset and the second holds the Firefox extension.
            // Its id is the value that has to appear as the permitted caller in the written
            // manifest.
            cfg->SetBrowserExtensions(
                {{Core::InternalTag::CryptoProCadesPlugin,
                  {std::nullopt, Core::BrowserExtension{"cades@ext.example", "https://ext.example/c.xpi"}}}});
            named.configuration = cfg;
            // The state on disk is the same as before and the check still fails; the difference is
            // that the manifest can now be derived, so a fix is offered.
            const CheckResult derivable = Readiness::Run(named, "browser_plugin.firefox");
            EXPECT_STATUS(derivable, CheckStatus::Fail);
            QVERIFY(derivable.FixAvailable());
            bool applied = false;
            EXPECT_STATUS(Readiness::ApplyFix(named, "browser_plugin.firefox", &applied), CheckStatus::Ok);
            QVERIFY(applied);
            const QJsonObject written =
                QJsonDocument::fromJson(root_->Read(QString(kMozillaDir) + "/" + kHost + ".json")).object();
            // The caller list is exchanged, not added to: allowed_origins must be gone, and the
            // path of the program must be taken over unchanged.
            QCOMPARE(written["allowed_extensions"].toArray(), QJsonArray{"cades@ext.example"});
            QVERIFY(!written.contains("allowed_origins"));
            QCOMPARE(written["path"].toString(), QString(kHostProgram));
            // Takes the derived manifest away again, so the part below starts with Chrome's file
            // as the only one, as at the beginning.
            QVERIFY(root_->Remove(QString(kMozillaDir) + "/" + kHost + ".json"));
        }

        // Both browsers belong to Chrome's family, so each can be repaired by a plain copy of the
        // one valid manifest.
        for (const auto& [key, directory] : {std::pair{"chromium", kChromiumDir}, {"yandex", kYandexDir}}) {
            const std::string id = std::string("browser_plugin.") + key;
            const QString target = QString(directory) + "/" + kHost + ".json";
            const CheckResult broken = Readiness::Run(context, id);
            EXPECT_STATUS(broken, CheckStatus::Fail);
            QVERIFY(broken.FixAvailable());
            QVERIFY2(QString::fromStdString(broken.reasonRu).endsWith(" — нажмите «Исправить»."),
                     broken.reasonRu.c_str());
            // A slash would mean that a path got into the line meant for the user.
            QVERIFY(broken.reasonRu.find('/') == std::string::npos);
            // The target is the path as seen inside the root, without the temporary directory in
            // front of it.
            QCOMPARE(QString::fromStdString(broken.fix.target.string()), target);
            bool applied = false;
            // A caller's umask 000 must not leave the host directory open
            // to other users' manifests.
            const mode_t mask = ::umask(0);
            // Only this call runs with the open umask, which is put back before the first
            // comparison. A failing QVERIFY returns from the function, so a later reset would be
            // skipped and the rest of the tests would run with umask 0.
            const CheckResult fixed = Readiness::ApplyFix(context, id, &applied);
            ::umask(mask);
            QVERIFY(applied);
            EXPECT_STATUS(fixed, CheckStatus::Ok);
            // The copy has to match byte for byte; a manifest that was parsed and written anew
            // could differ in order or spacing.
            QCOMPARE(root_->Read(target), ChromiumManifest());
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(root_->Path(target)).constData(), &info), 0);
            // The mask 07777 removes the file type and keeps the permission and special bits, so a
            // stray setuid or sticky bit would show up too.
            QCOMPARE(info.st_mode & 07777, mode_t(0644));
            // Walks up from the manifest's directory to, but not including, /etc, since each level
            // may have been created by the fix. The directory must lie under /etc: from any other
            // place the walk would stay at the root directory for ever.
            for (QString dir = QString(directory); dir != "/etc"; dir = QFileInfo(dir).path()) {
                QCOMPARE(::stat(QFile::encodeName(root_->Path(dir)).constData(), &info), 0);
                QVERIFY2((info.st_mode & 07777) == 0755, qPrintable(dir));
            }
        }
    }

    // A malformed manifest fails with the parse error and is replaced by a
    // valid copy; without any valid copy there is nothing to fix.
    void browserPluginMalformed() {
        QVERIFY(root_->Program(kHostProgram));
        const QString chrome = QString(kChromeDir) + "/" + kHost + ".json";
        const QString chromium = QString(kChromiumDir) + "/" + kHost + ".json";
        // Cut off after 70 bytes, so the file is there but cannot be parsed.
        QVERIFY(root_->Write(chromium, ChromiumManifest().left(70)));
        Readiness::Context context = Context(Kit::CryptoProJacarta);
        context.browserIds = QStringList{"chromium.desktop"};

        // The broken file is the only manifest in the root, so there is no source to repair it
        // from and a fix must not be offered.
        CheckResult result = Readiness::Run(context, "browser_plugin.chromium");
        EXPECT_STATUS(result, CheckStatus::Fail);
        QVERIFY2(result.reasonEn.find("not valid JSON: ") != std::string::npos, result.reasonEn.c_str());
        QVERIFY2(QString::fromStdString(result.reasonRu).contains("не является корректным JSON"),
                 result.reasonRu.c_str());
        QVERIFY(!result.FixAvailable());

        // Chrome is not among the context's browsers, yet its directory serves as a source. Valid
        // copies are looked for apart from the list of browsers that are checked.
        QVERIFY(root_->Write(chrome, ChromiumManifest()));
        result = Readiness::Run(context, "browser_plugin.chromium");
        QVERIFY(result.FixAvailable());
        bool applied = false;
        // The broken file is replaced in place, and the result returned is that of the check after
        // the fix.
        result = Readiness::ApplyFix(context, "browser_plugin.chromium", &applied);
        QVERIFY(applied);
        EXPECT_STATUS(result, CheckStatus::Ok);
        QCOMPARE(root_->Read(chromium), ChromiumManifest());

        // A manifest naming a program that is gone is not copied anywhere.
        QVERIFY(root_->Remove(kHostProgram));
        // Both manifests are well formed but name a program that is now gone. Chrome's copy no
        // longer counts as valid, so the fix that was offered a moment ago has to disappear.
        result = Readiness::Run(context, "browser_plugin.chromium");
        EXPECT_STATUS(result, CheckStatus::Fail);
        QVERIFY(result.reasonEn.find(std::string(kHostProgram) + ", is missing") != std::string::npos);
        QVERIFY(!result.FixAvailable());
    }

    // Firefox reads both of its directories: a good copy in either counts,
    // a broken one in either fails and is repaired from the other.
    void browserPluginFirefox() {
        QVERIFY(root_->Program(kHostProgram));
        const QString lib = QString(kMozillaDir) + "/" + kHost + ".json";
        const QString lib64 = QString(kMozilla64Dir) + "/" + kHost + ".json";
        // Only the second directory gets a manifest, which must be enough for both the ordinary
        // and the snap edition.
        QVERIFY(root_->Write(lib64, FirefoxManifest()));
        Readiness::Context context = Context(Kit::CryptoPro);
        context.browserIds = QStringList{"firefox.desktop", "firefox_firefox.desktop"};
        EXPECT_STATUS(Readiness::Run(context, "browser_plugin.firefox"), CheckStatus::Ok);
        EXPECT_STATUS(Readiness::Run(context, "browser_plugin.firefox-snap"), CheckStatus::Ok);

        // An unfinished object in the first directory: the check now fails although the good copy
        // is still in the other one.
        QVERIFY(root_->Write(lib, "{\"name\": "));
        const CheckResult broken = Readiness::Run(context, "browser_plugin.firefox");
        EXPECT_STATUS(broken, CheckStatus::Fail);
        QVERIFY(broken.FixAvailable());
        // The fix names its source, which has to be the valid copy and not the file that is to be
        // replaced.
        QCOMPARE(QString::fromStdString(broken.fix.source.string()), lib64);
        // Called without the third argument: a caller that only wants the state afterwards can
        // leave the applied flag out.
        EXPECT_STATUS(Readiness::ApplyFix(context, "browser_plugin.firefox"), CheckStatus::Ok);
        QCOMPARE(root_->Read(lib), FirefoxManifest());
    }

    // The Rutoken plug-in's hosts are whatever "ru.rutoken.*" manifests are
    // installed; each must reach every browser.
    void browserPluginHostPrefix() {
        QVERIFY(root_->Program("/opt/rutoken/host"));
        // Each browser gets a different one of the two hosts, so both are incomplete and each
        // holds what the other lacks.
        QVERIFY(root_->Write(QString(kChromeDir) + "/ru.rutoken.one.json",
                             ChromiumManifest("ru.rutoken.one", "/opt/rutoken/host")));
        QVERIFY(root_->Write(QString(kChromiumDir) + "/ru.rutoken.two.json",
                             ChromiumManifest("ru.rutoken.two", "/opt/rutoken/host")));
        Readiness::Context context = Context(Kit::RutokenPlugin);
        context.browserIds = QStringList{"google-chrome.desktop", "chromium.desktop"};
        // Repairing Chrome does not touch Chromium's directory, so the second pass still finds its
        // browser broken and needs a fix of its own.
        for (const char* id : {"browser_plugin.chrome", "browser_plugin.chromium"}) {
            const CheckResult broken = Readiness::Run(context, id);
            EXPECT_STATUS(broken, CheckStatus::Fail);
            QVERIFY(broken.FixAvailable());
            EXPECT_STATUS(Readiness::ApplyFix(context, id), CheckStatus::Ok);
        }
        QVERIFY(root_->Exists(QString(kChromeDir) + "/ru.rutoken.two.json"));
        QVERIFY(root_->Exists(QString(kChromiumDir) + "/ru.rutoken.one.json"));
        // Nothing of the plug-in anywhere: no host to look for.
        Readiness::Context cryptoPro = Context(Kit::CryptoPro);
        // The same root and the same browsers, but another kit: the Rutoken manifests lying there
        // must not satisfy the check for the provider's plug-in.
        cryptoPro.browserIds = context.browserIds;
        EXPECT_STATUS(Readiness::Run(cryptoPro, "browser_plugin.chrome"), CheckStatus::Fail);
    }

    void browserPluginPlan_data() {
        QTest::addColumn<Kit>("kit");
        QTest::addColumn<QStringList>("browsers");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<CheckStatus>("status");  // of the first browser check
        // These four checks open every plan, whatever the kit and browsers, and a check that does
        // not apply to a kit gives Skip instead of being left out. The test finds the first
        // browser check by position and depends on there being four.
        const QStringList fixed = {"smartcard_service", "smartcard_readers", "token_library",
                                   "crypto_provider"};
        // Without the token's library under the test root, the certificates
        // have one summary check.
        const QStringList last = {"root_certificates", "trusted_sites", "user_certificates"};
        // A browser is installed, but this kit gets a single check without a browser's name in its
        // id, and it ends in Skip.
        QTest::newRow("JaCarta web client") << Kit::JacartaWeb << QStringList{"chromium.desktop"}
                                            << fixed + QStringList{"browser_plugin"} + last
                                            << CheckStatus::Skip;
        // Without a browser there is still one check, which warns; otherwise the report would say
        // nothing about the plug-in.
        QTest::newRow("no browser") << Kit::CryptoPro << QStringList{}
                                    << fixed + QStringList{"browser_plugin"} + last << CheckStatus::Warn;
        // A snap browser gives two checks, one for the plug-in and one for its access to the
        // smart-card service. They are grouped by kind, not by browser.
        QTest::newRow("snap browsers")
            << Kit::RutokenFull << QStringList{"chromium_chromium.desktop", "firefox_firefox.desktop"}
            << fixed + QStringList{"browser_plugin.chromium-snap", "browser_plugin.firefox-snap",
                                   "snap_pcscd.chromium", "snap_pcscd.firefox"} + last
            << CheckStatus::Fail;
    }
    void browserPluginPlan() {
        QFETCH(Kit, kit);
        QFETCH(QStringList, browsers);
        QFETCH(QStringList, ids);
        QFETCH(CheckStatus, status);
        Readiness::Context context = Context(kit);
        context.browserIds = browsers;
        QStringList planned;
        for (const Readiness::PlannedCheck& check : Readiness::Plan(context))
            planned << QString::fromStdString(check.id);
        QCOMPARE(planned, ids);
        // Index 4 is the entry right after the four fixed ones. The comparison above returns on a
        // mismatch, so the plan is known to agree with the list by now.
        EXPECT_STATUS(Readiness::Run(context, ids[4].toStdString()), status);
    }

    // ---------------------------------------------------------- snap interface

    void snapInterface_data() {
        QTest::addColumn<QString>("connections");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<CheckStatus>("status");
        QTest::addColumn<bool>("fixable");
        // The texts imitate the table printed by snap: a heading, then one line per plug with its
        // interface, plug, slot and notes.
        const QString header = "Interface  Plug  Slot  Notes\n";
        // A slot in the third column means that the plug is connected.
        QTest::newRow("connected") << header + "pcscd  firefox:pcscd  :pcscd  manual\n" << "ok"
                                   << CheckStatus::Ok << false;
        // A dash in the slot column means that the plug exists but is not connected, the one case
        // that a connect call can repair. The home line in between must be passed over.
        QTest::newRow("not connected") << header + "home  firefox:home  :home  -\npcscd  firefox:pcscd  -  -\n"
                                       << "ok" << CheckStatus::Fail << true;
        // The snap does not declare the plug, so there is nothing to connect; the result is a
        // warning without a fix.
        QTest::newRow("no such plug") << header + "home  firefox:home  :home  -\n" << "ok"
                                      << CheckStatus::Warn << false;
        // The interface matches but the plug belongs to chromium, so the line says nothing about
        // firefox and must not be read as its state.
        QTest::newRow("another snap's plug") << header + "pcscd  chromium:pcscd  -  -\n" << "ok"
                                             << CheckStatus::Warn << false;
        // When the tool cannot be asked, the state is unknown, which gives Warn and not Fail.
        QTest::newRow("snapd away") << header << "fail" << CheckStatus::Warn << false;
    }
    void snapInterface() {
        QFETCH(QString, connections);
        QFETCH(QString, mode);
        QFETCH(CheckStatus, status);
        QFETCH(bool, fixable);
        QVERIFY(TestSupport::WriteFile(standIns_.Path("snap.connections"), connections.toUtf8()));
        // The stand-in's "fail" mode fails every command.
        if (mode == "fail")
            limits_.Redirect(Platform::Tools::kSnap_, "/nonexistent/snap");
        const Readiness::Context context = Context(Kit::CryptoPro);
        // The part of the id after the dot is the name of the snap, which is then passed to the
        // tool.
        const CheckResult before = Readiness::Run(context, "snap_pcscd.firefox");
        EXPECT_STATUS(before, status);
        QCOMPARE(before.FixAvailable(), fixable);
        if (!fixable)
            return;
        bool applied = false;
        const LogCapture log;
        EXPECT_STATUS(Readiness::ApplyFix(context, "snap_pcscd.firefox", &applied), CheckStatus::Ok);
        QVERIFY2(applied, qPrintable(log.Dump()));
        // The check asks for the connections three times: in the run above, again inside ApplyFix
        // before anything is changed, and once more after the connect call. The fix thus acts on a
        // fresh state and not on the earlier result.
        QCOMPARE(standIns_.Record("snap.calls"),
                 (QStringList{"connections firefox", "connections firefox", "connect firefox:pcscd",
                              "connections firefox"}));
    }

    void snapNameChecked() {
        // The name in the id looks like an option of the snap command. It has to be refused before
        // the tool is started, as the empty record shows.
        const CheckResult result = Readiness::Run(Context(Kit::CryptoPro), "snap_pcscd.--all");
        EXPECT_STATUS(result, CheckStatus::Skip);
        QVERIFY(standIns_.Record("snap.calls").isEmpty());
    }

    // ----------------------------------------- root certificates, trusted sites

    void rootCertificates() {
        // The certificates are fetched from a local HTTPS server, so its authority must be trusted
        // and the files must lie in its directory before the check runs.
        KavrelTest::HttpsFixture server;
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        server.TrustCa();
        QVERIFY(MakeCert(server.RootDir() + "/first", "/CN=Readiness Root One"));
        QVERIFY(MakeCert(server.RootDir() + "/second", "/CN=Readiness Root Two"));
        auto cfg = std::make_shared<Core::Configuration>();
        // The order counts: the second address is later taken by its index as the one whose
        // certificate is missing.
        cfg->SetRootCertsUrls({(server.BaseUrl() + "/files/first.pem").toStdString(),
                               (server.BaseUrl() + "/files/second.pem").toStdString()});
        Readiness::Context context = Context(Kit::CryptoPro);
        context.configuration = cfg;

        // Break: the store holds one of the two.
        QVERIFY(TestSupport::Run(standIns_.Path("certmgr"),
                                 {"-inst", "-store", "mRoot", "-file", server.RootDir() + "/first.pem"})
                    .ok);
        // The check fetches the certificates the configuration names and compares them with the
        // store. Only the second is absent, so only its name may appear in the reason.
        CheckResult result = Readiness::Run(context, "root_certificates");
        EXPECT_STATUS(result, CheckStatus::Fail);
        QVERIFY2(result.reasonEn.find("Readiness Root Two") != std::string::npos, result.reasonEn.c_str());
        QVERIFY(result.reasonEn.find("Readiness Root One") == std::string::npos);
        // The fix carries just the address of the missing certificate, so the one that is
        // installed is not fetched and added again.
        QCOMPARE(result.fix.items, std::vector<std::string>{cfg->RootCertsUrls()[1]});

        bool applied = false;
        result = Readiness::ApplyFix(context, "root_certificates", &applied);
        QVERIFY(applied);
        EXPECT_STATUS(result, CheckStatus::Ok);
        // One file was there and one was added. A third would mean that the fix had installed the
        // present one a second time.
        QCOMPARE(QDir(standIns_.Path("stores/mRoot")).entryList(QDir::Files).size(), 2);
        for (const QJsonValue& cert : result.details.value("certificates").toArray())
            QVERIFY(cert.toObject().value("present").toBool());

        // A certificate that cannot be had says why in plain Russian; its
        // address goes to the English line and the details only.
        auto missing = std::make_shared<Core::Configuration>();
        // Nothing is placed at this address, so the server answers 404.
        const std::string absent = (server.BaseUrl() + "/files/absent.pem").toStdString();
        missing->SetRootCertsUrls({cfg->RootCertsUrls()[0], absent});
        context.configuration = missing;
        result = Readiness::Run(context, "root_certificates");
        // The certificate that could be read is installed and the other could not be compared.
        // That is not proof that one is missing, hence Warn and not Fail.
        EXPECT_STATUS(result, CheckStatus::Warn);
        QCOMPARE(result.reasonRu, std::string("Не удалось загрузить для проверки корневые сертификаты "
                                              "(1): сервер ответил: файл не найден (404)."));
        QVERIFY2(result.reasonEn.find(absent) != std::string::npos, result.reasonEn.c_str());
        QCOMPARE(result.details.value("unreadable").toArray().first().toString().toStdString(), absent);

        // Without the document, or without the provider, nothing is claimed;
        // the document's own failure is named.
        context.configuration.reset();
        EXPECT_STATUS(Readiness::Run(context, "root_certificates"), CheckStatus::Warn);
        // The failure holds an English and a Russian text; the reason for the user must quote the
        // Russian one.
        context.documentFailure = Core::StepResult::Failure(Core::Status::DownloadFailed,
                                                            "connection refused", "соединение отклонено");
        result = Readiness::Run(context, "root_certificates");
        QCOMPARE(result.reasonRu, std::string("Корневые сертификаты не проверены: не удалось загрузить "
                                              "настройки: соединение отклонено."));
        // The failure is cleared and the configuration put back, so the next result depends only
        // on the missing tool.
        context.documentFailure = {};
        context.configuration = cfg;
        limits_.Redirect(Platform::Tools::kCertmgr_, "/nonexistent/certmgr");
        EXPECT_STATUS(Readiness::Run(context, "root_certificates"), CheckStatus::Fail);
        // The tool is still missing, but this kit does not use the provider, so the same situation
        // turns from Fail into Skip.
        context.kit = Kit::JacartaFull;
        EXPECT_STATUS(Readiness::Run(context, "root_certificates"), CheckStatus::Skip);
    }

    void trustedSites() {
        auto cfg = std::make_shared<Core::Configuration>();
        // The sites are one value with blanks between them, and the check has to split it before
        // comparing.
        cfg->SetCryptoProRutokenPackages(
            {MakePackage("CryptoProCadesPlugin", {{"trustedSites", "https://a.example https://b.example"}})});
        Readiness::Context context = TokenContext(Kit::CryptoProRutoken);
        context.configuration = cfg;
        // Break: one of the two registered, beside a site someone else added.
        QVERIFY(TestSupport::WriteFile(standIns_.Path("cpconfig.trustedsites"),
                                       "https://a.example\nhttps://own.example\n"));
        // One of two sites is registered, so the reason has to name only the other one. The
        // foreign site is no fault and is not mentioned.
        CheckResult result = Readiness::Run(context, "trusted_sites");
        EXPECT_STATUS(result, CheckStatus::Fail);
        QCOMPARE(result.reasonEn, std::string("Sites missing from the plug-in's trusted sites: https://b.example."));
        bool applied = false;
        result = Readiness::ApplyFix(context, "trusted_sites", &applied);
        QVERIFY(applied);
        EXPECT_STATUS(result, CheckStatus::Ok);
        // The fix adds what is missing and must keep the site that did not come from the
        // configuration. The order of the lines is compared as well.
        QCOMPARE(standIns_.Record("cpconfig.trustedsites"),
                 (QStringList{"https://a.example", "https://b.example", "https://own.example"}));

        // The context holds a shared pointer to this configuration, so the change is seen by the
        // next run without building a new context. A package that names no sites leaves nothing to
        // check.
        cfg->SetCryptoProRutokenPackages({MakePackage("CryptoProCadesPlugin", {})});
        EXPECT_STATUS(Readiness::Run(context, "trusted_sites"), CheckStatus::Skip);
    }

    // ------------------------------------------------ the user's certificates

    // A chain root -> intermediate -> the user's certificates, some on a
    // softhsm token, some in the provider's stores.
    void userCertificate_data() {
        // QPoint is used as a plain pair of whole numbers: x is the first and y the last day,
        // counted from today. {-40, -1} is thus a certificate that ended yesterday.
        QTest::addColumn<QList<QPoint>>("leaves");  // each: valid from x to y days from now
        QTest::addColumn<QString>("stores");        // r: root in mRoot, i: intermediate in mCA
        QTest::addColumn<bool>("hidden");           // the certificates are private objects
        QTest::addColumn<QString>("document");      // i, r: the document names the intermediate, the root
        QTest::addColumn<CheckStatus>("status");
        QTest::addColumn<QString>("shown");         // in the window's text, or the summary's
        // A store to add the missing one to, or "fix" for the check's own
        // fix; then ok.
        QTest::addColumn<QString>("afterwards");
        // Goes with the rows whose certificate ends 400 days from now and has the form in which
        // the window shows dates.
        const QString valid = QDateTime::currentDateTime().addDays(400).toString("dd.MM.yyyy");
        QTest::newRow("valid") << QList<QPoint>{{-1, 400}} << "ri" << false << "" << CheckStatus::Ok
                               << "Сертификат Иванов И. И.: действует до " + valid + "." << "";
        // Ten days left is close enough to the end for a warning, although the certificate is
        // still good and its chain complete.
        QTest::newRow("expiring in 10 days")
            << QList<QPoint>{{-1, 10}} << "ri" << false << "" << CheckStatus::Warn
            << "Сертификат Иванов И. И.: истекает через 10 дней — продлите его в удостоверяющем центре."
            << "";
        QTest::newRow("expired") << QList<QPoint>{{-40, -1}} << "ri" << false << ""
                                 << CheckStatus::Fail << "Иванов И. И.: срок действия истёк" << "";
        // Begins in two days. The chain is complete, so the failure comes from the dates alone.
        QTest::newRow("not yet valid") << QList<QPoint>{{2, 400}} << "ri" << false << ""
                                       << CheckStatus::Fail << "Иванов И. И.: ещё не действует" << "";
        // Without a document that names the intermediate, the program can only say what is
        // missing. The last column tells the test to install it by hand and run the check again.
        QTest::newRow("missing intermediate")
            << QList<QPoint>{{-1, 400}} << "r" << false << "" << CheckStatus::Fail
            << "Иванов И. И.: цепочка не построена — нет промежуточного сертификата «Test Intermediate CA»."
            << "mCA";
        // The same gap, but the document gives an address for the certificate, so the text changes
        // and a fix is offered.
        QTest::newRow("missing intermediate the document names")
            << QList<QPoint>{{-1, 400}} << "r" << false << "i" << CheckStatus::Fail
            << "нет промежуточного сертификата «Test Intermediate CA»; он есть в настройках — нажмите "
               "«Исправить»"
            << "fix";
        QTest::newRow("root absent") << QList<QPoint>{{-1, 400}} << "i" << false << ""
                                     << CheckStatus::Fail
                                     << "цепочка не построена — нет корневого сертификата «Test Root CA»"
                                     << "mRoot";
        QTest::newRow("root absent, the document names it")
            << QList<QPoint>{{-1, 400}} << "i" << false << "r" << CheckStatus::Fail
            << "нет корневого сертификата «Test Root CA»; он есть в настройках — нажмите «Исправить»"
            << "fix";
        // The texts of this row describe the certificate with 400 days; the one with 20 is checked
        // separately in the test and must give a warning.
        QTest::newRow("two certificates on one token")
            << QList<QPoint>{{-1, 400}, {-1, 20}} << "ri" << false << "" << CheckStatus::Ok
            << "Сертификат Иванов И. И.: действует до " + valid + "." << "";
        // No leaf is made here, so the token is present but empty. From outside this looks the
        // same as the next row, and both get the same summary.
        QTest::newRow("a token with no certificates")
            << QList<QPoint>{} << "ri" << false << "" << CheckStatus::Warn
            << "не показывает сертификаты без PIN-кода" << "";
        // Private objects on a token are not visible before login, and the check does not log in,
        // so it cannot list the certificate.
        QTest::newRow("a token that hides them until login")
            << QList<QPoint>{{-1, 400}} << "ri" << true << "" << CheckStatus::Warn
            << "не показывает сертификаты без PIN-кода" << "";
    }
    // Builds the chain and the token, asks Plan which certificate checks there are, runs them and,
    // if the row says so, adds the missing issuer and runs the check again.
    void userCertificate() {
        QFETCH(QList<QPoint>, leaves);
        QFETCH(QString, stores);
        QFETCH(bool, hidden);
        QFETCH(QString, document);
        QFETCH(CheckStatus, status);
        QFETCH(QString, shown);
        QFETCH(QString, afterwards);
        using namespace TokenCertificates;
        // Both authorities stay valid for years, so the dates in the row concern the user's
        // certificate only and cannot break the chain by themselves.
        const TestCert root = Make({{"CN", "Test Root CA"}, {"O", "Test Trust"}}, nullptr, true, -10, 3650);
        const TestCert intermediate =
            Make({{"CN", "Test Intermediate CA"}, {"O", "Test Trust"}}, &root, true, -10, 3000);
        std::vector<TestCert> onToken;
        // Several leaves get the same subject and differ in their dates, so the test has to tell
        // them apart by thumbprint and days left, not by name.
        for (const QPoint& validity : leaves)
            onToken.push_back(Make({{"CN", "Иванов Иван Иванович"}, {"SN", "Иванов"},
                                    {"GN", "Иван Иванович"}, {"O", "ООО Ромашка"}},
                                   &intermediate, false, validity.x(), validity.y()));
        // Has to come before Plan: the plan contains one entry per certificate and therefore reads
        // the token.
        QVERIFY(PrepareToken(onToken, hidden));
        const QString rootFile = dataDir_.filePath("root.der");
        const QString intermediateFile = dataDir_.filePath("intermediate.der");
        QVERIFY(Save(root, rootFile) && Save(intermediate, intermediateFile));
        if (stores.contains('r'))
            QVERIFY(InstallInto("mRoot", rootFile));
        if (stores.contains('i'))
            QVERIFY(InstallInto("mCA", intermediateFile));
        KavrelTest::HttpsFixture server;
        auto cfg = std::make_shared<Core::Configuration>();
        // The server runs only in the rows whose document names an issuer. In the other rows the
        // configuration is present but has no certificate addresses.
        if (!document.isEmpty()) {
            QString error;
            QVERIFY2(server.Start(&error), qPrintable(error));
            server.TrustCa();
        }
        if (document.contains('i')) {
            QVERIFY(Save(intermediate, server.RootDir() + "/intermediate.cer"));
            cfg->SetIntermediateCertsUrls({(server.BaseUrl() + "/files/intermediate.cer").toStdString()});
        }
        if (document.contains('r')) {
            QVERIFY(Save(root, server.RootDir() + "/root.cer"));
            cfg->SetRootCertsUrls({(server.BaseUrl() + "/files/root.cer").toStdString()});
        }
        Readiness::Context context = TokenContext(Kit::CryptoProRutoken);
        context.configuration = cfg;

        // Placed before Plan, because planning already reads the certificates and must not log the
        // owner's name either.
        const LogCapture log;
        QStringList ids;
        // The comparison with position 0 is a test for the beginning of the id. The prefix fits
        // the checks of single certificates and the summary user_certificates too, so it catches
        // whichever the plan contains.
        for (const Readiness::PlannedCheck& planned : Readiness::Plan(context))
            if (planned.id.rfind("user_certificate", 0) == 0)
                ids << QString::fromStdString(planned.id);
        const bool listed = !leaves.isEmpty() && !hidden;
        QStringList expected;
        // The id ends in the first eight hex digits of the SHA-1 thumbprint, taken over the
        // certificate's DER bytes. It stays the same from run to run and gives away nothing of the
        // owner.
        for (const TestCert& cert : onToken)
            expected << "user_certificate." +
                            QCryptographicHash::hash(cert.der, QCryptographicHash::Sha1).toHex().left(8);
        // Sorting both sides removes the token's own order from the comparison. A token that shows
        // no certificates must give exactly the one summary check.
        ids.sort();
        expected.sort();
        QCOMPARE(ids, listed ? expected : QStringList{"user_certificates"});

        std::vector<CheckResult> results;
        for (const QString& id : ids)
            results.push_back(Readiness::Run(context, id.toStdString()));
        // The token lists its objects in an order of its own.
        std::stable_sort(results.begin(), results.end(), [](const CheckResult& a, const CheckResult& b) {
            // The certificate with the most days left comes first, so results.front() is the one
            // that the row's status and text describe: with 400 and 20 days it is the one with
            // 400.
            return a.details.value("days_left").toInt() > b.details.value("days_left").toInt();
        });
        EXPECT_STATUS(results.front(), status);
        const CheckResult& first = results.front();
        // shownRu is the text that may carry the owner's name and is meant for the window. Where a
        // result does not set it, as the summary may not, the ordinary reason is shown.
        const QString window =
            QString::fromStdString(first.shownRu.empty() ? first.reasonRu : first.shownRu);
        QVERIFY2(window.contains(shown), qPrintable(window));
        if (leaves.size() == 2) {
            EXPECT_STATUS(results.back(), CheckStatus::Warn);
            QVERIFY2(QString::fromStdString(results.back().shownRu).contains("истекает через 20 дней"),
                     results.back().shownRu.c_str());
        }
        // The owner's name is the window's only: not in the log, the
        // reasons the report carries, or its facts.
        for (const CheckResult& result : results) {
            // The titles are included too, since they go into the report along with the reasons
            // and the facts.
            const QString reported = Reason(result) + QString::fromStdString(result.titleRu + result.titleEn) +
                                     QJsonDocument(result.details).toJson();
            for (const QString& personal : {QString("Иванов"), QString("Иван")}) {
                QVERIFY2(!reported.contains(personal), qPrintable(reported));
                QVERIFY2(!log.Dump().contains(personal), qPrintable(log.Dump()));
            }
            // The reason names the certificate by the start of its thumbprint and its
            // organisation, so a reader of the report can still tell which one is meant.
            if (listed) {
                QVERIFY2(Reason(result).contains(QString("Сертификат %1 (ООО Ромашка)")
                                                     .arg(result.details.value("thumbprint_prefix").toString())),
                         qPrintable(Reason(result)));
                QCOMPARE(result.details.value("organisation").toString(), QString("ООО Ромашка"));
            }
        }
        // Only an issuer the document names can be fixed from here.
        QCOMPARE(first.FixAvailable(), afterwards == "fix");
        if (afterwards.isEmpty())
            return;
        CheckResult fixed;
        // A fix row names exactly one issuer in its document, so a document without r means that
        // the intermediate is the missing one.
        if (afterwards == "fix") {
            // The kit engine's certificate step installs it, as apply would.
            const bool rootMissing = document.contains('r');
            // The kind of fix decides which store is written: a root belongs in mRoot and an
            // intermediate in mCA. In the wrong store it would not complete the chain.
            QCOMPARE(int(first.fix.kind),
                     int(rootMissing ? Readiness::Fix::Kind::AddRootCertificates
                                     : Readiness::Fix::Kind::AddIntermediateCertificates));
            bool applied = false;
            fixed = Readiness::ApplyFix(context, first.id, &applied);
            QVERIFY2(applied, qPrintable(log.Dump()));
            const TestCert& added = rootMissing ? root : intermediate;
            QVERIFY(QDir(standIns_.Path(rootMissing ? "stores/mRoot" : "stores/mCA"))
                        .entryList(QDir::Files)
                        .contains(QCryptographicHash::hash(added.der, QCryptographicHash::Sha1).toHex() +
                                  ".cer"));
        } else {
            // Plays the user who installs the missing certificate. The check is run anew on the
            // same context, so it must read the store again and not remember its first answer.
            QVERIFY(InstallInto(afterwards, afterwards == "mCA" ? intermediateFile : rootFile));
            fixed = Readiness::Run(context, first.id);
        }
        EXPECT_STATUS(fixed, CheckStatus::Ok);
        // The path lists the issuers from the nearest one up to the root and leaves out the user's
        // own certificate.
        QCOMPARE(fixed.details.value("chain").toObject().value("path").toArray(),
                 (QJsonArray{"Test Intermediate CA", "Test Root CA"}));
    }

    // With the authorities' certificates at hand (the document's), each link
    // is checked by its signature: one the named issuer did not make breaks
    // the chain though names and stores agree.
    void userCertificateSignatures_data() {
        QTest::addColumn<bool>("forged");
        QTest::newRow("signed by the intermediate") << false;
        QTest::newRow("an intermediate of the same name, another key") << true;
    }
    void userCertificateSignatures() {
        QFETCH(bool, forged);
        using namespace TokenCertificates;
        // Here the authorities are named in the document and also installed, so names and stores
        // agree in both rows and only the signature can make a difference.
        const TestCert root = Make({{"CN", "Test Root CA"}}, nullptr, true, -10, 3650);
        // The real issuer: the leaf below is signed with its key in both rows, also in the one
        // that publishes the other certificate.
        const TestCert intermediate = Make({{"CN", "Test Intermediate CA"}}, &root, true, -10, 3000);
        // No key identifiers: only the signature tells the two apart.
        const TestCert other = Make({{"CN", "Test Intermediate CA"}}, &root, true, -10, 3000, false);
        const TestCert leaf = Make({{"CN", "Петров Пётр"}}, &intermediate, false, -1, 400, false);
        QVERIFY(PrepareToken({leaf}, false));
        KavrelTest::HttpsFixture server;
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        server.TrustCa();
        // In the forged row the store and the document both get the certificate that has the right
        // name but did not sign the leaf.
        const TestCert& named = forged ? other : intermediate;
        QVERIFY(Save(root, server.RootDir() + "/root.cer"));
        QVERIFY(Save(named, server.RootDir() + "/intermediate.cer"));
        QVERIFY(InstallInto("mRoot", server.RootDir() + "/root.cer"));
        QVERIFY(InstallInto("mCA", server.RootDir() + "/intermediate.cer"));
        auto cfg = std::make_shared<Core::Configuration>();
        cfg->SetRootCertsUrls({(server.BaseUrl() + "/files/root.cer").toStdString()});
        cfg->SetIntermediateCertsUrls({(server.BaseUrl() + "/files/intermediate.cer").toStdString()});
        Readiness::Context context = TokenContext(Kit::CryptoProRutoken);
        context.configuration = cfg;
        // The id is built from the thumbprint directly, so this test does not go through Plan.
        const std::string id =
            "user_certificate." +
            QCryptographicHash::hash(leaf.der, QCryptographicHash::Sha1).toHex().left(8).toStdString();
        const CheckResult result = Readiness::Run(context, id);
        const QJsonObject chain = result.details.value("chain").toObject();
        if (forged) {
            EXPECT_STATUS(result, CheckStatus::Fail);
            QVERIFY2(result.shownRu.find("подпись не сходится с сертификатом «Test Intermediate CA»") !=
                         std::string::npos,
                     result.shownRu.c_str());
        } else {
            EXPECT_STATUS(result, CheckStatus::Ok);
            // Two links, the leaf to the intermediate and the intermediate to the root, both
            // proved by signature. A link by name would mean that the check fell back to comparing
            // names.
            QCOMPARE(chain.value("links_by_signature").toInt(), 2);
            QCOMPARE(chain.value("links_by_name").toInt(), 0);
        }
    }

    // GOST R 34.10-2012 links are verified by signature through Debian's
    // GOST engine for OpenSSL (scripts/setup.sh installs it).
    void userCertificateGost_data() {
        QTest::addColumn<bool>("forged");
        QTest::newRow("signed by the root") << false;
        QTest::newRow("a root of the same name, another key") << true;
    }
    void userCertificateGost() {
        QFETCH(bool, forged);
        // Skipped, not failed, where the engine is absent, because the commands below cannot make
        // GOST keys without it.
        if (!QFile::exists("/usr/lib/x86_64-linux-gnu/engines-3/gost.so"))
            QSKIP("libengine-gost-openssl is not installed");
        // dataDir_ lives through all the rows, so each row gets its own directory and does not
        // meet the keys of the other.
        const QString dir = dataDir_.filePath(QString("gost-%1").arg(forged));
        QVERIFY(QDir().mkpath(dir));
        // Returns whether the command succeeded and prints its output if not, so a QVERIFY around
        // it shows what openssl complained about.
        const auto openssl = [&](QStringList arguments) {
            const TestSupport::Command run = TestSupport::Run("openssl", arguments);
            if (!run.ok)
                qWarning("openssl %s: %s", qPrintable(arguments.join(' ')), run.output.constData());
            return run.ok;
        };
        const QStringList key = {"-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes"};
        // Two self-signed roots with the same subject but separate keys. The extensions mark them
        // as authorities that may sign certificates.
        for (const QString& name : {QString("root"), QString("other")})
            QVERIFY(openssl(QStringList{"req", "-x509"} + key +
                            QStringList{"-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem",
                                        "-days", "365", "-subj", "/CN=GOST Test Root", "-addext",
                                        "basicConstraints=critical,CA:TRUE", "-addext",
                                        "keyUsage=critical,keyCertSign"}));
        // The subject contains Cyrillic letters, so openssl has to be told that the argument is
        // UTF-8; otherwise the name would be stored garbled.
        QVERIFY(openssl(QStringList{"req"} + key +
                        QStringList{"-keyout", dir + "/leaf.key", "-out", dir + "/leaf.csr", "-utf8",
                                    "-subj", "/CN=Гостев Г. Г./O=ООО Гост"}));
        // The leaf is signed by root in both rows. What changes is only which of the two roots is
        // installed and published afterwards.
        QVERIFY(openssl({"x509", "-engine", "gost", "-req", "-in", dir + "/leaf.csr", "-CA", dir + "/root.pem",
                         "-CAkey", dir + "/root.key", "-set_serial", "7", "-days", "100", "-outform", "DER",
                         "-out", dir + "/leaf.der"}));
        QFile leafFile(dir + "/leaf.der");
        QVERIFY(leafFile.open(QIODevice::ReadOnly));
        TokenCertificates::TestCert leaf;
        leaf.der = leafFile.readAll();
        // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a variable
        // of its own. The bytes stay in leaf.der, from which the thumbprint is taken below.
        const auto* data = reinterpret_cast<const unsigned char*>(leaf.der.constData());
        // The deleter hands the X509 structure over to leaf.x, which frees it; a plain delete
        // would be wrong for an object made by libcrypto.
        leaf.x.reset(d2i_X509(nullptr, &data, leaf.der.size()), X509_free);
        QVERIFY(leaf.x);
        QVERIFY(PrepareToken({leaf}, false));

        KavrelTest::HttpsFixture server;
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        server.TrustCa();
        // The same file goes to the server and to the store, so the two sources agree and only the
        // signature can show the wrong root.
        const QString named = dir + (forged ? "/other.pem" : "/root.pem");
        QVERIFY(QFile::copy(named, server.RootDir() + "/gost-root.pem"));
        QVERIFY(InstallInto("mRoot", named));
        auto cfg = std::make_shared<Core::Configuration>();
        cfg->SetRootCertsUrls({(server.BaseUrl() + "/files/gost-root.pem").toStdString()});
        Readiness::Context context = TokenContext(Kit::CryptoProRutoken);
        context.configuration = cfg;
        const std::string id =
            "user_certificate." +
            QCryptographicHash::hash(leaf.der, QCryptographicHash::Sha1).toHex().left(8).toStdString();
        const CheckResult result = Readiness::Run(context, id);
        if (forged) {
            EXPECT_STATUS(result, CheckStatus::Fail);
            QVERIFY2(result.shownRu.find("подпись не сходится с сертификатом «GOST Test Root»") !=
                         std::string::npos,
                     result.shownRu.c_str());
        } else {
            EXPECT_STATUS(result, CheckStatus::Ok);
            // The leaf hangs directly under the root, so there is one link. A count of 1 here
            // means that the GOST signature was really verified and not passed over.
            QCOMPARE(result.details.value("chain").toObject().value("links_by_signature").toInt(), 1);
            // Position 0 means that the text begins with these words; the date after them depends
            // on the day of the run and is left out.
            QVERIFY2(result.shownRu.find("Сертификат Гостев Г. Г.: действует до") == 0, result.shownRu.c_str());
        }
    }

    // Names from a store's listing and from libcrypto meet whatever the
    // spelling: attribute order, escapes, quotes, letter case, blanks.
    void nameKey_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // The order of the parts and doubled blanks inside a value must not matter, nor a blank
        // after the comma.
        QTest::newRow("order and blanks") << "CN=Test CA,O=Org" << "O=Org, CN=Test  CA" << true;
        // A comma that belongs to the value can be written with a backslash or within quotes; both
        // must give the same key.
        QTest::newRow("escaped comma") << "CN=Org\\, Inc,C=RU" << "C=RU, CN=\"Org, Inc\"" << true;
        // The escapes stand for the bytes of a UTF-8 text, so they have to be gathered into bytes
        // first and read as letters afterwards. One escape at a time would not give a whole
        // Cyrillic letter.
        QTest::newRow("hex escapes") << "CN=\\D0\\A2\\D0\\B5\\D1\\81\\D1\\82" << "CN=тест" << true;
        // E and emailAddress are two names for one attribute, and the letter case of the value is
        // ignored as well.
        QTest::newRow("attribute names differ") << "E=a@b.ru,CN=X" << "emailAddress=A@B.ru,CN=X" << true;
        // The tolerance must not go too far: a single different digit means another authority.
        QTest::newRow("a value differs") << "CN=Test CA 1,O=Org" << "CN=Test CA 2,O=Org" << false;
        // A name that contains all the parts of the other and one more is a different name; the
        // comparison is not a search for a subset.
        QTest::newRow("a part more") << "CN=Test CA,O=Org" << "CN=Test CA,O=Org,C=RU" << false;
        // Without an escape the comma ends the value, so the first text has a part that the quoted
        // one does not have.
        QTest::newRow("comma not escaped") << "CN=Org, Inc" << "CN=\"Org, Inc\"" << false;
    }
    void nameKey() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        using Readiness::UserCerts::NameKey;
        // Only the equality of the two keys is checked, so the form of a key may change as long as
        // equal names still meet.
        QCOMPARE(NameKey(a.toStdString()) == NameKey(b.toStdString()), same);
    }

    // The probe reads certificates without logging in, and only when asked.
    void probeCertificates() {
        using namespace TokenCertificates;
        const TestCert root = Make({{"CN", "Probe Root"}}, nullptr, true, -1, 30);
        QVERIFY(PrepareToken({root}, false));
        Readiness::Context context = TokenContext(Kit::RutokenFull);
        // The word certificates is missing here, so the answer may describe the module but must
        // not contain a list of tokens.
        const Readiness::ProbeAnswer plain = Readiness::RunProbe(context, {"pkcs11", "librtpkcs11ecp.so"});
        QVERIFY(plain.answered);
        QVERIFY(!plain.json.contains("tokens"));
        const Readiness::ProbeAnswer answer =
            Readiness::RunProbe(context, {"pkcs11", "librtpkcs11ecp.so", "certificates"});
        QVERIFY(answer.answered);
        // SoftHSM shows a slot with an uninitialised token next to the ones in use. Only the
        // initialised token is looked at, so the empty slot cannot overwrite the list.
        QJsonArray certificates;
        for (const QJsonValue& token : answer.json.value("tokens").toArray())
            if (token.toObject().value("initialized").toBool())
                certificates = token.toObject().value("certificates").toArray();
        QCOMPARE(certificates.size(), 1);
        // The certificate travels as base64 text within JSON and must come out as the same DER
        // bytes, since thumbprints and signatures are computed from them.
        QCOMPARE(QByteArray::fromBase64(certificates[0].toObject().value("value").toString().toLatin1()),
                 root.der);
        QCOMPARE(certificates[0].toObject().value("label").toString(), QString("cert 1"));
        QCOMPARE(certificates[0].toObject().value("id").toString(), QString("31"));
    }

    // ------------------------------------------------------------------ whole

    void unknownIdAndNoFix() {
        // The plain context has no token library in its kit, which the second half uses: the check
        // exists there but ends in Skip.
        const Readiness::Context context = Context(Kit::CryptoPro);
        EXPECT_STATUS(Readiness::Run(context, "no_such_check"), CheckStatus::Skip);
        // Starts as true to show that ApplyFix clears the flag when there is nothing to apply. The
        // call still returns the state of the check and not an error.
        bool applied = true;
        const CheckResult result = Readiness::ApplyFix(context, "token_library", &applied);
        QVERIFY(!applied);
        EXPECT_STATUS(result, CheckStatus::Skip);
    }

    void runAllLogsEveryCheck() {
        Readiness::Context context = Context(Kit::CryptoProRutoken);
        context.browserIds = QStringList{"chromium.desktop"};
        const LogCapture log;
        const std::vector<CheckResult> results = Readiness::RunAll(context);
        // Eight follows from the plan: four fixed checks, one for the single browser, then root
        // certificates, trusted sites and one summary for the user's certificates, as no token
        // library lies under the root.
        QCOMPARE(results.size(), std::size_t(8));
        // Only the beginning of the line is compared, since the reason after it differs from check
        // to check. The level is chosen from the status in the same way as in cryptoProvider.
        for (const CheckResult& result : results)
            QVERIFY2(log.HasStart(result.status == CheckStatus::Fail   ? "ERROR"
                                  : result.status == CheckStatus::Warn ? "WARN"
                                                                       : "INFO",
                                  QString::fromStdString("Readiness: " + result.id + ": " +
                                                         Readiness::StatusWord(result.status) + ": ")),
                     qPrintable(log.Dump()));
        // The run as a whole is marked by a start and an end line. It ends as successful even
        // though some checks fail, because this speaks of the run and not of its findings.
        QVERIFY(log.Has("TRACE Readiness: start"));
        QVERIFY(log.Has("TRACE Readiness: successful"));
    }

private:
    using Command = TestSupport::Command;

    // The plain context for most tests: the kit, the temporary root, the probe program and an
    // explicitly empty list of browsers. There is no configuration; tests that need one set it on
    // the copy they get. It must be called after init, since it uses root_.
    Readiness::Context Context(Kit kit) const {
        Readiness::Context context;
        context.kit = kit;
        context.root = root_->Fs();
        context.probeProgram = ProbeProgram();
        context.browserIds = QStringList{};
        return context;
    }

    // A fresh softhsm token directory with one token holding certs, and
    // softhsm in place of the Rutoken library under the test root.
    bool PrepareToken(const std::vector<TokenCertificates::TestCert>& certs, bool hidden) {
        QDir tokens(softhsm_.filePath("tokens"));
        // Tokens of earlier rows are deleted first, because softhsm_ outlives them and a second
        // token would add its certificates to the plan.
        if (!tokens.removeRecursively() || !QDir().mkpath(tokens.path()))
            return false;
        TokenCertificates::Token token;
        QString error;
        // IsValid is asked first, so Create runs only on a usable token. If IsValid already fails,
        // the warning that follows has no text.
        if (!token.IsValid() || !token.Create("readiness", certs, hidden, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        // QFile::copy refuses to replace a file, so the copy is skipped when the library is in
        // place; the helper can thus be called more than once on the same root.
        return root_->MakeDir("/usr/lib") &&
               (root_->Exists("/usr/lib/librtpkcs11ecp.so") ||
                QFile::copy("/usr/lib/softhsm/libsofthsm2.so", root_->Path("/usr/lib/librtpkcs11ecp.so")));
    }

    bool InstallInto(const QString& store, const QString& file) {
        return TestSupport::Run(standIns_.Path("certmgr"), {"-inst", "-store", store, "-file", file}).ok;
    }

    // The program drops SOFTHSM2_CONF with the rest of its caller's
    // environment; its test build keeps it, so the probe finds the test token.
    Readiness::Context TokenContext(Kit kit) const {
        Readiness::Context context = Context(kit);
        // Replaces the ordinary probe program set by Context. Tests with a prepared token need
        // this one, or the probe would not find the token.
        context.probeProgram = TestSupport::Paths::kLoopbackProgram;
        return context;
    }

    // Writes a key and a self-signed certificate next to each other, as base.key and base.pem. It
    // is valid for 30 days from now, so it has to be made during the test and not kept as a file.
    static bool MakeCert(const QString& base, const QString& subject) {
        return TestSupport::Run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                            base + ".key", "-out", base + ".pem", "-days", "30",
                                            "-subj", subject})
            .ok;
    }

    QTemporaryDir dataDir_;
    QTemporaryDir downloads_;
    QTemporaryDir softhsm_;
    TestSupport::ScopedLimits limits_;
    TestSupport::StandIns standIns_;
    // Replaced by init for each row and null before the first one, so initTestCase and the
    // constructor cannot use it.
    std::unique_ptr<Root> root_;
};

// Runs the tests under QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a source file and not in a header, so the generated moc code has to be included after
// it.
QTEST_GUILESS_MAIN(TestReadiness)
#include "test_readiness.moc"
