#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "core/text.h"
#include "platform/linux/installer_linux.h"
#include "platform/linux/package_linux.h"
#include "support/platform_support.h"
#include "support/scoped_limits.h"

using namespace Kavrel;
using Core::Status;
using Platform::Installer;
using PkgMgrType = Installer::PkgMgrType;
using TestSupport::LogCapture;

// QTest keeps column values in QVariant, so both enums have to be registered as metatypes before
// addColumn and QFETCH can use them. The declarations must stand at global scope, outside the
// anonymous namespace.
Q_DECLARE_METATYPE(Core::Status)
Q_DECLARE_METATYPE(Installer::PkgMgrType)

namespace {

using Extra = Core::Package::Additionally;

// Builds a package with just the settings a test names. The display name is fixed to "Test", which
// is the name that turns up in log lines such as "Test all required packages installed".
Platform::Package Make(const Extra& additionally, const std::string& installerName = "",
                       const std::string& minimum = "", const std::string& tag = "") {
    Platform::Package package;
    package.SetDisplayName("Test");
    package.SetAdditionally(additionally);
    package.SetInstallerName(installerName);
    package.SetMinimumRequiredVersion(minimum);
    package.SetTag(tag);
    return package;
}

// Turns a JSON array into the objects that SetPackageFiles takes. Text that does not parse gives
// an empty document and so no entries, and an array item that is not an object becomes an empty
// object instead of being dropped. A typing error in a test's JSON therefore shows up as a wrong
// count or status, not as a parse error.
std::vector<QJsonObject> Entries(const char* json) {
    std::vector<QJsonObject> entries;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array())
        entries.push_back(value.toObject());
    return entries;
}

// A file's lines, the last newline dropped; none when it is missing.
QStringList FileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A single trailing newline is dropped, so "a\nb\n" gives two lines, while "a\n\n" still gives
    // "a" and an empty line.
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith('\n'))
        text.chop(1);
    // Splitting an empty string would give a list holding one empty string. The check makes an
    // empty file count as no lines, which the call counts in snapshot rely on.
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// Converts to a QStringList because QCOMPARE prints the differing items of that type when a
// comparison fails.
QStringList List(const std::vector<std::string>& strings) {
    QStringList list;
    for (const std::string& s : strings)
        list << QString::fromStdString(s);
    return list;
}

}  // namespace

