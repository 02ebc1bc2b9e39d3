/*
 * Tests how signed configuration documents are accepted: the Ed25519 signature, the expiry date,
 * the serial that must not fall, the record file that keeps serials, the signing script and the
 * HTTPS download. Keys and signatures come from tools/sign-config.sh, so initTestCase has to make
 * both key files before the other slots run. The _data slots supply rows, and their partners build
 * a document in a temporary directory, run the check and compare the reason with the expected
 * text. Tests of the record point the program at a state directory of their own through
 * ScopedLimits. Those that check the log note its length first and read only what was added after
 * it.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/global_holder.h"
#include "core/logger.h"
#include "fixtures/https_fixture.h"
#include "privilege/document_policy.h"
#include "privilege/document_signature.h"
#include "engine/document.h"
#include "support/log_reader.h"
#include "support/scoped_limits.h"
#include "support/test_paths.h"

using namespace Kavrel;

namespace {

// Carries neither serial nor expires; Doc() adds those fields when a row needs them.
const QString kDocument = R"({"installationPackages": [], "machineRootCertsToAdd": []})";

// Publishing addresses for the serial tables: the deb document at the
// service ("@A") and at a mirror ("@B"), the rpm document at the service
// ("@P"); "@deb" and "@rpm" are the documents' names the record keeps.
const QString kDeb = "linux_deb_config.json";
const QString kRpm = "linux_rpm_config.json";
// A and B end in the same file name, so their serials count for one document. P shares A's host
// and path but not the file name, so it counts separately.
const QString kAddressA = "https://config.example/api/" + kDeb;
const QString kAddressB = "https://mirror.example/" + kDeb;
const QString kAddressP = "https://config.example/api/" + kRpm;
// 2026-03-01T00:00:00Z, the policy table's "now".
constexpr qint64 kNow = 1772323200;

// The publishing pipeline's own command.
QByteArray Sign(const QStringList& arguments, bool* ok = nullptr) {
    QProcess p;
    // The arguments go to the script as a list, without a shell, so temporary paths need no
    // quoting.
    p.start(QString::fromUtf8(TestSupport::Paths::kSourceDir) + "/tools/sign-config.sh", arguments);
    // waitForFinished is false when the script cannot be started or runs longer than 30 seconds.
    // The exit code means something only after a normal exit, so the exit status is tested before
    // it.
    const bool done = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
                      p.exitCode() == 0;
    if (ok)
        *ok = done;
    // Trimming drops the final newline, which would otherwise count in the key length that
    // initTestCase compares and end up inside publicKey_.
    return p.readAllStandardOutput().trimmed();
}

// Replaces the whole content and returns false if the file cannot be opened or write reports
// another byte count. The buffer is flushed when f goes out of scope, so whoever opens the file
// after the call sees the complete text.
bool Write(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// An unreadable file and an empty one both give an empty array, so tests that expect no file ask
// QFile::exists instead.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Expand(QString text) {
    return text.replace("@A", kAddressA)
        .replace("@B", kAddressB)
        .replace("@P", kAddressP)
        .replace("@deb", kDeb)
        .replace("@rpm", kRpm);
}

// A document with extra top-level fields ("" for none), as JSON text.
QString Doc(const QString& fields) {
    // The fields are spliced in before the closing brace, so the caller passes them without a
    // comma at either end: "serial": 5 becomes the third member of the object.
    return fields.isEmpty() ? kDocument
                            : R"({"installationPackages": [], "machineRootCertsToAdd": [], )" +
                                  fields + "}";
}

// A missing file, broken JSON and a record without "serials" all come out as an empty object.
// Tests that must tell these apart look at the file or parse it themselves.
QJsonObject Serials(const QString& recordPath) {
    return QJsonDocument::fromJson(Read(recordPath)).object().value("serials").toObject();
}

// Hidden entries are included so that a leftover dot file would show up too. The list is sorted by
// name, which the comparisons with two names rely on.
QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// lstat looks at a symbolic link itself, not at its target. The mask drops the file type and keeps
// the permission bits, so 0100600 becomes 0600; a path that cannot be examined gives 0.
mode_t ModeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// fromLine is the number of log lines taken before the step under test, so warnings from earlier
// rows are not counted. The brackets tie the match to the level field instead of a word in the
// message.
QStringList Problems(int fromLine) {
    QStringList problems;
    for (const QString& line : TestSupport::LogLines().mid(fromLine))
        if (line.contains("] [WARN] ") || line.contains("] [ERROR] "))
            problems << line;
    return problems;
}

// A state directory of the test's own, for the serial record.
struct PrivateState {
    // The members are built in declaration order before this body runs: state needs work, and
    // record needs state. The state directory is only named, not created, so the first accepted
    // document has to create it.
    PrivateState() { limits.StateDirAt(state.toStdString()); }
    QTemporaryDir work;
    QString state = work.filePath("state");
    QString record = state + "/document-serials.json";
    // Declared last and therefore destroyed first, before work deletes the directory it refers to.
    TestSupport::ScopedLimits limits;
};

// Turns the result into one string: empty means accepted, anything else is the reason. A refusal
// that gives no reason gets a text of its own, because an empty string would read as acceptance.
std::string Accept(const QString& document, const QString& address, qint64 now) {
    std::string why;
    if (!Privilege::AcceptSignedDocument(document.toStdString(), address.toStdString(), now, &why))
        return why.empty() ? "refused without a reason" : why;
    return {};
}

}  // namespace

// Qt Test runs initTestCase first, then pairs each test slot with the _data slot of the same name
// and calls it once per row. Slots without a _data partner run once.
class TestDocumentSignature : public QObject {
    Q_OBJECT
private slots:
    // If a check fails here, Qt Test runs none of the other tests, so they can count on logging,
    // both key files and publicKey_ being there.
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dir_));
        // Nothing here may touch the machine's own serial record.
        QVERIFY(QDir(dir_.path()).mkdir("suite-state"));
        // limits_ is a member so that this redirection outlives the slot; tests of the record put
        // a ScopedLimits of their own on top of it.
        limits_.StateDirAt(dir_.filePath("suite-state").toStdString());
        bool ok = false;
        Sign({"--new-key", Key()}, &ok);
        QVERIFY(ok);
        // The second key makes signatures that are well formed but do not belong to publicKey_, as
        // the "other" rows need.
        Sign({"--new-key", OtherKey()}, &ok);
        QVERIFY(ok);
        publicKey_ = Sign({"--public-key", Key()}, &ok);
        QVERIFY(ok);
        // An Ed25519 public key is 32 bytes, and Base64 turns those into 44 characters including
        // one "=" of padding.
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
        // Document and signature are both good in this row, so the refusal can only come from the
        // key: four Base64 characters hold three bytes, not 32.
        QTest::newRow("built-in key broken") << "base64" << "AAAA"
                                             << "the built-in public key is not";
    }
    // Builds the document and its signature file as the row asks, then checks acceptance and, on
    // refusal, that the reason contains the expected text.
    void verify() {
        QFETCH(QString, signature);
        QFETCH(QString, key);
        QFETCH(QString, reason);
        QTemporaryDir work;
        const QString document = work.filePath("config.json");
        QVERIFY(Write(document, kDocument.toUtf8()));
        const QString sig = document + ".sig";
        // Starts as true because the "missing" row makes no signature at all and must still pass
        // the check below.
        bool ok = true;
        // "raw", "tampered" and "short" start from a genuine signature and are changed further
        // down, so that the one change is all that separates them from the accepted row.
        if (signature == "base64" || signature == "raw" || signature == "tampered" ||
            signature == "short")
            Sign({Key(), document}, &ok);
        else if (signature == "other")
            Sign({OtherKey(), document}, &ok);
        else if (signature == "garbage")
            ok = Write(sig, "not a signature at all\n");
        QVERIFY(ok);
        // Replaces the script's Base64 text with the bytes it stands for; both forms have to be
        // accepted.
        if (signature == "raw")
            QVERIFY(Write(sig, QByteArray::fromBase64(Read(sig))));
        // One trailing space leaves the JSON's meaning as it was, so this is refused only if the
        // signature covers the exact bytes of the file.
        if (signature == "tampered")
            QVERIFY(Write(document, Read(document) + " "));
        // A signature of 64 bytes takes 88 Base64 characters; the first 40 of them decode to 30
        // bytes.
        if (signature == "short")
            QVERIFY(Write(sig, Read(sig).left(40)));
        // Any value but "right" is itself handed over as the key.
        const QByteArray publicKey = key == "right" ? publicKey_ : key.toLatin1();
        std::string why;
        const bool accepted = Privilege::VerifyDocument(document.toStdString(), sig.toStdString(),
                                                        publicKey.toStdString(), &why);
        QCOMPARE(accepted, reason.isEmpty());
        if (!accepted)
            QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
    }

    // What a verified document must also be: in force, and no older than
    // what this machine accepted before for the same document, from any
    // address. Records keyed by address ("@A") are what earlier versions
    // wrote; the program writes them per document ("@deb").
    void policy_data() {
        QTest::addColumn<QString>("record");    // the serial record before; "" none
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("document");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("reason");    // "" when accepted
        QTest::addColumn<QString>("after");     // serials recorded after; "=" unchanged, "" no file
        QTest::addColumn<QStringList>("logged");  // every WARN and ERROR line, in order

        // The record is keyed by address here while the expected results name "@deb", so each
        // accepted newer serial also shows the record being rewritten per document.
        const QString a7 = R"({"serials": {"@A": 7}})";
        // Ten months after kNow, so rows that use it cannot be refused for their expiry date.
        const QString valid = R"("expires": "2027-01-01")";
        QTest::newRow("first document on this machine")
            << "" << "@A" << Doc(R"("serial": 5, )" + valid) << kNow << "" << R"({"@deb": 5})"
            << QStringList{};
        QTest::newRow("newer serial recorded")
            << a7 << "@A" << Doc(R"("serial": 9, )" + valid) << kNow << "" << R"({"@deb": 9})"
            << QStringList{};
        // An equal serial is accepted, since fetching the same document twice is normal. "=" also
        // demands that the file stays byte for byte the same, so the old address key remains when
        // the serial does not rise.
        QTest::newRow("same document again")
            << a7 << "@A" << Doc(R"("serial": 7, )" + valid) << kNow << "" << "=" << QStringList{};
        QTest::newRow("rolled back")
            << a7 << "@A" << Doc(R"("serial": 4, )" + valid) << kNow
            << "serial 4 is older than serial 7 accepted for @deb" << "=" << QStringList{};
        // B has no entry in the record; the refusal comes from the file name it shares with A.
        QTest::newRow("older copy at another address")
            << a7 << "@B" << Doc(R"("serial": 4, )" + valid) << kNow
            << "serial 4 is older than serial 7 accepted for @deb" << "=" << QStringList{};
        QTest::newRow("newer document at another address")
            << a7 << "@B" << Doc(R"("serial": 8, )" + valid) << kNow << "" << R"({"@deb": 8})"
            << QStringList{};
        // Mirror at 100, the service at 200: the mirror's 100 again is a
        // rollback, whatever the mirror's own earlier record says.
        QTest::newRow("mirror's copy older than the service's")
            << R"({"serials": {"@deb": 200}})" << "@B" << Doc(R"("serial": 100, )" + valid)
            << kNow << "serial 100 is older than serial 200 accepted for @deb" << "="
            << QStringList{};
        // B's own entry of 100 would let this document through. The highest serial among the
        // addresses of a document decides, here 200.
        QTest::newRow("old record: a mirror's own lower serial does not count")
            << R"({"serials": {"@A": 200, "@B": 100}})" << "@B"
            << Doc(R"("serial": 100, )" + valid) << kNow
            << "serial 100 is older than serial 200 accepted for @deb" << "=" << QStringList{};
        // 8 is above both 7 and 3, so it is accepted. The entries for A and B merge into one for
        // the deb document, and P's entry moves to the rpm document's name with its 300 intact.
        QTest::newRow("old record: rewritten per document")
            << R"({"serials": {"@A": 7, "@B": 3, "@P": 300}})" << "@B"
            << Doc(R"("serial": 8, )" + valid) << kNow << "" << R"({"@deb": 8, "@rpm": 300})"
            << QStringList{};
        // The address entry holds 9 and the name entry 7; taking the name entry alone would
        // wrongly accept 8.
        QTest::newRow("old and new keys of a document: the highest counts")
            << R"({"serials": {"@A": 9, "@deb": 7}})" << "@B" << Doc(R"("serial": 8, )" + valid)
            << kNow << "serial 8 is older than serial 9 accepted for @deb" << "="
            << QStringList{};
        QTest::newRow("the rpm document's serial does not hold back the deb document's")
            << R"({"serials": {"@rpm": 300}})" << "@A" << Doc(R"("serial": 100, )" + valid)
            << kNow << "" << R"({"@deb": 100, "@rpm": 300})" << QStringList{};
        QTest::newRow("the rpm document's own record holds")
            << R"({"serials": {"@deb": 500, "@rpm": 300}})" << "@P"
            << Doc(R"("serial": 200, )" + valid) << kNow
            << "serial 200 is older than serial 300 accepted for @rpm" << "=" << QStringList{};
        // Query and fragment are cut off before the name is taken, so "?v=9#top" does not make a
        // new document with no history.
        QTest::newRow("named by its file name, not its query")
            << R"({"serials": {"@deb": 7}})" << "https://m.example/x/@deb?v=9#top"
            << Doc(R"("serial": 6, )" + valid) << kNow
            << "serial 6 is older than serial 7 accepted for @deb" << "=" << QStringList{};
        // "%5F" is an encoded underscore; once decoded, the name equals linux_deb_config.json and
        // its recorded 7 applies.
        QTest::newRow("file name percent-encoded")
            << R"({"serials": {"@deb": 7}})" << "https://m.example/linux%5Fdeb_config.json"
            << Doc(R"("serial": 6, )" + valid) << kNow
            << "serial 6 is older than serial 7 accepted for @deb" << "=" << QStringList{};
        // Nothing names its document but the address itself.
        QTest::newRow("address without a file name")
            << R"({"serials": {"@deb": 7}})" << "https://m.example/"
            << Doc(R"("serial": 6, )" + valid) << kNow << ""
            << R"({"@deb": 7, "https://m.example/": 6})" << QStringList{};

        // A bare date is good through the end of that day in UTC. kNow is the first second of 1
        // March, so 28 February has just run out; the next row goes one second back and is
        // accepted.
        QTest::newRow("expired: the day after the date")
            << "" << "@A" << Doc(R"("serial": 5, "expires": "2026-02-28")") << kNow
            << "expired on 2026-02-28" << "" << QStringList{};
        QTest::newRow("last second of the expiry date")
            << "" << "@A" << Doc(R"("serial": 5, "expires": "2026-02-28")") << kNow - 1 << ""
            << R"({"@deb": 5})" << QStringList{};
        // 02:00 at +03:00 is 23:00 UTC on 28 February, an hour before kNow. Ignoring the offset
        // would put the expiry two hours in the future.
        QTest::newRow("expired: date-time with an offset")
            << "" << "@A" << Doc(R"("serial": 5, "expires": "2026-03-01T02:00:00+03:00")") << kNow
            << "expired on 2026-03-01T02:00:00+03:00" << "" << QStringList{};
        // Read as UTC, this is exactly kNow, and a document is expired from that moment on, not
        // only after it.
        QTest::newRow("date-time without an offset is UTC")
            << "" << "@A" << Doc(R"("serial": 5, "expires": "2026-03-01T00:00")") << kNow
            << "expired on 2026-03-01T00:00" << "" << QStringList{};
        // Ends one and a half seconds after kNow, which also shows that fractions of a second are
        // accepted.
        QTest::newRow("date-time not reached")
            << "" << "@A" << Doc(R"("serial": 5, "expires": "2026-03-01T00:00:01.5Z")") << kNow
            << "" << R"({"@deb": 5})" << QStringList{};

        // With nothing recorded, a document without either field is accepted with two warnings,
        // and as there is no serial to keep, no record file is made.
        QTest::newRow("no serial, no expiry, nothing recorded")
            << "" << "@A" << Doc("") << kNow << "" << ""
            << QStringList{"[WARN] CheckCfgSignature: the document from @A has no serial",
                           "[WARN] CheckCfgSignature: the document from @A has no expiry date"};
        // Once a serial is on record, a document can no longer do without one; otherwise leaving
        // the field out would get round the rollback check.
        QTest::newRow("no serial after one was recorded")
            << a7 << "@B" << Doc(valid) << kNow
            << "the document has no serial, but serial 7 was accepted for @deb" << "="
            << QStringList{};
        // Its own document's record when there is one, else any.
        QTest::newRow("no serial after the other family's was recorded")
            << R"({"serials": {"@rpm": 300}})" << "@A" << Doc(valid) << kNow
            << "the document has no serial, but serial 300 was accepted for @rpm" << "="
            << QStringList{};
        QTest::newRow("no serial: its own document's record named")
            << R"({"serials": {"@deb": 7, "@rpm": 300}})" << "@B" << Doc(valid) << kNow
            << "the document has no serial, but serial 7 was accepted for @deb" << "="
            << QStringList{};
        QTest::newRow("no expiry")
            << a7 << "@A" << Doc(R"("serial": 8)") << kNow << "" << R"({"@deb": 8})"
            << QStringList{"[WARN] CheckCfgSignature: the document from @A has no expiry date"};

        // 9007199254740992 is 2 to the power of 53, where a double can no longer tell neighbouring
        // whole numbers apart: adding one gives the same value. The quoted "7" shows that digits
        // in a string are not taken for a number.
        for (const char* serial : {"-1", "1.5", R"("7")", "null", "true", "9007199254740992"})
            QTest::addRow("serial %s", serial)
                << a7 << "@A" << Doc(QString(R"("serial": %1, )").arg(serial) + valid) << kNow
                << QString("serial %1 is not a whole number").arg(serial) << "=" << QStringList{};
        // Each document has serial 9, above the recorded 7, so only the date can cause the
        // refusal. The unchanged record shows that the serial of a refused document is not kept.
        // 2027 is no leap year, hence no 29 February, and 20270131 is a JSON number instead of a
        // string.
        for (const char* expires :
             {R"("2027-02-29")", R"("31.01.2027")", "20270131", R"("2027-01-31T24:00:00Z")",
              R"("2027-01-31 12:00")", R"("2027-1-31")", R"("")", R"("2027-01-31T12:00+3")"})
            QTest::addRow("expires %s", expires)
                << a7 << "@A" << Doc(QString(R"("serial": 9, "expires": %1)").arg(expires))
                << kNow << QString("expires %1 is not an ISO 8601 date").arg(expires) << "="
                << QStringList{};
        // An array is valid JSON, so this row fails on the type of the top level and not on
        // parsing.
        QTest::newRow("document is no JSON object")
            << a7 << "@A" << R"(["serial", 9])" << kNow << "the document is not a JSON object"
            << "=" << QStringList{};

        // A cut-off record must not refuse every document for ever.
        QTest::newRow("corrupt record replaced")
            << R"({"serials": {"@A": 7)" << "@A" << Doc(R"("serial": 2, )" + valid) << kNow << ""
            << R"({"@deb": 2})" << QStringList{"[ERROR] DocumentSerials: failed: "};
        // The recorded serial is a string here, which spoils the record as a whole: serial 2 is
        // accepted although the text says 7, and the error is logged.
        QTest::newRow("record with a bad serial replaced")
            << R"({"serials": {"@A": "7"}})" << "@A" << Doc(R"("serial": 2, )" + valid) << kNow
            << "" << R"({"@deb": 2})" << QStringList{"[ERROR] DocumentSerials: failed: "};
    }
    // Puts the row's record and document in place, calls the check once, then compares four
    // things: the reason, the record, the logged problems and the content of the state directory.
    void policy() {
        QFETCH(QString, record);
        QFETCH(QString, address);
        QFETCH(QString, document);
        QFETCH(qint64, now);
        QFETCH(QString, reason);
        QFETCH(QString, after);
        QFETCH(QStringList, logged);
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkdir("state"));
        const QString state = work.filePath("state");
        TestSupport::ScopedLimits limits;
        limits.StateDirAt(state.toStdString());
        const QString recordPath = state + "/document-serials.json";
        // Makes sure the redirection took effect; otherwise the checks below would look at a file
        // the program does not use.
        QCOMPARE(QString::fromStdString(Privilege::DocumentSerialsPath().string()), recordPath);
        if (!record.isEmpty())
            QVERIFY(Write(recordPath, Expand(record).toUtf8()));
        const QString path = work.filePath("config.json");
        QVERIFY(Write(path, document.toUtf8()));

        // Taken right before the call, so that Problems() returns only what this row logged.
        const int before = TestSupport::LogLines().size();
        const QString why = QString::fromStdString(Accept(path, Expand(address), now));
        QVERIFY2(reason.isEmpty() ? why.isEmpty() : why.contains(Expand(reason)), qPrintable(why));

        // "=" compares raw bytes, so even a rewrite with the same meaning fails. A new record is
        // compared as parsed JSON, where spacing and the order of keys do not matter.
        if (after == "=")
            QCOMPARE(Read(recordPath), Expand(record).toUtf8());
        else if (after.isEmpty())
            QVERIFY(!QFile::exists(recordPath));
        else
            QCOMPARE(Serials(recordPath), QJsonDocument::fromJson(Expand(after).toUtf8()).object());
        const QStringList problems = Problems(before);
        // A difference in number ends the test here, which keeps problems[i] below within the
        // list.
        QCOMPARE(problems.size(), logged.size());
        for (int i = 0; i < logged.size(); ++i)
            QVERIFY2(problems[i].contains(Expand(logged[i])), qPrintable(problems[i]));
        // Only the record itself is left behind.
        QCOMPARE(Entries(state),
                 after.isEmpty() ? QStringList{} : QStringList{"document-serials.json"});
    }

    // Documents accepted one after another, each step's record the one the
    // program wrote at the step before: "ADDRESS SERIAL" per step.
    void history_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("reasons");  // per step, "" when accepted
        QTest::addColumn<QString>("after");        // the record at the end
        QTest::newRow("mirror at 100, the service at 200, the mirror at 100 again")
            << QStringList{"@B 100", "@A 200", "@B 100"}
            << QStringList{"", "", "serial 100 is older than serial 200 accepted for @deb"}
            << R"({"@deb": 200})";
        // The two documents are counted apart: 100 is fine after the rpm document's 300, then 50
        // falls below 100 and 299 below 300. Refused steps leave no trace in the final record.
        QTest::newRow("the rpm document, then an older deb document")
            << QStringList{"@P 300", "@B 100", "@A 50", "@P 299"}
            << QStringList{"", "", "serial 50 is older than serial 100 accepted for @deb",
                           "serial 299 is older than serial 300 accepted for @rpm"}
            << R"({"@deb": 100, "@rpm": 300})";
        // A first run has nothing older to hold a document against.
        QTest::newRow("any serial on a first run")
            << QStringList{"@B 0", "@A 0"} << QStringList{"", ""} << R"({"@deb": 0})";
    }
    void history() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, reasons);
        QFETCH(QString, after);
        // Guards reasons[i] in the loop against a row with lists of different length.
        QCOMPARE(steps.size(), reasons.size());
        // Made once per row and not per step, so that each step meets the record left by the one
        // before.
        const PrivateState world;
        const QString path = world.work.filePath("config.json");
        for (int i = 0; i < steps.size(); ++i) {
            const QStringList step = steps[i].split(' ');
            // The same file is overwritten at each step, so only the address and the serial can
            // tell the documents apart. The expiry date lies far beyond kNow and plays no part.
            QVERIFY(Write(path, Doc(QString(R"("serial": %1, "expires": "2099-01-01")")
                                        .arg(step[1]))
                                    .toUtf8()));
            const QString why = QString::fromStdString(Accept(path, Expand(step[0]), kNow));
            QVERIFY2(reasons[i].isEmpty() ? why.isEmpty() : why.contains(Expand(reasons[i])),
                     qPrintable(steps[i] + ": " + why));
        }
        QCOMPARE(Serials(world.record), QJsonDocument::fromJson(Expand(after).toUtf8()).object());
    }

    // A record another account could have written is no record: the
    // document is refused and the record left as it is.
    void untrusted_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        // In 0606 the last digit lets other accounts write; in 0620 of the next row it is the
        // middle digit, for the group. Either one is enough for a refusal.
        QTest::newRow("record writable by others")
            << "chmod record 0606" << "document-serials.json may be written by others (mode 0606)";
        QTest::newRow("record writable by its group")
            << "chmod record 0620" << "document-serials.json may be written by others (mode 0620)";
        QTest::newRow("directory writable by others")
            << "chmod dir 0777" << "/state may be written by others (mode 0777)";
        QTest::newRow("record is a symbolic link")
            << "link record" << "document-serials.json is a symbolic link";
        // The link leads to a proper directory with a proper record, so this is refused only if
        // the link itself is examined and not what it points to.
        QTest::newRow("directory is a symbolic link")
            << "link dir" << "/state-link is not a directory";
        QTest::newRow("record is a directory")
            << "directory record" << "document-serials.json is not a regular file";
        // Only root can give a file to another account; CI runs as root.
        if (::geteuid() == 0) {
            // The tests run as root when these rows exist, so root is the owner the expected text
            // names.
            QTest::newRow("record of another account")
                << "chown record" << "document-serials.json belongs to uid 65534, not root";
            QTest::newRow("directory of another account")
                << "chown dir" << "/state belongs to uid 65534, not root";
        }
    }
    // Sets up a record that would be acceptable, spoils exactly what the row names, and checks
    // that the document is refused and no file was changed.
    void untrusted() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        QTemporaryDir work;
        const QString state = work.filePath("state");
        const QString record = state + "/document-serials.json";
        const QByteArray recorded = Expand(R"({"serials": {"@A": 9}})").toUtf8();
        QVERIFY(QDir(work.path()).mkdir("state"));
        // Set explicitly because the mode mkdir gives depends on the umask; a directory its group
        // can write to could be refused for a reason the row does not mean.
        QCOMPARE(::chmod(QFile::encodeName(state).constData(), 0700), 0);
        const QString elsewhere = work.filePath("elsewhere.json");
        // The target for the "link record" row. It exists in every row so that the last check can
        // be the same for all.
        QVERIFY(Write(elsewhere, recorded));
        QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner));
        // The directory the program is told to use. Only "link dir" changes it, while record keeps
        // naming the file by its real path.
        QString dir = state;
        const QByteArray recordName = QFile::encodeName(record);
        const QByteArray stateName = QFile::encodeName(state);
        if (damage == "link record") {
            QVERIFY(QFile::link(elsewhere, record));
        } else if (damage == "directory record") {
            QVERIFY(QDir(state).mkdir("document-serials.json"));
        } else if (damage == "link dir") {
            QVERIFY(QFile::link(state, work.filePath("state-link")));
            QVERIFY(Write(record, recorded));
            dir = work.filePath("state-link");
        } else {
            QVERIFY(Write(record, recorded));
            QVERIFY(QFile::setPermissions(record, QFile::ReadOwner | QFile::WriteOwner));
        }
        // The damage is done after the record is written and its mode set, because setPermissions
        // would undo it.
        if (damage == "chmod record 0606")
            QCOMPARE(::chmod(recordName.constData(), 0606), 0);
        if (damage == "chmod record 0620")
            QCOMPARE(::chmod(recordName.constData(), 0620), 0);
        if (damage == "chmod dir 0777")
            QCOMPARE(::chmod(stateName.constData(), 0777), 0);
        if (damage == "chown record")
            QCOMPARE(::chown(recordName.constData(), 65534, 65534), 0);
        if (damage == "chown dir")
            QCOMPARE(::chown(stateName.constData(), 65534, 65534), 0);

        TestSupport::ScopedLimits limits;
        limits.StateDirAt(dir.toStdString());
        const QString path = work.filePath("config.json");
        // Serial 12 is above the recorded 9 and the date is far off, so with a sound record this
        // document would be accepted; the refusal has to come from the damage.
        QVERIFY(Write(path, Doc(R"("serial": 12, "expires": "2099-01-01")").toUtf8()));
        const QString why = QString::fromStdString(Accept(path, kAddressA, kNow));
        QVERIFY2(why.contains(reason), qPrintable(why));
        // Left out where the record is a directory, since Read() cannot open one. With "link
        // record" this reads through the link.
        if (damage != "directory record")
            QCOMPARE(Read(record), recorded);
        // Shows that the program did not write through the link to a file outside its directory.
        QCOMPARE(Read(elsewhere), recorded);
    }

    // A missing state directory is made private; the record is private
    // whatever the umask, and replaced by a new file rather than rewritten
    // in place, so that no moment shows half a record.
    void record_replaced_whole() {
        const PrivateState world;
        const QTemporaryDir& work = world.work;
        const QString& state = world.state;
        const QString& record = world.record;
        const QString path = work.filePath("config.json");
        QVERIFY(Write(path, Doc(R"("serial": 5, "expires": "2099-01-01")").toUtf8()));
        // With a umask of 0 the system removes no permission bits, so the 0700 and 0600 below must
        // come from the program's own calls. The old umask is put back before the first check,
        // because a failing check returns at once and would leave 0 set for later tests.
        const mode_t umask = ::umask(0);
        const std::string first = Accept(path, kAddressA, kNow);
        ::umask(umask);
        QVERIFY2(first.empty(), first.c_str());
        QCOMPARE(ModeOf(state), mode_t(0700));
        QCOMPARE(ModeOf(record), mode_t(0600));
        QCOMPARE(Serials(record), QJsonObject({{kDeb, 5}}));

        // A second hard link keeps the first record's file reachable after its name is taken over.
        // Writing in place would change both names at once; a new file moved over the record
        // leaves this one with serial 5.
        const QString old = work.filePath("old-record");
        QCOMPARE(::link(QFile::encodeName(record).constData(), QFile::encodeName(old).constData()),
                 0);
        const QByteArray firstRecord = Read(record);
        QVERIFY(Write(path, Doc(R"("serial": 6, "expires": "2099-01-01")").toUtf8()));
        const std::string second = Accept(path, kAddressA, kNow);
        QVERIFY2(second.empty(), second.c_str());
        QCOMPARE(Serials(record), QJsonObject({{kDeb, 6}}));
        QCOMPARE(Read(old), firstRecord);
        // Checked again because the second record is a new file, whose mode does not carry over
        // from the first.
        QCOMPARE(ModeOf(record), mode_t(0600));
        // The temporary file used for the replacement must be gone too.
        QCOMPARE(Entries(state),
                 QStringList{"document-serials.json"});
    }

    // A run killed while it records a serial leaves the old record or the
    // new one, never a torn one: the next run can always read it.
    void killedWhileRecording() {
        const PrivateState world;
        const QTemporaryDir& work = world.work;
        const QString& record = world.record;
        const QString path = work.filePath("config.json");
        QVERIFY(Write(path, Doc(R"("serial": 1, "expires": "2099-01-01")").toUtf8()));
        // A complete record exists before the first kill, so finding it empty or unreadable later
        // cannot be blamed on a child that had no time to write.
        QVERIFY(Accept(path, kAddressA, kNow).empty());
        for (int round = 0; round < 20; ++round) {
            // The child loops until it is killed and never leaves the block below, so it cannot
            // return into Qt Test and run the remaining tests a second time.
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // Serials rise from address to address, so every call writes.
                for (int serial = 2;; ++serial) {
                    const QString doc = work.filePath(QString("c%1.json").arg(round));
                    Write(doc, Doc(QString(R"("serial": %1, "expires": "2099-01-01")").arg(serial)).toUtf8());
                    // The added digit changes the file name and with it the document: serials 2
                    // and 9 both go to the name ending in "2", so the record grows to several
                    // entries.
                    Accept(doc, kAddressA + QString::number(serial % 7), kNow);
                }
            }
            // Spreads the kills over different moments of a write: 1000 microseconds in round 0,
            // 8919 in round 1, 16838 in round 2 and 4757 in round 3, always below 21000.
            QThread::usleep(1000 + (round * 7919) % 20000);
            // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up.
            QCOMPARE(::kill(child, SIGKILL), 0);
            int status = 0;
            // Waits until the child is really gone; before that it could still replace the record
            // while it is being read here.
            QCOMPARE(::waitpid(child, &status, 0), child);
            // Parsed directly because Serials() would turn a torn record into an empty object and
            // hide the parser's message.
            QJsonParseError error{};
            QJsonDocument::fromJson(Read(record), &error);
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
            QVERIFY(!Serials(record).isEmpty());
        }
        // The run after the kills reads the record and goes on.
        QVERIFY(Write(path, Doc(R"("serial": 100000, "expires": "2099-01-01")").toUtf8()));
        const std::string after = Accept(path, kAddressA, kNow);
        QVERIFY2(after.empty(), after.c_str());
    }

    // The signing script writes serial and expires into the document, keeps
    // the rest, and what it signs the program accepts.
    void sign_script_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<qint64>("serial");    // -1: the time of signing
        QTest::addColumn<QString>("expires");  // "+N": N days from today (UTC); "" refused
        // The old serial and the past date have to be replaced. The Cyrillic name and a size
        // beyond 32 bits show whether the rest survives being read and written again.
        const QByteArray sample =
            R"({"serial": 3, "expires": "2000-01-01", )"
            R"("installationPackages": [{"name": "Пакет", "size": 12345678901234}], )"
            R"("machineRootCertsToAdd": ["https://ca.example/root.cer"]})";
        // Without options the serial is the time of signing in seconds, so it rises by itself from
        // one signing to the next, and the document is valid for 180 days.
        QTest::newRow("defaults") << QStringList{} << sample << qint64(-1) << "+180";
        QTest::newRow("serial and days")
            << QStringList{"--serial", "42", "--valid-days", "10"} << sample << qint64(42) << "+10";
        // A date-time with an offset must appear in the document as given, not converted to UTC.
        QTest::newRow("expiry date-time")
            << QStringList{"--expires", "2030-01-01T12:00:00+03:00", "--serial", "7"} << sample
            << qint64(7) << "2030-01-01T12:00:00+03:00";
        QTest::newRow("negative serial")
            << QStringList{"--serial", "-1"} << sample << qint64(0) << "";
        QTest::newRow("serial not a number")
            << QStringList{"--serial", "abc"} << sample << qint64(0) << "";
        QTest::newRow("days not a number")
            << QStringList{"--valid-days", "x"} << sample << qint64(0) << "";
        QTest::newRow("no such date")
            << QStringList{"--expires", "2030-02-30"} << sample << qint64(0) << "";
        QTest::newRow("not an ISO date")
            << QStringList{"--expires", "tomorrow"} << sample << qint64(0) << "";
        // "--valid" is the beginning of "--valid-days"; a shortened option must be refused and not
        // guessed.
        QTest::newRow("unknown option") << QStringList{"--valid", "3"} << sample << qint64(0) << "";
        QTest::newRow("document is no JSON")
            << QStringList{} << QByteArray("serial = 3\n") << qint64(0) << "";
        QTest::newRow("document is no object")
            << QStringList{} << QByteArray("[1, 2]\n") << qint64(0) << "";
    }
    // Signs a document with the script and compares the result with the original; on success the
    // program's own checks then have to accept it.
    void sign_script() {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, document);
        QFETCH(qint64, serial);
        QFETCH(QString, expires);
        QTemporaryDir work;
        const QString path = work.filePath("linux_deb_config.json");
        QVERIFY(Write(path, document));
        // The mode is compared again after signing, so a rewritten document that falls back to
        // default permissions is noticed.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        // Clock and date are read before and after signing, because a second or midnight may pass
        // in between.
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        const QDate startDay = QDateTime::currentDateTimeUtc().date();
        bool ok = false;
        Sign(options + QStringList{Key(), path}, &ok);
        const qint64 end = QDateTime::currentSecsSinceEpoch();
        const QDate endDay = QDateTime::currentDateTimeUtc().date();
        QCOMPARE(ok, !expires.isEmpty());
        if (!ok) {
            // A refused call must leave the document byte for byte as it was, with no signature
            // and no temporary file beside it.
            QCOMPARE(Read(path), document);
            QVERIFY(!QFile::exists(path + ".sig"));
            QCOMPARE(Entries(work.path()), QStringList{"linux_deb_config.json"});
            return;
        }

        const QJsonObject signedTop = QJsonDocument::fromJson(Read(path)).object();
        const QJsonValue gotSerial = signedTop.value("serial");
        // Qt gives a LongLong only for a whole JSON number, so a serial written as a string or
        // with a fraction fails here.
        QVERIFY(gotSerial.toVariant().userType() == QMetaType::LongLong);
        if (serial < 0) {
            QVERIFY(gotSerial.toVariant().toLongLong() >= start);
            QVERIFY(gotSerial.toVariant().toLongLong() <= end);
        } else {
            QCOMPARE(gotSerial.toVariant().toLongLong(), serial);
        }
        const QString gotExpires = signedTop.value("expires").toString();
        // "+10" means ten days from today; either the day before signing or the day after it may
        // be the start, in case midnight passed.
        if (expires.startsWith('+')) {
            const int days = expires.mid(1).toInt();
            QVERIFY2(gotExpires == startDay.addDays(days).toString(Qt::ISODate) ||
                         gotExpires == endDay.addDays(days).toString(Qt::ISODate),
                     qPrintable(gotExpires));
        } else {
            QCOMPARE(gotExpires, expires);
        }
        // The two fields are taken out of both copies, as the sample has them already, and what
        // remains must be equal.
        QJsonObject rest = signedTop;
        QJsonObject original = QJsonDocument::fromJson(document).object();
        for (const char* field : {"serial", "expires"}) {
            rest.remove(field);
            original.remove(field);
        }
        QCOMPARE(rest, original);
        QCOMPARE(ModeOf(path), mode_t(0640));
        QCOMPARE(Entries(work.path()),
                 (QStringList{"linux_deb_config.json", "linux_deb_config.json.sig"}));

        std::string why;
        QVERIFY2(Privilege::VerifyDocument(path.toStdString(), (path + ".sig").toStdString(),
                                           publicKey_.toStdString(), &why),
                 why.c_str());
        // An empty state directory, so that no earlier serial can hold the new one back.
        QTemporaryDir state;
        TestSupport::ScopedLimits limits;
        limits.StateDirAt(state.path().toStdString());
        const int before = TestSupport::LogLines().size();
        // Uses the real clock, not kNow, because the script worked out the default expiry from
        // today's date.
        why = Accept(path, kAddressA, QDateTime::currentSecsSinceEpoch());
        QVERIFY2(why.empty(), why.c_str());
        // A document without a serial or an expiry date is accepted with a warning, so an empty
        // list shows that the script wrote both where the program looks for them.
        QCOMPARE(Problems(before), QStringList{});
        QCOMPARE(Serials(state.filePath("document-serials.json")).value(kDeb), gotSerial);
    }

    // Through the download the window and the fleet commands share: with a
    // key, a document counts only with its signature, in force and not
    // older than before; without a key, as before.
    void download_data() {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("signature");  // "right", "other", "none"
        QTest::addColumn<QStringList>("options");  // for the signing script
        QTest::addColumn<QString>("record");       // before; "@URL" the served address, "@NAME"
                                                   // its file name
        QTest::addColumn<QString>("refused");      // "" when fetched
        QTest::addColumn<QString>("after");        // the record after; "" no file
        // Has the file name of the served document on another host, so its recorded 9 counts
        // against the download; the address below it ends in another name and does not.
        const QString otherAddress = "https://old.example/signed.json";
        const QString otherDocument = "https://old.example/config.json";
        QTest::newRow("signed document")
            << true << "right" << QStringList{"--serial", "8"} << "" << "" << R"({"@NAME": 8})";
        QTest::newRow("wrong signature")
            << true << "other" << QStringList{} << "" << "the signature does not match" << "";
        QTest::newRow("signature missing")
            << true << "none" << QStringList{} << "" << "no signature at @URL.sig" << "";
        QTest::newRow("no key: unsigned document")
            << false << "none" << QStringList{} << "" << "" << "";
        QTest::newRow("rolled back")
            << true << "right" << QStringList{"--serial", "5"} << R"({"serials": {"@URL": 9}})"
            << "serial 5 is older than serial 9 accepted for @NAME" << R"({"@URL": 9})";
        QTest::newRow("older copy from another address")
            << true << "right" << QStringList{"--serial", "5"}
            << QString(R"({"serials": {"%1": 9}})").arg(otherAddress)
            << "serial 5 is older than serial 9 accepted for @NAME"
            << QString(R"({"%1": 9})").arg(otherAddress);
        QTest::newRow("rolled back, record per document")
            << true << "right" << QStringList{"--serial", "5"} << R"({"serials": {"@NAME": 9}})"
            << "serial 5 is older than serial 9 accepted for @NAME" << R"({"@NAME": 9})";
        // 9 is recorded for config.json, so 5 is accepted for signed.json. Writing the record
        // turns the old address into its file name and keeps the 9.
        QTest::newRow("another document's record holds nothing back")
            << true << "right" << QStringList{"--serial", "5"}
            << QString(R"({"serials": {"%1": 9}})").arg(otherDocument) << ""
            << R"({"config.json": 9, "@NAME": 5})";
        QTest::newRow("expired")
            << true << "right" << QStringList{"--expires", "2001-01-01"} << ""
            << "expired on 2001-01-01" << "";
        QTest::newRow("newer than recorded")
            << true << "right" << QStringList{"--serial", "10"} << R"({"serials": {"@URL": 9}})"
            << "" << R"({"@NAME": 10})";
        // Without a key neither the serial nor the date is looked at: 5 passes although 9 is
        // recorded, and the record stays as it was.
        QTest::newRow("no key: old and expired document")
            << false << "right" << QStringList{"--serial", "5", "--expires", "2001-01-01"}
            << R"({"serials": {"@URL": 9}})" << "" << R"({"@URL": 9})";
    }
    // Serves one document from the local HTTPS server, downloads it the way the program does, and
    // compares the result, the logged refusal and the record.
    void download() {
        QFETCH(bool, withKey);
        QFETCH(QString, signature);
        QFETCH(QStringList, options);
        QFETCH(QString, record);
        QFETCH(QString, refused);
        QFETCH(QString, after);
        // The server is started by the first row and kept in server_ for the rows after it.
        if (!server_) {
            server_ = std::make_unique<KavrelTest::HttpsFixture>();
            QString error;
            QVERIFY2(server_->Start(&error), qPrintable(error));
            server_->TrustCa();
        }
        const QString url = server_->BaseUrl() + "/files/signed.json";
        // The server's address is known only while the test runs, so the rows use placeholders
        // that are filled in here.
        const auto expand = [&url](QString text) {
            return text.replace("@URL", url).replace("@NAME", "signed.json");
        };
        QTemporaryDir downloads;
        Core::GlobalHolder::DownloadDir() = downloads.path().toStdString();
        QTemporaryDir state;
        TestSupport::ScopedLimits limits;
        limits.StateDirAt(state.path().toStdString());
        const QString recordPath = state.filePath("document-serials.json");
        if (!record.isEmpty())
            QVERIFY(Write(recordPath, expand(record).toUtf8()));

        const QString served = server_->RootDir() + "/signed.json";
        QVERIFY(Write(served, kDocument.toUtf8()));
        // All rows share the server's directory; a signature left by the row before would spoil
        // the one that expects none.
        QFile::remove(served + ".sig");
        bool ok = true;
        // The script writes serial and expires into the served file itself before signing it, so
        // the document has to be in place first.
        if (signature != "none")
            Sign(options + QStringList{signature == "right" ? Key() : OtherKey(), served}, &ok);
        QVERIFY(ok);
        const int before = TestSupport::LogLines().size();
        // An empty key stands for a program without one, which turns the signature, serial and
        // expiry checks off.
        const Engine::CfgDownload result = Engine::DownloadCfgDocument(
            url.toStdString(), withKey ? publicKey_.toStdString() : std::string());
        const bool fetched = refused.isEmpty();
        QCOMPARE(result.fetched, fetched);
        QCOMPARE(bool(result.configuration), fetched);
        // The filter holds the fixed start of the message, so other errors logged during the
        // download do not count as refusals.
        const QStringList refusals = TestSupport::LogLines().mid(before).filter(
            "[ERROR] CheckCfgSignature: failed: document refused: ");
        QCOMPARE(refusals.size(), fetched ? 0 : 1);
        // The size check above has ensured that there is exactly one entry to read.
        if (!fetched)
            QVERIFY2(refusals[0].contains("document refused: " + expand(refused)),
                     qPrintable(refusals[0]));
        if (after.isEmpty())
            QVERIFY(!QFile::exists(recordPath));
        else
            QCOMPARE(Serials(recordPath), QJsonDocument::fromJson(expand(after).toUtf8()).object());
    }

private:
    QString Key() const { return dir_.filePath("maker.pem"); }
    QString OtherKey() const { return dir_.filePath("other.pem"); }

    // Declared first and so destroyed last: it holds the key files and the suite's state
    // directory, which the members below may still refer to.
    QTemporaryDir dir_;
    TestSupport::ScopedLimits limits_;
    // The Base64 text as the script prints it, in the form VerifyDocument and DownloadCfgDocument
    // receive it.
    QByteArray publicKey_;
    std::unique_ptr<KavrelTest::HttpsFixture> server_;
};

// Creates a QCoreApplication without a window system, so the tests run on machines without a
// display.
QTEST_GUILESS_MAIN(TestDocumentSignature)
#include "test_document_signature.moc"
