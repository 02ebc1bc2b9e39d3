// The parts of fleet mode that need no machine to change: the commands'
// argument reading, the report's envelope, the host's package-manager
// family, the one-run lock, the logger's tap and the installed-version query.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/global_holder.h"
#include "core/logger.h"
#include "fleet/options.h"
#include "fleet/report.h"
#include "fleet/run_lock.h"
#include "platform/linux/package_linux.h"
#include "platform/linux/process_runner.h"
#include "support/engine_world.h"
#include "support/log_reader.h"
#include "support/test_paths.h"

using namespace Kavrel;
using Fleet::Command;

// Qt Test runs initTestCase first, then each test slot, once per row where a slot with the same
// name and _data fills a table. The slots share dir_, the logger and the process-wide run id, so
// each lock test uses its own file name to keep one slot's lock from deciding another's result.
class TestFleetParts : public QObject {
    Q_OBJECT
private slots:
    // Logging has to be up before the other slots run: envelope compares the report's log_file
    // with the logger's current path, and snapshotOfSeveralNames reads the lines logged during its
    // checks. A failure here keeps the other slots from running.
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dir_));
    }

    // A row is the command (apply or check), its arguments and what must come out. In rows with an
    // error the columns after it are only fillers, as options() compares them just when the error
    // is empty.
    void options_data() {
        QTest::addColumn<bool>("apply");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");  // start of the usage error; "" parsed
        QTest::addColumn<QString>("kit");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("dryRun");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("lockTimeout");
        QTest::newRow("kit and json") << false << QStringList{"--kit", "rutoken-full", "--json"} << ""
                                      << "rutoken-full" << true << false << "" << 0;
        // Uses apply because --dry-run belongs to that command alone; the row "dry run is apply's"
        // gives the same option to check and expects a refusal.
        QTest::newRow("equals forms") << true
                                      << QStringList{"--kit=jacarta-web", "--config-url=https://h/c.json",
                                                     "--dry-run"}
                                      << "" << "jacarta-web" << false << true << "https://h/c.json" << 0;
        // Errors are compared by their start, so this needs only the first kit of the list and
        // stays valid when kits are added after it.
        QTest::newRow("no kit") << false << QStringList{"--json"} << "--kit is required; kits: cryptopro, "
                                << "" << false << false << "" << 0;
        // The word differs from the accepted "cryptopro" in case alone, so matching has to be
        // exact.
        QTest::newRow("unknown kit, never a guess")
            << false << QStringList{"--kit", "CryptoPro"} << "unknown kit \"CryptoPro\"; kits: " << ""
            << false << false << "" << 0;
        QTest::newRow("kit without value") << false << QStringList{"--kit"} << "--kit needs a value"
                                           << "" << false << false << "" << 0;
        // The two values differ, so neither the first nor the last may win silently.
        QTest::newRow("kit twice") << true << QStringList{"--kit", "cryptopro", "--kit", "jacarta-web"}
                                   << "--kit given twice" << "" << false << false << "" << 0;
        QTest::newRow("dry run is apply's") << false << QStringList{"--kit", "cryptopro", "--dry-run"}
                                            << "unknown option \"--dry-run\"; options: --kit, --json, "
                                               "--config-url, --from, --lock-timeout, --help"
                                            << "" << false << false << "" << 0;
        // Here the list names --dry-run after --json, while the check row above goes from --json
        // straight to --config-url: the list offered depends on the command.
        QTest::newRow("unknown option") << true << QStringList{"--kit", "cryptopro", "-y"}
                                        << "unknown option \"-y\"; options: --kit, --json, --dry-run"
                                        << "" << false << false << "" << 0;
        QTest::newRow("stray word") << true << QStringList{"cryptopro"} << "unexpected argument \"cryptopro\""
                                    << "" << false << false << "" << 0;
        // A flag written with =1 is refused, not read as switched on.
        QTest::newRow("json takes no value") << false << QStringList{"--kit", "cryptopro", "--json=1"}
                                             << "--json takes no value" << "" << false << false << "" << 0;
        QTest::newRow("plain http refused")
            << false << QStringList{"--kit", "cryptopro", "--config-url", "http://h/c.json"}
            << "--config-url must be an https:// address" << "" << false << false << "" << 0;
        QTest::newRow("no host refused") << false << QStringList{"--kit", "cryptopro", "--config-url", "https:///c"}
                                         << "--config-url must be an https:// address" << "" << false
                                         << false << "" << 0;
        // A user name and password before the host make the address unacceptable although scheme
        // and host are both present.
        QTest::newRow("credentials refused")
            << false << QStringList{"--kit", "cryptopro", "--config-url", "https://u:p@h/c"}
            << "--config-url must be an https:// address" << "" << false << false << "" << 0;
        QTest::newRow("lock timeout") << false << QStringList{"--kit", "cryptopro", "--lock-timeout", "30"}
                                      << "" << "cryptopro" << false << false << "" << 30;
        // 86400 is 24 * 60 * 60 and still allowed; 86401 in the loop below is the first value
        // over. The option also stands before --kit, so order must not matter.
        QTest::newRow("lock timeout, a day, equals form")
            << true << QStringList{"--lock-timeout=86400", "--kit", "cryptopro"} << "" << "cryptopro"
            << false << false << "" << 86400;
        // Zero is the lowest value allowed and gives the same result as leaving the option out,
        // which the other rows expect as 0.
        QTest::newRow("lock timeout zero") << true << QStringList{"--kit", "cryptopro", "--lock-timeout", "0"}
                                           << "" << "cryptopro" << false << false << "" << 0;
        const QString badTimeout = "--lock-timeout must be a whole number of seconds from 0 to 86400, not ";
        // One row per bad value, each named after it. They cover one past the limit, signs,
        // fractions, exponents, hex, words and a leading space. The empty string yields
        // "--lock-timeout=", a value that is present but empty, so it gets the number error and
        // not the "needs a value" error of the row below.
        for (const char* bad : {"86401", "-1", "1.5", "1e3", "+5", "0x10", "ten", "", " 5", "999999"})
            QTest::addRow("lock timeout \"%s\" refused", bad)
                << true << QStringList{"--kit", "cryptopro", "--lock-timeout=" + QString(bad)}
                << badTimeout + "\"" + bad + "\"" << "" << false << false << "" << 0;
        QTest::newRow("lock timeout without value") << false << QStringList{"--kit", "cryptopro", "--lock-timeout"}
                                                    << "--lock-timeout needs a value" << "" << false
                                                    << false << "" << 0;
        QTest::newRow("from without value") << true << QStringList{"--kit", "cryptopro", "--from"}
                                            << "--from needs a value" << "" << false << false << ""
                                            << 0;
        QTest::newRow("lock timeout twice")
            << false << QStringList{"--lock-timeout", "1", "--kit", "cryptopro", "--lock-timeout", "2"}
            << "--lock-timeout given twice" << "" << false << false << "" << 0;
    }
    // Runs one row: builds the argument list, parses it for the row's command, then checks either
    // all the options or the start of the error.
    void options() {
        QFETCH(bool, apply);
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QString, kit);
        QFETCH(bool, json);
        QFETCH(bool, dryRun);
        QFETCH(QString, url);
        QFETCH(int, lockTimeout);
        std::vector<std::string> arguments;
        for (const QString& a : args)
            arguments.push_back(a.toStdString());
        const Fleet::ParsedOptions parsed =
            Fleet::ParseOptions(apply ? Command::Apply : Command::Check, arguments);
        const QString got = QString::fromStdString(parsed.error);
        // An empty error column means the row must parse, and only then do the option values mean
        // anything.
        if (error.isEmpty()) {
            QCOMPARE(got, QString());
            QCOMPARE(QString::fromStdString(parsed.options.kitWord), kit);
            // The word kept and the enum value chosen must name the same kit; checking one alone
            // would miss a wrong mapping between them.
            QCOMPARE(Fleet::KitWord(parsed.options.kit), kit.toStdString());
            QCOMPARE(parsed.options.json, json);
            QCOMPARE(parsed.options.dryRun, dryRun);
            QCOMPARE(QString::fromStdString(parsed.options.configUrl), url);
            QCOMPARE(parsed.options.lockTimeoutSeconds, lockTimeout);
        } else {
            // Only the start is compared, so a row can leave out the tail of a long list. A parse
            // that wrongly succeeds fails here too, since an empty text does not start with a
            // non-empty one.
            QVERIFY2(got.startsWith(error), qPrintable(got));
        }
    }

    // The bad option comes before -h on purpose: the help request must win even when an error was
    // met first, and must leave no error text behind.
    void helpWinsOverErrors() {
        const auto parsed = Fleet::ParseOptions(Command::Apply, {"--bogus", "-h"});
        QVERIFY(parsed.options.help);
        QVERIFY(parsed.error.empty());
        QVERIFY(QString::fromStdString(Fleet::Usage(Command::Apply)).contains("--dry-run"));
        QVERIFY(!QString::fromStdString(Fleet::Usage(Command::Check)).contains("--dry-run"));
    }

    // The words are stable and follow InstallKitType 0..6.
    void kitWords() {
        // The position in this list is the enum's number, so reordering it or inserting a word in
        // the middle breaks the match that the loop below relies on.
        const std::vector<std::string> expected{"cryptopro",    "cryptopro-rutoken", "cryptopro-jacarta",
                                                "rutoken-full", "rutoken-plugin",    "jacarta-full",
                                                "jacarta-web"};
        QCOMPARE(Fleet::KitWords(), expected);
        // Goes number to word and back for each kit: 3 gives "rutoken-full", which must give 3
        // again. The bound 7 has to grow with the list above.
        for (int i = 0; i < 7; ++i) {
            const auto kit = static_cast<Core::InstallKitType>(i);
            QCOMPARE(Fleet::KitFromWord(Fleet::KitWord(kit)), std::optional(kit));
        }
        QVERIFY(!Fleet::KitFromWord("").has_value());
    }

    // Checks a fresh report first, then the same one after its outcome, kit and configuration are
    // set, so both the defaults and the changes are covered.
    void envelope() {
        // Set before the report is made; run_id is expected to carry this value further down.
        Core::GlobalHolder::Guid() = "run-1";
        Fleet::Report report("diagnose");
        QVERIFY(report.Set("checks", QJsonArray{QJsonObject{{"id", "pcscd"}}}));
        // The envelope's own keys are not a command's to set.
        QVERIFY(!report.Set("changed", true));
        QVERIFY(!report.Set("schema_version", 2));
        QVERIFY(!report.Set("duration_seconds", 0));
        // Parses the text as a reader of the output would, so a report that is not valid JSON
        // gives an empty object and fails the next checks.
        const QJsonObject o = QJsonDocument::fromJson(report.Json()).object();
        QCOMPARE(o["schema"].toString(), QString("orvant-installer/report"));
        QCOMPARE(o["schema_version"].toInt(), 1);
        QCOMPARE(o["command"].toString(), QString("diagnose"));
        // Compared as a QJsonValue and not with toBool(), which also gives false for a missing
        // key. This way the key must be there and be a boolean.
        QCOMPARE(o["changed"], QJsonValue(false));
        QCOMPARE(o["failed"], QJsonValue(false));
        // A missing key reads as undefined, for which isNull() is false, so these three keys must
        // be present with an explicit null until they are set.
        QVERIFY(o["kit"].isNull());
        QVERIFY(o["config_url"].isNull());
        QVERIFY(o["config_sha256"].isNull());
        QCOMPARE(o["run_id"].toString(), QString("run-1"));
        QCOMPARE(o["log_file"].toString(),
                 QString::fromStdString(Core::Logger::Instance().CurrentPath().string()));
        QVERIFY(o["duration_seconds"].isDouble() && o["duration_seconds"].toDouble() >= 0);
        const QJsonObject host = o["host"].toObject();
        for (const char* key : {"os", "os_version", "package_manager", "arch"})
            QVERIFY2(host[key].isString(), key);
        QCOMPARE(o["checks"].toArray().size(), 1);
        // Together these two checks make the output exactly one line: a single newline, and it
        // comes right after the closing brace.
        QVERIFY(report.Json().endsWith("}\n"));
        QCOMPARE(report.Json().count('\n'), 1);

        report.SetOutcome(true, true, "it failed");
        report.SetKit("cryptopro");
        // The address is known but the hash is empty, and an empty hash must be written as null,
        // not as "".
        report.SetConfig("https://h/c.json", "");
        const QJsonObject after = report.Object();
        QCOMPARE(after["changed"], QJsonValue(true));
        QCOMPARE(after["msg"].toString(), QString("it failed"));
        QCOMPARE(after["kit"].toString(), QString("cryptopro"));
        QVERIFY(after["config_sha256"].isNull());
    }

    // apply's report has an entry per intermediate certificate of the
    // document, as it has per root certificate, in the schema's shape.
    void intermediateCertificatesReport() {
        // The engine runs against a made-up world, so nothing on this machine is fetched or
        // installed. Everything the run finds is put into the world before the engine is built.
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        world.installed = {{"csp", "5.0.1"}, {"cades", "2.0.3"}, {"panel", "1.1"}};
        world.sites = EngineWorld::Sites{"https://a.example", "https://b.example"};
        world.store = Core::RootStore{{std::string(40, 'a'), {"CN=root-one", "2036"}},
                                      {std::string(40, 'b'), {"CN=root-two", "2036"}}};
        // Three addresses, one for each outcome: already in the store, to be added, and failing.
        // Their order matters, as the entries are checked by position.
        cfg->SetIntermediateCertsUrls({"https://certs.example/in-store.cer",
                                       "https://certs.example/new.cer",
                                       "https://certs.example/gone.cer"});
        // The address leads to a thumbprint of forty c's, and the same thumbprint is put into the
        // intermediate store below, so this certificate needs no action.
        world.certs["https://certs.example/in-store.cer"] = {std::string(40, 'c'), "CN=Old CA"};
        world.certs["https://certs.example/new.cer"] = {std::string(40, 'd'), "CN=New CA"};
        // The trailing true makes this address fail, which shows later as the "cannot fetch"
        // reason.
        world.certs["https://certs.example/gone.cer"] = {std::string(40, 'e'), "CN=Gone", true};
        (*world.intermediateStore)[std::string(40, 'c')] = {"CN=Old CA", "2030"};
        WorldMachine machine(world);
        Engine::KitEngine engine(cfg, Core::InstallKitType::CryptoProRutoken, Engine::Mode::Apply,
                                 machine);
        Engine::Observer quiet;
        // The run has to come before Intermediates() is read, as it decides what became of each
        // address.
        const Engine::Verdict verdict = engine.Run(quiet);
        // The one added is a change, what the Ansible module's "changed" reads.
        QVERIFY(verdict.changes);

        const QJsonArray entries = Fleet::CertificatesValue(engine.Intermediates());
        QCOMPARE(entries.size(), 3);
        QStringList actions;
        for (const QJsonValue& entry : entries)
            actions << entry["action"].toString();
        // Same order as the addresses set above: "none" for in-store, "add" for new, "failed" for
        // gone.
        QCOMPARE(actions, (QStringList{"none", "add", "failed"}));
        const QJsonObject added = entries[1].toObject();
        QCOMPARE(added["url"].toString(), QString("https://certs.example/new.cer"));
        QCOMPARE(added["thumbprint"].toString(), QString(40, 'd'));
        QCOMPARE(added["subject"].toString(), QString("CN=New CA"));
        // Entries keep the same keys whatever happened; one that did not fail has its reason as
        // null, not left out.
        QVERIFY(added["reason"].isNull());
        const QString reason = entries[2]["reason"].toString();
        // The reason must carry the address as well as the cause, so a reader can tell which
        // certificate failed without looking at the other fields.
        QVERIFY2(reason.startsWith("intermediate certificate https://certs.example/gone.cer failed") &&
                     reason.contains("cannot fetch"),
                 qPrintable(reason));
        // Nothing was fetched, so there is no thumbprint to give, even though the world has one on
        // record for this address.
        QVERIFY(entries[2]["thumbprint"].isNull());

        // The schema knows the key and each entry's keys, no more, no fewer.
        QFile file(QString(TestSupport::Paths::kSourceDir) + "/SourceFiles/fleet/report.schema.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject schema = QJsonDocument::fromJson(file.readAll()).object();
        // The key is required only under the schema's first condition, so the test reads that
        // branch by position. Moving the condition within allOf needs a change here.
        const QJsonObject then = schema["allOf"][0]["then"].toObject();
        QVERIFY(then["required"].toArray().contains("intermediate_certificates"));
        QCOMPARE(then["properties"]["intermediate_certificates"]["items"]["$ref"].toString(),
                 QString("#/$defs/certificate"));
        QStringList required;
        for (const QJsonValue& key : schema["$defs"]["certificate"]["required"].toArray())
            required << key.toString();
        // The schema may list its required keys in any order, so both lists are sorted before they
        // are compared.
        required.sort();
        QStringList keys = added.keys();
        keys.sort();
        QCOMPARE(keys, required);
    }

    // A row is a distribution's id, the ids it says it is like, separated by spaces, and the
    // family expected from the two.
    void packageManagerFamily_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("idLike");
        QTest::addColumn<QString>("family");
        QTest::newRow("debian") << "debian" << "" << "deb";
        // The id alone is not what decides here: one of the words in the second column has to be
        // recognised.
        QTest::newRow("mint, by its likes") << "linuxmint" << "ubuntu debian" << "deb";
        QTest::newRow("astra") << "astra" << "" << "deb";
        QTest::newRow("red os") << "redos" << "" << "rpm";
        QTest::newRow("alma, by its likes") << "almalinux" << "rhel centos fedora" << "rpm";
        QTest::newRow("manjaro") << "manjaro" << "arch" << "arch";
        QTest::newRow("unknown") << "plan9" << "" << "unknown";
        // The id contains "debian" as a part, so a substring search would wrongly answer "deb".
        QTest::newRow("a word inside another is not it") << "debianish" << "" << "unknown";
    }
    void packageManagerFamily() {
        QFETCH(QString, id);
        QFETCH(QString, idLike);
        QFETCH(QString, family);
        QCOMPARE(QString::fromStdString(
                     Fleet::PackageManagerFamily(id.toStdString(), idLike.toStdString())),
                 family);
    }

    // A second holder is refused at once and told who holds the lock.
    void oneRunAtATime() {
        // Both locks live in this one process, so the refusal has to work between two objects and
        // not only between two programs.
        const std::string path = dir_.filePath("run.lock").toStdString();
        std::string why;
        {
            // The scope ends the first holder's life, which is what must release the lock for the
            // attempt after it.
            Fleet::RunLock first;
            QVERIFY(first.TryAcquire(path, &why));
            Fleet::RunLock second;
            QVERIFY(!second.TryAcquire(path, &why));
            // The holder is this very process, so its own id is the one the message must name.
            QCOMPARE(QString::fromStdString(why),
                     QString("another orvant-installer run (process %1) holds %2")
                         .arg(QCoreApplication::applicationPid())
                         .arg(QString::fromStdString(path)));
        }
        Fleet::RunLock again;
        QVERIFY2(again.TryAcquire(path, &why), "released with its holder");
        Fleet::RunLock nowhere;
        // The folder does not exist, so the file cannot be created. This must read as an unusable
        // file, not as another run holding the lock.
        QVERIFY(!nowhere.TryAcquire(dir_.filePath("missing/run.lock").toStdString(), &why));
        QVERIFY(QString::fromStdString(why).startsWith("cannot open the lock file"));
    }

    // --lock-timeout: a lock released during the wait is taken; one never
    // released is given up at the end of the wait, not before; a stop
    // signal ends the wait; a file that cannot be used is not waited for.
    void waitForTheLock() {
        using std::chrono::milliseconds;
        const std::string path = dir_.filePath("wait.lock").toStdString();
        std::string why;
        // Plays the other run with a plain flock and returns the descriptor that holds it, or -1.
        // Such a lock belongs to the open file description, so it conflicts with a RunLock in the
        // same process; closing the descriptor frees it.
        const auto hold = [&path] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? fd : -1;
        };

        // Released by its holder on the first retry: taken on the next.
        int holder = hold();
        QVERIFY(holder >= 0);
        int calls = 0;
        {
        Fleet::RunLock released;
        // Ten minutes is only a ceiling. The callback runs between attempts, and its result says
        // whether to stop waiting. The one here frees the lock and returns false, so the next
        // attempt should succeed and the test takes no such time.
        QVERIFY2(released.WaitAcquire(path, milliseconds(600000), &why,
                                      [&](milliseconds) {
                                          ++calls;
                                          ::close(holder);
                                          return false;
                                      }),
                 why.c_str());
        // Exactly one: the first attempt failed, one retry was announced, and the next attempt
        // took the lock.
        QCOMPARE(calls, 1);
        QVERIFY(released.Held());
        }

        // Never released: refused once the wait is over, naming the holder.
        holder = hold();
        QVERIFY(holder >= 0);
        calls = 0;
        Fleet::RunLock given;
        const auto start = std::chrono::steady_clock::now();
        // The callback returns at once without sleeping, so the time that passes has to come from
        // WaitAcquire itself.
        QVERIFY(!given.WaitAcquire(path, milliseconds(300), &why, [&](milliseconds) {
            ++calls;
            return false;
        }));
        const auto waited = std::chrono::steady_clock::now() - start;
        QVERIFY2(waited >= milliseconds(300), "gave up before the wait was over");
        // Busy() tells "someone else holds it" apart from "the file cannot be used", which the
        // last case below checks from the other side.
        QVERIFY(given.Busy());
        QVERIFY2(QString::fromStdString(why).startsWith("another orvant-installer run"), why.c_str());
        // Retries are spaced, not a busy loop: at most one per poll interval.
        QVERIFY2(calls >= 1 && calls <= 3, qPrintable(QString::number(calls)));

        // No wait: refused at once, no retry.
        calls = 0;
        Fleet::RunLock atOnce;
        // The holder from the case before still has the lock, so only the zero wait can end this
        // attempt.
        QVERIFY(!atOnce.WaitAcquire(path, milliseconds(0), &why, [&](milliseconds) {
            ++calls;
            return false;
        }));
        QVERIFY(atOnce.Busy());
        QCOMPARE(calls, 0);

        // A stop signal ends even a day's wait at the first retry.
        calls = 0;
        Fleet::RunLock stopped;
        // Returning true asks for the stop. Were it ignored, the test would sit here for a day, so
        // the large limit proves that the wait ended for the right reason.
        QVERIFY(!stopped.WaitAcquire(path, std::chrono::hours(24), &why, [&](milliseconds) {
            ++calls;
            return true;
        }));
        QCOMPARE(calls, 1);
        ::close(holder);

        // A lock file that cannot be opened is not waited for.
        calls = 0;
        Fleet::RunLock nowhere;
        // Waiting cannot make a missing folder appear, so the callback must not run even once
        // although a day is allowed.
        QVERIFY(!nowhere.WaitAcquire(dir_.filePath("missing/wait.lock").toStdString(),
                                     std::chrono::hours(24), &why, [&](milliseconds) {
                                         ++calls;
                                         return false;
                                     }));
        QVERIFY(!nowhere.Busy());
        QCOMPARE(calls, 0);
        QVERIFY2(QString::fromStdString(why).startsWith("cannot open the lock file"), why.c_str());
    }

    // No other account can open the lock, so none can hold it; a file an
    // older version left open to all is replaced, even while someone holds
    // a lock on it (root).
    void userCannotHoldTheLock() {
        // Only root can switch to another account and create files that belong to uid 0, and both
        // are needed below.
        if (::geteuid() != 0)
            QSKIP("needs root: the test locks as another account");
        // A folder of its own, since a QTemporaryDir starts out open to its owner alone and the
        // other account has to get inside this one.
        QTemporaryDir dir;
        // Others may list and enter the folder but not write to it, so what they can do depends on
        // the lock file's own mode.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
        const std::string path = dir.filePath("run.lock").toStdString();
        const int old = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        QVERIFY(old >= 0);
        // The mode given to open() is cut down by the umask; with 077 the file would end up 0600
        // and the old state would not be reproduced. Setting it again afterwards makes it exactly
        // 0644.
        QCOMPARE(::fchmod(old, 0644), 0);
        ::close(old);

        // As nobody: open the file read-only and hold a lock on it.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            // The group goes first: once the user id is dropped, the process may no longer change
            // its group. The child leaves with _exit so that it does not run the test program's
            // own cleanup.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = ::open(path.c_str(), O_RDONLY);
            // flock does not need write access, so being able to read the file is enough to hold
            // an exclusive lock on it. The letter tells the parent whether that worked.
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        // Waits until the child has its lock, so the attempt below cannot run too early. With the
        // write end closed on this side, a child that exits early gives 0 bytes instead of a hang.
        QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(answer, 'y');  // the old file did let another account lock it

        std::string why;
        Fleet::RunLock lock;
        // Taken while the child still holds its lock. The result is kept and checked only after
        // the child is killed and reaped, because a failing check returns at once and would leave
        // it paused.
        const bool taken = lock.TryAcquire(path, &why);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        QVERIFY2(taken, why.c_str());
        struct stat info {};
        QCOMPARE(::stat(path.c_str(), &info), 0);
        // The mask keeps the permission bits and drops the file type that st_mode also carries.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(info.st_uid, uid_t(0));

        // And now nobody cannot even open it.
        const pid_t prober = ::fork();
        // Exit code 0 means the open was refused for lack of permission, 1 that it worked or
        // failed for another reason, and 3 that the account could not be switched.
        if (prober == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            ::_exit(::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(prober, &status, 0), prober);
        // The exit code means something only if the child exited by itself, so this is checked
        // first.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // What runs while the lock is held does not inherit it: a child that
    // outlives the run cannot keep the machine locked.
    void childrenDoNotInheritTheLock() {
        const std::string path = dir_.filePath("children.lock").toStdString();
        std::string why;
        Fleet::RunLock lock;
        QVERIFY2(lock.TryAcquire(path, &why), why.c_str());
        // ls looks at its own descriptors here, which are what a child started during a run
        // receives. Each is shown as a link to the file it has open, so an inherited lock would
        // show up by its path.
        const Platform::ProcessResult run =
            Platform::RunProcess({"/bin/ls", {"-l", "/proc/self/fd/"}});
        QVERIFY2(run.Ok(), run.FailureTail().c_str());
        QVERIFY(run.output.contains("->"));  // it did list its descriptors
        QVERIFY2(!run.output.contains(QByteArray::fromStdString(path)), run.output.constData());
    }

    // The version reported is dpkg's own; absent and option-like names give none.
    void installedVersion() {
        using Platform::Installer;
        // The expected version comes from asking dpkg-query directly, so the test is not tied to
        // one version of the system.
        QProcess query;
        query.start("dpkg-query", {"-W", "-f", "${Version}", "dpkg"});
        QVERIFY(query.waitForFinished(30000));
        const std::string dpkg = query.readAllStandardOutput().toStdString();
        QVERIFY(!dpkg.empty());
        QCOMPARE(Platform::InstalledVersionOf(Installer::PkgMgrType::Deb, "dpkg"),
                 std::optional<std::string>(dpkg));
        QVERIFY(!Platform::InstalledVersionOf(Installer::PkgMgrType::Deb, "kavrel-no-such").has_value());
        // The name is also an option of dpkg-query; passed on as it stands, it could bring back a
        // listing instead of a version.
        QVERIFY(!Platform::InstalledVersionOf(Installer::PkgMgrType::Deb, "--list").has_value());
        QVERIFY(!Platform::InstalledVersionOf(Installer::PkgMgrType::Undetermined, "dpkg").has_value());

        // The same question asked through a Package. It has two names, and the version expected is
        // that of dpkg, the first one.
        Platform::Package package;
        package.SetAdditionally({{"packageManager", "deb"}, {"packages", "dpkg coreutils"}});
        QCOMPARE(package.InstalledVersion(), dpkg);
    }

    // Against this machine's dpkg: one query for all of a package's names,
    // whatever mix of installed and unknown ones (dpkg-query's exit code 1
    // for an unknown name is an answer); a name that looks like an option
    // never reaches it.
    void snapshotOfSeveralNames_data() {
        QTest::addColumn<QString>("names");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("dpkgVersion");  // else none
        QTest::addColumn<int>("queries");
        QTest::newRow("all installed") << "dpkg coreutils" << true << true << 1;
        // One missing name makes the package not installed, yet the version is still found: the
        // unknown name is skipped and dpkg's is given.
        QTest::newRow("unknown first, then installed")
            << "kavrel-no-such dpkg coreutils" << false << true << 1;
        QTest::newRow("only unknown") << "kavrel-no-such kavrel-no-such-either" << false << false
                                      << 1;
        // The only name is dropped, which leaves nothing to ask, hence zero queries.
        QTest::newRow("option-like") << "--list" << false << false << 0;
    }
    void snapshotOfSeveralNames() {
        QFETCH(QString, names);
        QFETCH(bool, dpkgVersion);
        QProcess query;
        query.start("dpkg-query", {"-W", "-f", "${Version}", "dpkg"});
        QVERIFY(query.waitForFinished(30000));
        const std::string dpkg = query.readAllStandardOutput().toStdString();
        QVERIFY(!dpkg.empty());

        Platform::Package package;
        package.SetAdditionally({{"packageManager", "deb"}, {"packages", names.toStdString()}});
        package.SetMinimumRequiredVersion("1.0");
        Platform::PackageSnapshot snapshot;
        package.NameIn(snapshot);
        // Lives to the end of the slot and so spans the calls below, which are not handed the
        // snapshot themselves.
        const Platform::PackageSnapshot::Use use(snapshot);
        // Remembers how long the log is, so lines written by earlier rows are not counted against
        // this one.
        const int before = TestSupport::LogLines().size();
        QTEST(package.IsInstalled() == Core::Status::Ok, "installed");
        QCOMPARE(package.InstalledVersion(), dpkgVersion ? dpkg : std::string());
        // Read after both IsInstalled() and InstalledVersion(), so the single query has to have
        // served the two of them.
        QTEST(snapshot.Queries(), "queries");
        // A row with unknown names makes dpkg-query exit with 1, and that must not be logged as a
        // package manager error.
        for (const QString& line : TestSupport::LogLines().mid(before).filter("[ERROR]"))
            QVERIFY2(!line.contains("package manager"), qPrintable(line));
    }

private:
    // Holds the log and most of the lock files, and is removed with the test object.
    QTemporaryDir dir_;
};

// Runs without a GUI application, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestFleetParts)
#include "test_fleet_parts.moc"