// Each private slot is a test that QTest calls by name, and a slot ending in _data fills the table
// for the test of the same name, which then runs once per row. The two must agree on column names
// and types, since QFETCH looks columns up by name at run time.
class TestPackageLinux : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dataDir_));
        QVERIFY(standIns_.Prepare());
    }
    // Runs after every row, also after a failed one, where a QVERIFY or QCOMPARE has returned
    // early from the test. A redirected tool or a process cap thus cannot leak into the next row.
    void cleanup() {
        limits_.Reset();
    }

    // An explicit packageManager entry is looked at first, and the installer's file name is used
    // when there is no such entry.
    void checkPackageManager_data() {
        QTest::addColumn<QString>("packageManager");  // "-" for none
        QTest::addColumn<QString>("installerName");
        QTest::addColumn<PkgMgrType>("expected");
        QTest::addColumn<QString>("warning");         // empty for none
        // The entry says rpm and the file name says deb: the entry wins. The warning column holds
        // the caller's "P: " prefix followed by the type's name.
        QTest::newRow("rpm") << "rpm" << "setup.deb" << PkgMgrType::Rpm << "P: RPM";
        QTest::newRow("deb") << "deb" << "" << PkgMgrType::Deb << "P: DEB";
        QTest::newRow("arch") << "arch" << "" << PkgMgrType::Arch << "P: ARCH";
        // Names are matched with case. An entry that is present but unknown settles the matter as
        // Undetermined, without a warning and without falling back to the suffix of setup.deb.
        QTest::newRow("capital Deb") << "Deb" << "setup.deb" << PkgMgrType::Undetermined << "";
        QTest::newRow("setup.rpm") << "-" << "setup.rpm" << PkgMgrType::Rpm << "";
        QTest::newRow("setup.deb") << "-" << "setup.deb" << PkgMgrType::Deb << "";
        // What follows the last dot decides: "a.deb.rpm" is an RPM. A name without a dot is taken
        // whole, which is why plain "rpm" in the next row gives the same answer.
        QTest::newRow("last suffix") << "-" << "a.deb.rpm" << PkgMgrType::Rpm << "";
        QTest::newRow("no dot") << "-" << "rpm" << PkgMgrType::Rpm << "";
        QTest::newRow("setup.tar") << "-" << "setup.tar" << PkgMgrType::Undetermined
                                   << "P: failed to determine packageManager";
        // The suffix is matched with case as well, but here, unlike with an unknown entry, the
        // failure is reported.
        QTest::newRow("capital suffix") << "-" << "setup.RPM" << PkgMgrType::Undetermined
                                        << "P: failed to determine packageManager";
        QTest::newRow("nothing") << "-" << "" << PkgMgrType::Undetermined
                                 << "P: failed to determine packageManager";
    }
    void checkPackageManager() {
        QFETCH(QString, packageManager);
        QFETCH(QString, installerName);
        QFETCH(PkgMgrType, expected);
        QFETCH(QString, warning);
        Extra extra;
        // "-" leaves the key out altogether, which is a different case from a key with some
        // unknown value.
        if (packageManager != "-")
            extra["packageManager"] = packageManager.toStdString();
        // The capture has to exist before the call it observes. It is a local, so every row starts
        // with its own.
        const LogCapture log;
        QCOMPARE(Make(extra, installerName.toStdString()).checkPackageManager("P: "), expected);
        // The whole log is compared, so an extra line fails the row just as a missing one does.
        QCOMPARE(log.Lines(), warning.isEmpty() ? QStringList() : QStringList{"WARN " + warning});
    }

    // Blanks separate pieces and do not make empty ones, whether they are doubled, at the edges or
    // the whole text.
    void split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("two blanks") << "a  b" << QStringList{"a", "b"};
        QTest::newRow("edges") << " a b " << QStringList{"a", "b"};
        QTest::newRow("one") << "abc" << QStringList{"abc"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blanks only") << "   " << QStringList{};
    }
    void split() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        // The same table is run through the bare split function and through GetStrings, so that a
        // string setting such as "trustedSites" is known to break up by the same rule.
        QCOMPARE(List(Kavrel::Core::Split(text.toStdString(), ' ')), pieces);
        QCOMPARE(List(Make({{"trustedSites", text.toStdString()}}).GetStrings("trustedSites")),
                 pieces);
    }

    // What a .deb needs, as "dpkg-deb -f FILE Depends Pre-Depends" says it.
    void debDependencies_data() {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("groups");  // "a>=1|b;c", "-" unreadable, "" none
        // Empty output means a package without dependencies, which is a valid result with no
        // groups. It must stay distinct from "-", where the text could not be understood.
        QTest::newRow("none") << QByteArray("") << "";
        // Commas separate groups that must all be met, and bars separate alternatives within a
        // group. "awk | mawk (>> 1.3)" becomes one group of two, shown as "awk|mawk>>1.3": the
        // version belongs to mawk alone.
        QTest::newRow("alternatives and versions")
            << QByteArray("Depends: libc6 (>= 2.34), awk | mawk (>> 1.3), pcscd\n") << "libc6>=2.34;awk|mawk>>1.3;pcscd";
        // A line that begins with a blank continues the field above it, so libqt5gui5 still
        // belongs to Depends. The Pre-Depends relations are added to the same list after those of
        // Depends.
        QTest::newRow("pre-depends and a continued line")
            << QByteArray("Depends: libqt5widgets5 (>= 5.15.1),\n libqt5gui5\nPre-Depends: dpkg (>= 1.19)\n")
            << "libqt5widgets5>=5.15.1;libqt5gui5;dpkg>=1.19";
        // The qualifier is kept apart from the name, in arch, and the test puts the colon back
        // when it shows the relation.
        QTest::newRow("architecture qualifier") << QByteArray("Depends: python3:any (= 3.11.2-1)\n") << "python3:any=3.11.2-1";
        QTest::newRow("qualifier for an architecture")
            << QByteArray("Depends: libc6:i386, libgcc-s1:amd64 | foo\n") << "libc6:i386;libgcc-s1:amd64|foo";
        // dpkg reads ":native" as an architecture of that name.
        QTest::newRow("native qualifier") << QByteArray("Depends: libc6:native\n") << "libc6:native";
        // Source packages' syntax, which dpkg refuses in a binary package.
        QTest::newRow("architecture restriction") << QByteArray("Depends: libc6 [amd64]\n") << "-";
        QTest::newRow("negated restriction") << QByteArray("Depends: libc6 [!i386]\n") << "-";
        QTest::newRow("build profile") << QByteArray("Depends: libc6 <!nocheck>\n") << "-";
        // One relation that cannot be read makes the whole result empty. Skipping it instead would
        // let a package pass with a requirement nobody had checked.
        QTest::newRow("empty qualifier") << QByteArray("Depends: libc6:\n") << "-";
        QTest::newRow("unknown token") << QByteArray("Depends: libc6 extra\n") << "-";
        QTest::newRow("obsolete operator") << QByteArray("Depends: libc6 (> 2)\n") << "-";
        QTest::newRow("not a relation") << QByteArray("Depends: $(shell rm)\n") << "-";
        // Text that is not empty but carries a field other than the two asked for is refused, not
        // read as "no dependencies".
        QTest::newRow("another field") << QByteArray("Conflicts: x\n") << "-";
        QTest::newRow("an unknown operator") << QByteArray("Depends: a (~ 1)\n") << "-";
    }
    void debDependencies() {
        QFETCH(QByteArray, fields);
        QFETCH(QString, groups);
        const auto parsed = Kavrel::Platform::ParseDebDependencies(fields);
        // "-" expects no result at all. The return is needed because the code below dereferences
        // parsed.
        if (groups == "-") {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QStringList shown;
        // Writes the parsed groups back in the table's notation. A relation with name "python3",
        // arch "any", op "=" and version "3.11.2-1" is shown as "python3:any=3.11.2-1"; without a
        // qualifier the colon is left out too.
        for (const auto& group : *parsed) {
            QStringList alternatives;
            for (const auto& r : group)
                alternatives << QString::fromStdString(r.name + (r.arch.empty() ? "" : ":" + r.arch) +
                                                       r.op + r.version);
            shown << alternatives.join('|');
        }
        QCOMPARE(shown.join(';'), groups);
    }

    // Whether dpkg -i itself would find the relations met, on an amd64
    // machine: "installed" is what dpkg-query lists, "NAME:ARCH:MULTIARCH=VERSION"
    // each, "~" first for a package not fully installed. Versions are
    // compared by the real dpkg.
    void debDependenciesMet_data() {
        QTest::addColumn<QByteArray>("depends");
        QTest::addColumn<QString>("packageArch");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("unmet");  // "" when every group is met
        // One entry in the notation above: name libc6, architecture amd64, Multi-Arch value same,
        // version 2.36-9. Several entries are joined by single blanks.
        const QString libc = "libc6:amd64:same=2.36-9";
        QTest::newRow("another architecture, only amd64 installed")
            << QByteArray("libc6:i386") << "all" << libc << "libc6:i386";
        QTest::newRow("another architecture installed too")
            << QByteArray("libc6:i386") << "all" << libc + " libc6:i386:same=2.36-9" << "";
        QTest::newRow("the native architecture named")
            << QByteArray("libc6:amd64") << "all" << libc << "";
        // A relation without a qualifier is looked up for the architecture of the package that has
        // it. A package for "all" has none of its own, so the machine's, amd64, is used.
        QTest::newRow("no qualifier: a package for all is the machine's")
            << QByteArray("libc6") << "all" << libc << "";
        QTest::newRow("no qualifier: only another architecture installed")
            << QByteArray("libc6") << "all" << "libc6:i386:same=2.36-9" << "libc6";
        // The package is for i386, so a bare "libc6" means the i386 one, and the amd64 libc6 on
        // the machine does not meet it.
        QTest::newRow("no qualifier: the package's own architecture")
            << QByteArray("libc6") << "i386" << libc << "libc6";
        // A package marked foreign may serve other architectures, so the i386 mawk meets an
        // unqualified relation. The next row shows that this ends once the relation names an
        // architecture.
        QTest::newRow("no qualifier: Multi-Arch foreign of another architecture")
            << QByteArray("mawk") << "all" << "mawk:i386:foreign=1.3.4" << "";
        QTest::newRow("a named architecture is not met by Multi-Arch foreign")
            << QByteArray("mawk:amd64") << "all" << "mawk:i386:foreign=1.3.4" << "mawk:amd64";
        QTest::newRow("installed for all counts as the machine's")
            << QByteArray("tzdata:amd64") << "all" << "tzdata:all:foreign=2024a" << "";
        QTest::newRow("any: Multi-Arch allowed, another architecture")
            << QByteArray("python3:any") << "all" << "python3:i386:allowed=3.11.2-1" << "";
        // dpkg refuses it: ":any" asks for a package that allows it.
        QTest::newRow("any: libc6 is Multi-Arch same")
            << QByteArray("libc6:any") << "all" << libc << "libc6:any";
        // "foreign" does not stand in for "allowed": even the machine's own mawk fails a relation
        // with ":any".
        QTest::newRow("any: Multi-Arch foreign")
            << QByteArray("mawk:any") << "all" << "mawk:amd64:foreign=1.3.4" << "mawk:any";
        QTest::newRow("native is no architecture to dpkg")
            << QByteArray("libc6:native") << "all" << libc << "libc6:native";
        QTest::newRow("alternatives: the second installed")
            << QByteArray("kavrel-no-such-package | libc6") << "all" << libc << "";
        // The name is present, but a group counts as met only if the version accepts the operator
        // too. The unmet group is reported with its version part.
        QTest::newRow("version too low")
            << QByteArray("libc6 (>= 99)") << "all" << libc << "libc6 (>= 99)";
        QTest::newRow("version too high")
            << QByteArray("libc6 (<< 1)") << "all" << libc << "libc6 (<< 1)";
        // dpkg counts 2.36-9 as later than a bare 2.36, so the lower bound holds.
        QTest::newRow("version met") << QByteArray("libc6 (>= 2.36)") << "all" << libc << "";
        // The amd64 libc6 at 2.36-9 would satisfy the bound, but the relation asks for i386, which
        // is at 2.30-1. The version has to be taken from the entry whose architecture matched, not
        // from any entry of that name.
        QTest::newRow("version of the architecture asked for")
            << QByteArray("libc6:i386 (>= 2.36)") << "all" << libc + " libc6:i386:same=2.30-1"
            << "libc6:i386 (>= 2.36)";
        QTest::newRow("half-configured does not count")
            << QByteArray("libc6") << "all" << "~libc6:amd64:same=2.36-9" << "libc6";
        // The first group is met, and the second fails in both alternatives. It is named in the
        // words of the field, with its blanks, bar and qualifier, not in the compact notation used
        // for parsing.
        QTest::newRow("the group not met is named")
            << QByteArray("libc6, foo | bar:any (= 1)") << "all" << libc << "foo | bar:any (= 1)";
    }
    void debDependenciesMet() {
        QFETCH(QByteArray, depends);
        QFETCH(QString, packageArch);
        QFETCH(QString, installed);
        QFETCH(QString, unmet);
        // The table holds just the relations, while the parser expects a whole field line, so the
        // label and the newline are added here.
        const auto groups = Platform::ParseDebDependencies("Depends: " + depends + "\n");
        QVERIFY(groups);
        // Rebuilds tab-separated dpkg-query output from the short notation.
        // "~libc6:amd64:same=2.36-9" becomes the fields libc6, amd64, same, "install ok
        // half-configured" and 2.36-9. The order of the fields is what ParseDebInstalled reads, so
        // the two must change together.
        QByteArray query;
        for (QString entry : installed.split(' ')) {
            const bool full = !entry.startsWith('~');
            entry.remove('~');
            // Guards the table itself: an entry that lacks the architecture or the Multi-Arch
            // value would shift the later fields. An empty "installed" column fails here as well,
            // since splitting it yields one empty entry.
            const QStringList parts = entry.section('=', 0, 0).split(':');
            QCOMPARE(parts.size(), 3);
            query += (parts.join('\t') + '\t' +
                      (full ? "install ok installed" : "install ok half-configured") + '\t' +
                      entry.section('=', 1) + '\n')
                         .toUtf8();
        }
        std::string named;
        // The version comparison is passed in as a function, here the one that asks dpkg, so these
        // rows need dpkg on the machine. "amd64" is given as the machine's architecture, which
        // keeps the results the same wherever the test runs.
        const bool met =
            Platform::DebDependenciesMet(*groups, Platform::ParseDebInstalled(query),
                                         packageArch.toStdString(), "amd64",
                                         Platform::DpkgVersionAccepts, &named);
        QCOMPARE(met, unmet.isEmpty());
        // The name of the group is checked only after a failure; for a met list the test makes no
        // demand on what named holds.
        if (!met)
            QCOMPARE(QString::fromStdString(named), unmet);
    }

    // Versions are compared part by part between the dots, as numbers, after an epoch and a
    // release have been cut off.
    void versionReaches_data() {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("reaches");
        // "5.0.13000-7" is read as 5.0.13000. The first two parts are equal and 13000 is above
        // 12000, so the minimum is reached.
        QTest::newRow("later build with release") << "5.0.13000-7" << "5.0.12000" << true;
        QTest::newRow("later minor") << "5.1.100" << "5.0.12000" << true;
        QTest::newRow("earlier build") << "5.0.11000" << "5.0.12000" << false;
        QTest::newRow("earlier major") << "4.9" << "5.0.12000" << false;
        QTest::newRow("equal") << "5.0.12000" << "5.0.12000" << true;
        // Missing parts count as 0: "5" equals "5.0" but is below "5.1". By the same rule
        // 5.0.12000 falls short of 5.0.12000.1 further down.
        QTest::newRow("5 reaches 5.0") << "5" << "5.0" << true;
        QTest::newRow("5 misses 5.1") << "5" << "5.1" << false;
        QTest::newRow("longer installed") << "5.0.12000.1" << "5.0.12000" << true;
        QTest::newRow("shorter installed") << "5.0.12000" << "5.0.12000.1" << false;
        QTest::newRow("release cut") << "7-2" << "7" << true;
        // As text "10" would sort before "9"; as numbers it is the later one.
        QTest::newRow("numeric, not text") << "10" << "9" << true;
        QTest::newRow("epoch ignored, reaches") << "1:2.3-4" << "2.3" << true;
        // With the epoch cut, 1.0 is compared with 1.1 and falls short. Were the 2 before the
        // colon taken as the leading number, the row would wrongly reach the minimum.
        QTest::newRow("epoch ignored, misses") << "2:1.0" << "1.1" << false;
        // The part "x" is no number and counts as 0, so 1.0 is compared with 1.1. In the next row
        // the same happens on the minimum's side: "1.beta" asks for no more than 1.0.
        QTest::newRow("non-number is 0") << "1.x" << "1.1" << false;
        QTest::newRow("non-number minimum is 0") << "1.0" << "1.beta" << true;
        // These are the largest value of an unsigned 64-bit number and the one just below it, so
        // the comparison is tried at the edge of that range.
        QTest::newRow("largest number") << "18446744073709551615" << "18446744073709551614"
                                        << true;
    }
    void versionReaches() {
        QFETCH(QString, installed);
        QFETCH(QString, minimum);
        QFETCH(bool, reaches);
        QCOMPARE(Platform::VersionReaches(installed.toStdString(), minimum.toStdString()),
                 reaches);
    }

    void versionFromQuery_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("version");  // "-" for none
        QTest::newRow("dpkg") << QByteArray("Package: dpkg\nStatus: install ok installed\n"
                                            "Version: 1.21.23\nDepends: tar\n")
                              << "1.21.23";
        // Only the first colon separates the label from the value, so the epoch stays in the text.
        // It is ignored later, when versions are compared.
        QTest::newRow("dpkg with epoch") << QByteArray("Package: x\nVersion: 1:2.3-4\n")
                                         << "1:2.3-4";
        // rpm pads its labels with blanks, so they are trimmed before they are compared. Lines
        // such as "Install Date" also contain colons and must not be taken for the version.
        QTest::newRow("rpm") << QByteArray("Name        : cprocsp-curl\n"
                                           "Version     : 5.0.12000\nRelease     : 6\n"
                                           "Install Date: Mon 01 Jan 2024 10:00:00 AM\n")
                             << "5.0.12000";
        QTest::newRow("first one decides") << QByteArray("Version: 1\nVersion: 2\n") << "1";
        // The label has to match as a whole; neither a longer word nor one that merely ends in
        // "Version" will do.
        QTest::newRow("other label") << QByteArray("Versions: 1\nXVersion: 2\n") << "-";
        QTest::newRow("no colon") << QByteArray("Version 1\n") << "-";
        QTest::newRow("nothing") << QByteArray() << "-";
    }
    void versionFromQuery() {
        QFETCH(QByteArray, output);
        QFETCH(QString, version);
        const std::optional<std::string> found = Platform::VersionFromQuery(output.split('\n'));
        // A missing version and an empty one are different results, and "-" stands for the missing
        // one.
        QCOMPARE(found ? QString::fromStdString(*found) : QString("-"), version);
    }

    // Reads sub-packages from JSON, one well-formed and two with missing or mistyped values, and
    // checks that bad values are dropped without losing the entry.
    void setPackageFiles() {
        Platform::Package package = Make({}, "x.deb");
        package.SetPackageFiles(Entries(R"([
            {"version": "5.0", "minimumRequiredVersion": "5.0.12000", "installerName": "a.rpm",
             "additionally": {"packages": ["cprocsp-curl", 7, "cprocsp-base"],
                              "install": ["lsb"], "packageManager": "rpm"}},
            {"minimumRequiredVersion": 5, "additionally": {"packages": [], "install": "x",
                                                           "packageManager": ""}},
            {"additionally": []}
        ])"));
        const std::vector<Platform::Package>& subs = package.SubPackages();
        // All three entries become sub-packages, also the ones without a usable setting, so
        // positions in the JSON and in the list stay the same.
        QCOMPARE(subs.size(), size_t(3));
        // The number 7 in the array is left out, and the strings around it keep their order.
        QCOMPARE(List(subs[0].GetStrings("packages")),
                 (QStringList{"cprocsp-curl", "cprocsp-base"}));
        QCOMPARE(List(subs[0].GetStrings("install")), QStringList{"lsb"});
        // The sub-package follows its own settings: it is an RPM although its owner's installer is
        // x.deb.
        QCOMPARE(subs[0].checkPackageManager("P: "), PkgMgrType::Rpm);
        // The entry has no display name and does not take over the owner's "Test". The pretty name
        // is name, blank, version, so the empty name leaves the leading blank.
        QCOMPARE(QString::fromStdString(subs[0].PrettyName()), QString(" 5.0"));
        QVERIFY(subs[0].MandatoryDelivery());
        // Empty and mistyped values leave no entries behind.
        for (size_t i = 1; i < subs.size(); ++i) {
            QVERIFY(subs[i].GetStrings("packages").empty());
            QVERIFY(subs[i].GetStrings("install").empty());
            // The empty packageManager counts as absent and there is no installer name, so the
            // type is open. The owner's "x.deb" is not used to fill the gap.
            QCOMPARE(subs[i].checkPackageManager("P: "), PkgMgrType::Undetermined);
            QVERIFY(subs[i].SubPackages().empty());
        }
    }

    // Against this machine's dpkg database.
    void detection_data() {
        // These rows need a Debian-like machine on which dpkg and coreutils are installed.
        QTest::addColumn<QString>("packages");  // "-" for no "packages" entry
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QStringList>("lines");  // each must be logged (line starts)
        QTest::newRow("all present") << "dpkg coreutils" << "" << Status::Ok
                                     << QStringList{"INFO Detection: starting dpkg-query -W -f "
                                                    "'${Package}\\t${Status}\\t${Version}\\n' "
                                                    "-- dpkg* coreutils*",
                                                    "INFO Detection: Test all required packages "
                                                    "installed"};
        QTest::newRow("one absent") << "dpkg kavrel-no-such-package" << "" << Status::NotFound
                                    << QStringList{"INFO Detection: package "
                                                   "kavrel-no-such-package not installed"};
        // Names are queried as prefixes, "coreut*", and without a minimum version any installed
        // match is enough for the package to count as present.
        QTest::newRow("name is a prefix") << "coreut" << "" << Status::Ok
                                          << QStringList{"INFO Detection: Test all required"};
        QTest::newRow("version reached") << "dpkg" << "1.0" << Status::Ok
                                         << QStringList{"INFO Detection: Test all required"};
        // The package is there, but its version is below 999, so two lines are expected: the
        // version check's own and the one that counts the package as not installed.
        QTest::newRow("version too low")
            << "dpkg" << "999" << Status::NotFound
            << QStringList{"INFO VersionCheck: version of package dpkg (",
                           "INFO Detection: package dpkg not installed"};
        // "dpk*" does match dpkg, but a version is looked up under the exact name. With a minimum
        // set, a match by prefix alone therefore turns into "not installed".
        QTest::newRow("prefix, but no such package to query")
            << "dpk" << "1.0" << Status::NotFound
            << QStringList{"ERROR VersionCheck: version property of package dpk not found",
                           "INFO Detection: package dpk not installed"};
        QTest::newRow("no packages entry") << "-" << "" << Status::NotFound
                                           << QStringList{"ERROR Detection: packages not found "
                                                          "in config"};
    }
    void detection() {
        QFETCH(QString, packages);
        QFETCH(QString, minimum);
        QFETCH(Status, expected);
        QFETCH(QStringList, lines);
        Extra extra{{"packageManager", "deb"}};
        // "-" leaves the "packages" key out, which is reported as an error in the configuration
        // because a package manager was named.
        if (packages != "-")
            extra["packages"] = packages.toStdString();
        const LogCapture log;
        QCOMPARE(Make(extra, "", minimum.toStdString()).IsInstalled(), expected);
        // An expected line is cut at its first blank: "INFO Detection: x" is searched as level
        // INFO and a message starting with "Detection: x". Comparing just the start leaves out
        // changing tails such as the real dpkg version.
        for (const QString& line : lines)
            QVERIFY2(log.HasStart(line.section(' ', 0, 0), line.section(' ', 1)),
                     qPrintable(line + "\nlogged:\n" + log.Dump()));
    }

    // With no extra settings at all the package is simply not found. Unlike the row "no packages
    // entry", where the settings name a package manager, this must not log an error.
    void nothingToLookFor() {
        const LogCapture log;
        QCOMPARE(Make({}, "x.deb").IsInstalled(), Status::NotFound);
        QCOMPARE(log.Count("ERROR"), 0);
    }

    // Missing, hanging and failing tools, through the tool seam.
    void toolFailures_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("program");  // stand-in name or absolute path
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QStringList>("lines");
        // A tool that cannot be started and a tool that ran and failed are logged in different
        // words, so that the log tells the two apart.
        QTest::newRow("listing missing")
            << "dpkg-query" << "/nonexistent/dpkg-query" << "" << Status::NotFound
            << QStringList{"ERROR Detection: Could not start package manager "};
        QTest::newRow("listing hangs")
            << "dpkg-query" << "hang" << "" << Status::NotFound
            << QStringList{"ERROR Detection: package manager failed ",
                           "INFO Detection: package dpkg not installed"};
        QTest::newRow("listing fails")
            << "dpkg-query" << "/bin/false" << "" << Status::NotFound
            << QStringList{"ERROR Detection: package manager failed ",
                           "INFO Detection: package dpkg not installed"};
        QTest::newRow("listing fails, minimum set")
            << "dpkg-query" << "/bin/false" << "1.0" << Status::NotFound
            << QStringList{"ERROR Detection: package manager failed ",
                           "INFO Detection: package dpkg not installed"};
        // The version comes from the one listing: dpkg itself is never asked.
        QTest::newRow("version without dpkg: missing")
            << "dpkg" << "/nonexistent/dpkg" << "1.0" << Status::Ok
            << QStringList{"INFO Detection: Test all required packages installed"};
        QTest::newRow("version without dpkg: hangs")
            << "dpkg" << "hang" << "1.0" << Status::Ok
            << QStringList{"INFO Detection: Test all required packages installed"};
        QTest::newRow("version without dpkg: fails")
            << "dpkg" << "/bin/false" << "1.0" << Status::Ok
            << QStringList{"INFO Detection: Test all required packages installed"};
    }
    void toolFailures() {
        QFETCH(QString, tool);
        QFETCH(QString, program);
        QFETCH(QString, minimum);
        QFETCH(Status, expected);
        QFETCH(QStringList, lines);
        const std::string name = tool.toStdString();
        limits_.Redirect(name.c_str(),
                         program.startsWith('/') ? program : standIns_.Path(program));
        if (program == "hang")
            limits_.CapProcesses(1000);
        const LogCapture log;
        QCOMPARE(Make({{"packageManager", "deb"}, {"packages", "dpkg"}}, "",
                      minimum.toStdString())
                     .IsInstalled(),
                 expected);
        for (const QString& line : lines)
            QVERIFY2(log.HasStart(line.section(' ', 0, 0), line.section(' ', 1)),
                     qPrintable(line + "\nlogged:\n" + log.Dump()));
        // /bin/false exits with 1, and the log has to say so. In the row that expects Ok the
        // redirected dpkg is not run, so there is no exit code to look for.
        if (program == "/bin/false" && expected != Status::Ok)
            QVERIFY(log.Dump().contains(" exitCode: 1"));
    }

    // Only "install ok installed" is installed: every state dpkg leaves a
    // package in part-way counts as missing, so that it is installed again.
    void dpkgStates_data() {
        // The state is dpkg's three words for a package: what is wanted, whether an error is
        // flagged, and how far the package has got.
        QTest::addColumn<QString>("state");
        QTest::addColumn<Status>("expected");
        QTest::newRow("installed") << "install ok installed" << Status::Ok;
        QTest::newRow("half-installed") << "install ok half-installed" << Status::NotFound;
        QTest::newRow("unpacked") << "install ok unpacked" << Status::NotFound;
        QTest::newRow("half-configured") << "install ok half-configured" << Status::NotFound;
        QTest::newRow("triggers-awaited") << "install ok triggers-awaited" << Status::NotFound;
        QTest::newRow("triggers-pending") << "install ok triggers-pending" << Status::NotFound;
        // The package was removed and only its configuration files are left, yet dpkg still lists
        // it with a version. Being listed is therefore not proof of being installed.
        QTest::newRow("config-files") << "deinstall ok config-files" << Status::NotFound;
        QTest::newRow("reinstall required") << "install reinstreq half-installed"
                                            << Status::NotFound;
    }
    void dpkgStates() {
        QFETCH(QString, state);
        QTemporaryDir dir;
        const QString query = dir.filePath("dpkg-query");
        QFile script(query);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The shell's printf turns the escaped tabs and newlines into real ones, giving name,
        // state and version per line. The second package, "other", is fully installed; it must not
        // make up for the state of the one asked about.
        script.write(QString("#!/bin/sh\nprintf 'kavrel-sample\\t%1\\t1.0\\nother\\tinstall ok installed\\t2.0\\n'\n")
                         .arg(state)
                         .toUtf8());
        // Closing writes out the buffered text and gives up the write handle; the kernel can
        // refuse to execute a file that is still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        limits_.Redirect(Platform::Tools::kDpkgQuery_, query);
        const LogCapture log;
        // QTEST fetches the column "expected" by itself, which is why it is not fetched above.
        QTEST(Make({{"packageManager", "deb"}, {"packages", "kavrel-sample"}}).IsInstalled(),
              "expected");
        // For the installed state nothing is asked of the log. For the others the state must be
        // quoted in full, so that a reader of the log sees why a listed package was counted as
        // missing.
        if (state != "install ok installed")
            QVERIFY2(log.Has("WARN Detection: package kavrel-sample is in state \"" + state +
                             "\"; counted as not installed"),
                     qPrintable(log.Dump()));
    }

    // One query answers every question about a package's names: presence,
    // state, the version check and the reported version. The stand-in
    // prints the tool's output and records its arguments.
    void snapshot_data() {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QString>("version");  // InstalledVersion
        QTest::addColumn<QStringList>("lines");  // each must be logged (line starts)
        // This is what dpkg-query prints for a pattern without a match, while it still lists the
        // other names and exits with 1.
        const QByteArray unknownC = "dpkg-query: no packages found matching kv-c*\n";
        // Exit code 1 together with that message is an ordinary answer: kv-c is absent, and what
        // was listed for kv-a stays valid, so its version is still reported.
        QTest::newRow("dpkg: several names, one unknown")
            << "deb" << "kv-a kv-b kv-c" << "1.0"
            << QByteArray("kv-a\tinstall ok installed\t1.2-1\nkv-b\tinstall ok installed\t2.0\n")
            << unknownC << 1 << Status::NotFound << "1.2-1"
            << QStringList{"INFO Detection: starting dpkg-query -W -f '${Package}\\t${Status}\\t"
                           "${Version}\\n' -- kv-a* kv-b* kv-c*",
                           "INFO Detection: package kv-c not installed"};
        // The pattern kv-a* also brings in kv-a-doc at version 9, which must not be mistaken for
        // kv-a. The version 1:1.2-1 is compared as 1.2 and reaches the minimum, but is reported
        // with its epoch and release.
        QTest::newRow("dpkg: all there, minimum reached")
            << "deb" << "kv-a kv-b" << "1.2"
            << QByteArray("kv-a\tinstall ok installed\t1:1.2-1\nkv-a-doc\tinstall ok installed\t9\n"
                          "kv-b\tinstall ok installed\t2.0\n")
            << QByteArray() << 0 << Status::Ok << "1:1.2-1"
            << QStringList{"INFO Detection: Test all required packages installed"};
        // The version reported is that of the first name that is fully installed. kv-a is broken
        // and passed over, so kv-b's 2.0 is given even though the package as a whole is not
        // installed.
        QTest::newRow("dpkg: half-installed, the next name's version reported")
            << "deb" << "kv-a kv-b" << ""
            << QByteArray("kv-a\tinstall reinstreq half-installed\t1.2-1\n"
                          "kv-b\tinstall ok installed\t2.0\n")
            << QByteArray() << 0 << Status::NotFound << "2.0"
            << QStringList{"WARN Detection: package kv-a is in state \"install reinstreq "
                           "half-installed\"; counted as not installed"};
        // The version field is empty and the line ends in a tab, so the parser has to cope with an
        // empty last field.
        QTest::newRow("dpkg: purged, absent without a warning")
            << "deb" << "kv-a" << "" << QByteArray("kv-a\tunknown ok not-installed\t\n")
            << QByteArray() << 0 << Status::NotFound << ""
            << QStringList{"INFO Detection: package kv-a not installed"};
        // 1.2 is below 1.3, so the package counts as not installed, yet InstalledVersion still
        // gives the version that was found.
        QTest::newRow("dpkg: too old")
            << "deb" << "kv-a" << "1.3" << QByteArray("kv-a\tinstall ok installed\t1.2-1\n")
            << QByteArray() << 0 << Status::NotFound << "1.2-1"
            << QStringList{"INFO VersionCheck: version of package kv-a (1.2-1) "};
        QTest::newRow("dpkg: present by prefix only, no version of the name")
            << "deb" << "kv" << "1.0" << QByteArray("kv-a\tinstall ok installed\t1.2-1\n")
            << QByteArray() << 0 << Status::NotFound << ""
            << QStringList{"ERROR VersionCheck: version property of package kv not found"};
        // The listing shows kv-a as installed, but the error text is not the one for an unmatched
        // name. The output is then discarded as a whole, and neither presence nor version is taken
        // from it.
        QTest::newRow("dpkg: exit 1 for another reason is a failure")
            << "deb" << "kv-a" << "" << QByteArray("kv-a\tinstall ok installed\t1.2-1\n")
            << QByteArray("dpkg-query: error: parsing file '/var/lib/dpkg/status'\n") << 1
            << Status::NotFound << ""
            << QStringList{"ERROR Detection: package manager failed "};
        // rpm lists kv-b first, but the version reported is kv-a's, because the order of the
        // configured names decides. Its output has two fields and no state, so a listed package
        // counts as installed.
        QTest::newRow("rpm: several names")
            << "rpm" << "kv-a kv-b" << "1.2"
            << QByteArray("kv-b\t2.0-1\nkv-a\t1.2.0-3.el9\n") << QByteArray() << 0
            << Status::Ok << "1.2.0-3.el9"
            << QStringList{"INFO Detection: starting rpm -qa --qf "
                           "'%{NAME}\\t%{VERSION}-%{RELEASE}\\n' -- kv-a* kv-b*"};
        QTest::newRow("rpm: one absent")
            << "rpm" << "kv-a kv-c" << "" << QByteArray("kv-a\t1.2.0-3\n") << QByteArray() << 0
            << Status::NotFound << "1.2.0-3"
            << QStringList{"INFO Detection: package kv-c not installed"};
        // pacman is asked for everything, so glibc has to be passed over. The fields are separated
        // by a blank here, and 1:2.0-1 reaches 2.0 once epoch and release are cut.
        QTest::newRow("pacman: every package listed")
            << "arch" << "kv-a kv-b" << "2.0"
            << QByteArray("glibc 2.39-1\nkv-a 1:2.0-1\nkv-b 3.1-2\n") << QByteArray() << 0
            << Status::Ok << "1:2.0-1" << QStringList{"INFO Detection: starting pacman -Q"};
        QTest::newRow("pacman: one absent")
            << "arch" << "kv-a kv-c" << "" << QByteArray("kv-a 2.0-1\n") << QByteArray() << 0
            << Status::NotFound << "2.0-1"
            << QStringList{"INFO Detection: package kv-c not installed"};
    }
    void snapshot() {
        QFETCH(QString, manager);
        QFETCH(QString, names);
        QFETCH(QString, minimum);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(TestSupport::WriteFile(dir.filePath("out"), output));
        QVERIFY(TestSupport::WriteFile(dir.filePath("err"), errors));
        const QString calls = dir.filePath("calls");
        const QString tool = dir.filePath("tool");
        // The script appends its arguments as one line to "calls", so the number of lines is the
        // number of runs. It then replays the prepared output and errors and exits with the row's
        // code. The first three markers are filled in one step and %4 afterwards; the %s of printf
        // is left alone, as arg replaces numbered markers.
        QVERIFY(TestSupport::WriteFile(
            tool, QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\ncat '%2'\ncat '%3' >&2\nexit %4\n")
                      .arg(calls, dir.filePath("out"), dir.filePath("err"))
                      .arg(exitCode)
                      .toUtf8(),
            QFile::ReadOwner | QFile::ExeOwner));
        const char* program = manager == "deb"   ? Platform::Tools::kDpkgQuery_
                              : manager == "rpm" ? Platform::Tools::kRpm_
                                                 : Platform::Tools::kPacman_;
        limits_.Redirect(program, tool);
        const Platform::Package package =
            Make({{"packageManager", manager.toStdString()}, {"packages", names.toStdString()}},
                 "", minimum.toStdString());
        // The package adds its names before the first question, so that one query can cover them
        // all. The snapshot is in use as long as the Use object lives, and being declared first it
        // outlives that object.
        Platform::PackageSnapshot snapshot;
        package.NameIn(snapshot);
        const Platform::PackageSnapshot::Use use(snapshot);
        const LogCapture log;
        // Presence and version are two questions, asked in a row so that the counts below can show
        // that one run of the tool answered both.
        QTEST(package.IsInstalled(), "expected");
        QTEST(QString::fromStdString(package.InstalledVersion()), "version");
        for (const QString& line : lines)
            QVERIFY2(log.HasStart(line.section(' ', 0, 0), line.section(' ', 1)),
                     qPrintable(line + "\nlogged:\n" + log.Dump()));
        // Counted twice, by the snapshot itself and by the lines the script recorded, so a run of
        // the tool that bypasses the snapshot would be noticed.
        QCOMPARE(snapshot.Queries(), 1);
        QCOMPARE(FileLines(calls).size(), 1);
        // Every name in the one call, as a prefix; pacman lists everything.
        const QStringList called = FileLines(calls).value(0).split(' ');
        if (manager == "arch")
            QCOMPARE(called, QStringList{"-Q"});
        for (const QString& name : names.split(' '))
            QVERIFY2(manager == "arch" || called.contains(name + "*"), qPrintable(called.join(' ')));
        // After an install step the next question reads again, once.
        snapshot.Invalidate();
        QTEST(package.IsInstalled(), "expected");
        QCOMPARE(snapshot.Queries(), 2);
        QCOMPARE(FileLines(calls).size(), 2);
    }

    // Without a known package manager there is nothing to ask. The rows differ in the warning: an
    // unhelpful file name gives one, an unknown entry gives none.
    void undetermined_data() {
        QTest::addColumn<QString>("packageManager");  // "-" for none
        QTest::addColumn<QString>("installerName");
        QTest::addColumn<int>("warnings");
        QTest::newRow("archive name") << "-" << "setup.tar" << 1;
        QTest::newRow("capital Deb") << "Deb" << "setup.deb" << 0;
    }
    void undetermined() {
        QFETCH(QString, packageManager);
        QFETCH(QString, installerName);
        QFETCH(int, warnings);
        Extra extra{{"packages", "dpkg"}};
        if (packageManager != "-")
            extra["packageManager"] = packageManager.toStdString();
        const LogCapture log;
        QCOMPARE(Make(extra, installerName.toStdString()).IsInstalled(), Status::NotFound);
        QCOMPARE(log.Count("WARN"), warnings);
        QVERIFY(log.HasStart("ERROR", "Detection: Could not start package manager "));
        // Detection logs "starting" with the command line when it runs a tool. The absence of that
        // word shows that no tool was run.
        QVERIFY(!log.Dump().contains("starting"));
    }

    void subPackages_data() {
        QTest::addColumn<QString>("ownerInstaller");
        QTest::addColumn<QString>("entries");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QStringList>("lines");  // each must be logged (line starts)
        // Used by two rows, once with an owner of a known type and once without, so that the
        // owner's type is the only difference between them.
        const char* bothPresent = R"([
            {"additionally": {"packageManager": "deb", "packages": ["dpkg"]},
             "minimumRequiredVersion": "1.0"},
            {"additionally": {"packageManager": "deb", "packages": ["coreutils"]}}])";
        // A sub-package has no name of its own: its packages name it.
        QTest::newRow("all present")
            << "x.deb" << bothPresent << Status::Ok
            << QStringList{"INFO Detection: dpkg all required packages installed",
                           "INFO Detection: coreutils all required packages installed"};
        // Every sub-package has to be present, so one absent name makes the owner not installed,
        // even though dpkg was found before it.
        QTest::newRow("one absent") << "x.deb" << R"([
            {"additionally": {"packageManager": "deb", "packages": ["dpkg"]}},
            {"additionally": {"packageManager": "deb", "packages": ["kavrel-no-such"]}}])"
                                    << Status::NotFound
                                    << QStringList{"INFO Detection: package kavrel-no-such not"};
        QTest::newRow("one too old") << "x.deb" << R"([
            {"additionally": {"packageManager": "deb", "packages": ["coreutils"]}},
            {"additionally": {"packageManager": "deb", "packages": ["dpkg"]},
             "minimumRequiredVersion": "999"}])"
                                     << Status::NotFound << QStringList{};
        // The minimum is a number where a string is expected, so it is ignored. If it were read,
        // the result would be NotFound, as in the row above, where the same value is a string.
        QTest::newRow("mistyped minimum reads as none") << "x.deb" << R"([
            {"additionally": {"packageManager": "deb", "packages": ["dpkg"]},
             "minimumRequiredVersion": 999}])"
                                                        << Status::Ok << QStringList{};
        // Both sub-packages are present on the machine, but the owner's own type is checked first,
        // and x.tar gives none.
        QTest::newRow("owner without a package manager") << "x.tar" << bothPresent
                                                         << Status::NotFound << QStringList{};
    }
    void subPackages() {
        QFETCH(QString, ownerInstaller);
        QFETCH(QString, entries);
        QFETCH(Status, expected);
        QFETCH(QStringList, lines);
        const LogCapture log;
        // The owner's own names are not looked at once it has sub-packages.
        Platform::Package package = Make({{"packages", "kavrel-no-such"}},
                                         ownerInstaller.toStdString());
        const QByteArray json = entries.toUtf8();
        package.SetPackageFiles(Entries(json.constData()));
        QCOMPARE(package.IsInstalled(), expected);
        for (const QString& line : lines)
            QVERIFY2(log.HasStart(line.section(' ', 0, 0), line.section(' ', 1)),
                     qPrintable(line + "\nlogged:\n" + log.Dump()));
        // Two blanks after "Detection:" would mean that an empty name was put into the message,
        // which is what a nameless sub-package could cause.
        QVERIFY2(!log.Dump().contains("Detection:  "), qPrintable(log.Dump()));
    }

    void configure_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("sites");       // "-" for no entry
        QTest::addColumn<QString>("cpconfig");    // stand-in name or absolute path
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QStringList>("recorded");
        QTest::addColumn<QString>("outcome");     // "" for no log entry
        QTest::addColumn<QStringList>("registered");  // what the plug-in has beforehand
        // The tag, not the display name, decides whether a package has trusted sites to configure.
        const QString plugin = "CryptoProCadesPlugin";
        // The setting holds a doubled blank and one site twice. What reaches the tool is the two
        // sites, each once and in sorted order.
        QTest::newRow("sites sorted, once each")
            << plugin << "https://b.example  https://a.example https://b.example" << "cpconfig"
            << Status::Ok << QStringList{"https://a.example", "https://b.example"}
            << "successful" << QStringList{};
        QTest::newRow("no sites") << plugin << "-" << "cpconfig" << Status::Ok << QStringList{}
                                  << "successful" << QStringList{};
        // Sites are given, but the tag is a different one: Configure succeeds without writing or
        // logging anything.
        QTest::newRow("other package") << "CryptoProCSP" << "https://a.example" << "cpconfig"
                                       << Status::Ok << QStringList{} << "" << QStringList{};
        QTest::newRow("cpconfig missing") << plugin << "https://a.example"
                                          << "/nonexistent/cpconfig" << Status::ConfigureFailed
                                          << QStringList{} << "unsuccessful" << QStringList{};
        QTest::newRow("cpconfig hangs") << plugin << "https://a.example" << "hang"
                                        << Status::ConfigureFailed << QStringList{}
                                        << "unsuccessful" << QStringList{};
        QTest::newRow("cpconfig fails") << plugin << "https://a.example" << "/bin/false"
                                        << Status::ConfigureFailed << QStringList{}
                                        << "unsuccessful" << QStringList{};
        // A second run: what the plug-in already has is not written again.
        const QStringList abc{"https://a.example", "https://b.example", "https://c.example"};
        // The two wanted sites are already among the three registered ones. The third is no reason
        // to write, so the list stays as it was.
        QTest::newRow("already registered, not written again")
            << plugin << "https://b.example https://a.example" << "cpconfig" << Status::Ok << abc
            << "successful" << abc;
        // One of the two sites is missing, and as the tool sets the whole list, both are written,
        // not just the new one.
        QTest::newRow("partly registered, written")
            << plugin << "https://b.example https://a.example" << "cpconfig" << Status::Ok
            << QStringList{"https://a.example", "https://b.example"} << "successful"
            << QStringList{"https://a.example"};
        // The tool replaces the whole list: what an administrator or another
        // product registered stays.
        QTest::newRow("sites of others kept")
            << plugin << "https://b.example https://a.example" << "cpconfig" << Status::Ok
            << QStringList{"https://a.example", "https://b.example", "https://intranet.local",
                           "https://z.example"}
            << "successful" << QStringList{"https://z.example", "https://intranet.local"};
    }
    void configure() {
        QFETCH(QString, tag);
        QFETCH(QString, sites);
        QFETCH(QString, cpconfig);
        QFETCH(Status, expected);
        QFETCH(QStringList, recorded);
        QFETCH(QString, outcome);
        QFETCH(QStringList, registered);
        standIns_.ClearRecord("cpconfig.trustedsites");
        standIns_.ClearRecord("cpconfig.calls");
        if (!registered.isEmpty()) {
            QFile file(standIns_.Path("cpconfig.trustedsites"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((registered.join('\n') + '\n').toUtf8());
        }
        limits_.Redirect(Platform::Tools::kCpconfig_,
                         cpconfig.startsWith('/') ? cpconfig : standIns_.Path(cpconfig));
        if (cpconfig == "hang")
            limits_.CapProcesses(1000);
        Extra extra;
        if (sites != "-")
            extra["trustedSites"] = sites.toStdString();
        // The name is then replaced by a Cyrillic one with a version, so the log lines below also
        // show that text outside ASCII comes through unchanged.
        Platform::Package package = Make(extra, "", "", tag.toStdString());
        package.SetDisplayName("Плагин");
        package.SetVersion("2.0");
        const LogCapture log;
        QCOMPARE(package.Configure().status, expected);
        QCOMPARE(standIns_.Record("cpconfig.trustedsites"), recorded);
        // An empty outcome demands an entirely empty log, not just the absence of the line about
        // configuring.
        if (outcome.isEmpty())
            QCOMPARE(log.Lines(), QStringList());
        else
            QVERIFY2(log.Has("TRACE Configuring: \"Плагин 2.0\": " + outcome), qPrintable(log.Dump()));
        if (expected != Status::Ok) {
            // Unread, the list is not written: a write would drop what it holds.
            QVERIFY(log.HasStart("ERROR", "CryptoProPlugTrustedSites: failed: "));
            QVERIFY2(log.HasStart("ERROR", "Configuring: trusted sites of \"Плагин 2.0\" not "
                                           "written: the plug-in's list could not be read"),
                     qPrintable(log.Dump()));
            QVERIFY(!standIns_.Record("cpconfig.calls").join('\n').contains("-add"));
        }
        if (cpconfig == "/bin/false")
            QVERIFY(log.Dump().contains(" exitCode: 1"));
        // True when something was registered beforehand and the list came out the same. With a
        // alone before and a, b after it is false; with a, b, c both times it is true. The log
        // line must appear in exactly these cases.
        const bool skipped = !registered.isEmpty() && recorded == registered;
        QCOMPARE(log.Has("INFO Configuring: trusted sites of \"Плагин 2.0\" already registered, "
                         "not written again"),
                 skipped);
        // The one recorded call is the reading one, which shows that the list was left alone and
        // not rewritten with the same content.
        if (skipped)
            QCOMPARE(standIns_.Record("cpconfig.calls"),
                     QStringList{"-ini \\config\\cades\\trustedsites -view"});
    }

    // The sites the plug-in has, read back: what a second run compares
    // against before writing them again.
    void trustedSitesView_data() {
        QTest::addColumn<QByteArray>("view");
        QTest::addColumn<QStringList>("sites");
        // The items follow the line that names the value, indented by blanks or a tab. Indentation
        // and quotes are removed, and the section line in brackets is not an item.
        QTest::newRow("quoted items") << QByteArray("[\\config\\cades\\trustedsites]\n"
                                                    "TrustedSites [multistring]:\n"
                                                    "    \"https://a.example\"\n\t\"https://b.example\"\n")
                                      << QStringList{"https://a.example", "https://b.example"};
        // The items end where the value does: "x" belongs to the value before and "y" to the one
        // after, and neither is returned.
        QTest::newRow("bare items, other values around")
            << QByteArray("Other:\n  x\nTrustedSites:\n  https://a.example\n\nNext:\n  y\n")
            << QStringList{"https://a.example"};
        QTest::newRow("no value") << QByteArray("[\\config\\cades\\trustedsites]\n")
                                  << QStringList{};
    }
    void trustedSitesView() {
        QFETCH(QByteArray, view);
        QFETCH(QStringList, sites);
        QStringList read;
        for (const std::string& site : Platform::TrustedSitesFromView(view.split('\n')))
            read << QString::fromStdString(site);
        QCOMPARE(read, sites);
    }

    // Writes sites through the tool and reads them back, starting from an empty record, then
    // checks that a failing tool is reported as a failure.
    void trustedSitesRoundTrip() {
        standIns_.ClearRecord("cpconfig.trustedsites");
        limits_.Redirect(Platform::Tools::kCpconfig_, standIns_.Path("cpconfig"));
        // The set starts with an old entry to show that reading replaces its content. Were the
        // result merely added, "stale" would survive the first call.
        std::set<std::string> sites{"stale"};
        QVERIFY(Platform::CryptoProPlugTrustedSites(sites));
        QVERIFY(sites.empty());
        QVERIFY(Platform::CryptoProPlugAddTrustedSites({"https://b.example", "https://a.example"}));
        QVERIFY(Platform::CryptoProPlugTrustedSites(sites));
        QCOMPARE(sites, (std::set<std::string>{"https://a.example", "https://b.example"}));
        // Replaces the redirection made above. The call must return false here, since a caller
        // that took the failure for an empty list would overwrite the sites already registered.
        limits_.Redirect(Platform::Tools::kCpconfig_, "/bin/false");
        const LogCapture log;
        QVERIFY(!Platform::CryptoProPlugTrustedSites(sites));
        QVERIFY(log.HasStart("ERROR", "CryptoProPlugTrustedSites: failed: "));
    }

private:
    // The log directory is declared first and so destroyed last. It is removed with the test
    // object, together with the files in it.
    QTemporaryDir dataDir_;
    TestSupport::ScopedLimits limits_;
    TestSupport::StandIns standIns_;
};

// Creates a main with a QCoreApplication and no GUI, so the tests run without a display. The moc
// file has to be included below because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TestPackageLinux)
#include "test_package_linux.moc"
