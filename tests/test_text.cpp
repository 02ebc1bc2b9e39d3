/*
 * Checks the text, path and JSON helpers of the core layer, mostly at their edges: empty lists,
 * missing dots, values of the wrong type. The tables hold Qt strings because QTest prints those
 * well, while most helpers take standard strings, so the slots convert on the way in and out. List
 * and Object do the same job for the JSON checks.
 */
#include <QJsonDocument>
#include <QtTest>

#include "core/json_values.h"
#include "core/text.h"

using namespace Kavrel::Core;

namespace {

// Turns the result into a QStringList, for which QCOMPARE reports the first differing element.
QStringList List(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

// Text that does not parse, or whose top level is not an object, gives an empty object instead of
// an error. A slip in a test's JSON therefore shows up as missing values.
QJsonObject Object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

}  // namespace

// The small helpers every layer shares.
class TestText : public QObject {
    Q_OBJECT
private slots:
    // Cyrillic text would come out garbled if any step used Latin-1 instead of UTF-8. The standard
    // string, the C string and the path are each tried.
    void conversions() {
        const std::string utf8 = "Крипто ПРО";
        QCOMPARE(ToQString(utf8), QString::fromUtf8("Крипто ПРО"));
        QCOMPARE(ToQString(utf8.c_str()), QString::fromUtf8("Крипто ПРО"));
        QCOMPARE(ToQString(std::filesystem::path("/tmp/Загрузки/a.deb")),
                 QString::fromUtf8("/tmp/Загрузки/a.deb"));
        QCOMPARE(ToStdString(QString::fromUtf8("Да")), std::string("Да"));
    }

    void joined_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("joined");
        QTest::newRow("none") << QStringList{} << ", " << "";
        QTest::newRow("one") << QStringList{"a"} << ", " << "a";
        QTest::newRow("blank") << QStringList{"a", "b", "c"} << " " << "a b c";
        QTest::newRow("comma") << QStringList{"deb", "rpm"} << ", " << "deb, rpm";
        // The separator depends on an item's position, not on whether text has been written yet:
        // "" and "b" give " b".
        QTest::newRow("empty first item kept") << QStringList{"", "b"} << " " << " b";
    }
    void joined() {
        QFETCH(QStringList, items);
        QFETCH(QString, separator);
        QFETCH(QString, joined);
        std::vector<std::string> strings;
        for (const QString& item : items)
            strings.push_back(item.toStdString());
        QCOMPARE(QString::fromStdString(Joined(strings, separator.toStdString())), joined);
        // The same items as a QStringList must join to the same text as the vector of standard
        // strings.
        QCOMPARE(QString::fromStdString(Joined(items, separator.toStdString())), joined);
    }

    void fileNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("without");
        QTest::newRow("address") << "https://h.example/kits/csp.tgz" << "csp.tgz" << ".tgz"
                                 << "https://h.example/kits/csp";
        // Only the last dot counts, so ".tar" stays in the name.
        QTest::newRow("two dots") << "/d/csp-5.0.tar.gz" << "csp-5.0.tar.gz" << ".gz"
                                  << "/d/csp-5.0.tar";
        QTest::newRow("no dot") << "/d/install" << "install" << "" << "/d/install";
        // A dot before the last slash belongs to a folder. Cutting there would turn "/d.x/install"
        // into "/d".
        QTest::newRow("dot in folder only") << "/d.x/install" << "install" << "" << "/d.x/install";
        QTest::newRow("bare name") << "a.zip" << "a.zip" << ".zip" << "a";
        // With nothing after the last slash there is no name to return, so the whole address comes
        // back. Its dot lies before that slash and starts no extension.
        QTest::newRow("ends with a slash") << "https://h.example/" << "https://h.example/" << ""
                                           << "https://h.example/";
    }
    void fileNames() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, without);
        QCOMPARE(QString::fromStdString(FileNameOf(path.toStdString())), name);
        QCOMPARE(QString::fromStdString(LastExtension(path.toStdString())), extension);
        QCOMPARE(QString::fromStdString(WithoutLastExtension(path.toStdString()).string()),
                 without);
    }

    // Lenient: a missing or mistyped value reads as the default of its type;
    // array elements of the wrong type are skipped.
    void jsonValues() {
        const QJsonObject o = Object(R"({"s": "x", "n": 1, "b": true, "bs": "true",
            "a": ["p", 2, "q", null], "o": {"k": "v"}, "os": [{"i": 1}, "no", {"i": 2}]})");
        QCOMPARE(JsonValues::GetString(o, "s"), std::string("x"));
        // A number is not turned into the text "1".
        QCOMPARE(JsonValues::GetString(o, "n"), std::string());
        QCOMPARE(JsonValues::GetString(o, "missing"), std::string());
        QVERIFY(JsonValues::GetBool(o, "b"));
        // The text "true" is not a boolean, so it reads as false.
        QVERIFY(!JsonValues::GetBool(o, "bs"));
        QVERIFY(!JsonValues::GetBool(o, "missing"));
        QCOMPARE(List(JsonValues::GetStrings(o, "a")), (QStringList{"p", "q"}));
        // A lone string is not taken as a list of one.
        QCOMPARE(List(JsonValues::GetStrings(o, "s")), QStringList());
        // The elements are joined with a space after the wrong types are dropped: 2 and null leave
        // no gap.
        QCOMPARE(JsonValues::GetMultiString(o, "a"), std::string("p q"));
        QCOMPARE(JsonValues::GetObject(o, "o").value("k").toString(), QString("v"));
        QVERIFY(JsonValues::GetObject(o, "a").isEmpty());
        const std::vector<QJsonObject> objects = JsonValues::GetObjects(o, "os");
        QCOMPARE(objects.size(), std::size_t(2));
        // "no" stood between the two objects and was skipped, so the second result is the third
        // element of the array.
        QCOMPARE(objects[1].value("i").toInt(), 2);
        // A single object is not wrapped into a list either.
        QVERIFY(JsonValues::GetObjects(o, "o").empty());
    }
};

QTEST_MAIN(TestText)
#include "test_text.moc"
