/*
 * Checks the string, file name, log-escaping and JSON helpers with Qt Test, mostly table-driven: a
 * slot ending in _data fills rows, and the slot of the same name runs once per row and fetches its
 * columns. Escaping gets the closest look, first by hand-picked rows, then by a sweep over the
 * code points from U+0080 up and one over the single bytes from 0x80 up. Texts that may hold
 * broken UTF-8 or a NUL travel as QByteArray with an explicit length, since a QString would
 * replace such bytes. The slots share no state, so they can run singly and in any order.
 */
#include <QJsonDocument>
#include <QtTest>

#include "core/json_values.h"
#include "core/text.h"

using namespace Kavrel::Core;

namespace {

// Turns the helpers' std::string results into a type QCOMPARE can print, so a mismatch shows the
// differing element and not just a failure.
QStringList List(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

// Encoded here: Qt's UTF-32 reader takes U+FEFF first for a byte order mark.
QByteArray Utf8Of(char32_t point) {
    // The branches follow the UTF-8 length limits: below 0x80 one byte, below 0x800 two, below
    // 0x10000 three, otherwise four. Surrogates are not refused here, so the caller has to skip
    // them.
    QByteArray out;
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        // The lead byte carries the bits above the low six: U+0085 gives 0xc2 0x85.
        out += char(0xc0 | (point >> 6));
        out += char(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        // Four, six and six bits: U+202E gives 0xe2 0x80 0xae.
        out += char(0xe0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3f));
        out += char(0x80 | (point & 0x3f));
    } else {
        // Three bits and three times six: U+1343F gives 0xf0 0x93 0x90 0xbf.
        out += char(0xf0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3f));
        out += char(0x80 | ((point >> 6) & 0x3f));
        out += char(0x80 | (point & 0x3f));
    }
    return out;
}

// Text that does not parse yields an empty object, so a typing error in a test's JSON shows up as
// values that read as defaults, not as a parse error.
QJsonObject Object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

}  // namespace

// The small helpers every layer shares.
class TestText : public QObject {
    Q_OBJECT
private slots:
    void conversions() {
        // Cyrillic takes two bytes a letter in UTF-8, so a conversion that went through Latin-1
        // would show here, while plain ASCII would pass either way.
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
        // A joiner that puts the separator in only when its result is not yet empty would lose the
        // blank here and return "b".
        QTest::newRow("empty first item kept") << QStringList{"", "b"} << " " << " b";
    }
    void joined() {
        QFETCH(QStringList, items);
        QFETCH(QString, separator);
        QFETCH(QString, joined);
        std::vector<std::string> strings;
        for (const QString& item : items)
            strings.push_back(item.toStdString());
        // Each row is joined twice, from std::string items and from the QString items themselves,
        // and both must give the same text.
        QCOMPARE(QString::fromStdString(Joined(strings, separator.toStdString())), joined);
        QCOMPARE(QString::fromStdString(Joined(items, separator.toStdString())), joined);
    }

    void fileNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("without");
        // The name starts after the last slash, and the extension, dot included, at the last dot
        // of that name. Web addresses and local paths are cut alike.
        QTest::newRow("address") << "https://h.example/kits/csp.tgz" << "csp.tgz" << ".tgz"
                                 << "https://h.example/kits/csp";
        QTest::newRow("two dots") << "/d/csp-5.0.tar.gz" << "csp-5.0.tar.gz" << ".gz"
                                  << "/d/csp-5.0.tar";
        QTest::newRow("no dot") << "/d/install" << "install" << "" << "/d/install";
        // The dot must be looked for after the last slash: searching the whole path would give
        // ".x/install" as the extension and "/d" as the rest.
        QTest::newRow("dot in folder only") << "/d.x/install" << "install" << "" << "/d.x/install";
        QTest::newRow("bare name") << "a.zip" << "a.zip" << ".zip" << "a";
        // Nothing follows the last slash, so the whole text comes back as the name instead of an
        // empty one.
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

    // What reaches a log line: nothing a terminal or viewer would act on
    // (end a line, reorder, hide or join what follows), and no byte lost.
    void escapeControl_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("line separator U+2028") << QByteArray("a\u2028b") << QByteArray("a\\u{2028}b");
        QTest::newRow("paragraph separator U+2029")
            << QByteArray("a\u2029b") << QByteArray("a\\u{2029}b");
        // The literal is split because a \x escape takes as many hex digits as follow: unsplit,
        // the "b" would become part of the number. The same goes for the other split literals
        // below.
        QTest::newRow("next line U+0085") << QByteArray("a\xc2\x85" "b") << QByteArray("a\\u{0085}b");
        QTest::newRow("right-to-left override U+202E")
            << QByteArray("Firefox \u202Eexe.txt") << QByteArray("Firefox \\u{202E}exe.txt");
        QTest::newRow("left-to-right isolate U+2066")
            << QByteArray("\u2066x\u2069") << QByteArray("\\u{2066}x\\u{2069}");
        QTest::newRow("zero width space U+200B") << QByteArray("a\u200Bb") << QByteArray("a\\u{200B}b");
        QTest::newRow("byte order mark U+FEFF") << QByteArray("\uFEFFa") << QByteArray("\\u{FEFF}a");
        QTest::newRow("soft hyphen U+00AD") << QByteArray("a\u00ADb") << QByteArray("a\\u{00AD}b");
        QTest::newRow("C1 control sequence introducer U+009B")
            << QByteArray("a\xc2\x9b" "2Kb") << QByteArray("a\\u{009B}2Kb");
        QTest::newRow("word joiner U+2060, invisible plus U+2064")
            << QByteArray("\u2060\u2064") << QByteArray("\\u{2060}\\u{2064}");
        QTest::newRow("interlinear annotation U+FFF9") << QByteArray("\uFFF9") << QByteArray("\\u{FFF9}");
        QTest::newRow("Arabic letter mark U+061C") << QByteArray("\u061C") << QByteArray("\\u{061C}");
        // Beyond Qt's Unicode 13 table.
        QTest::newRow("format character of Unicode 14 U+0890")
            << QByteArray("\u0890") << QByteArray("\\u{0890}");
        QTest::newRow("format character of Unicode 15 U+1343F")
            << QByteArray("\U0001343F") << QByteArray("\\u{1343F}");
        QTest::newRow("language tag U+E0001") << QByteArray("\U000E0001") << QByteArray("\\u{E0001}");

        // Newline, return and tab have short forms; ESC and DEL come out as \x with two lower-case
        // digits. The "[2K" after ESC is ordinary text and stays readable.
        QTest::newRow("ASCII controls as before")
            << QByteArray("a\nb\rc\td\x1b[2K\x7f") << QByteArray("a\\nb\\rc\\td\\x1b[2K\\x7f");
        // The length 3 is given because the constructor would otherwise stop at the NUL and hold
        // just "a".
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");

        QTest::newRow("invalid byte") << QByteArray("a\xff" "b") << QByteArray("a\\xffb");
        QTest::newRow("lone continuation byte") << QByteArray("\x80") << QByteArray("\\x80");
        QTest::newRow("truncated sequence at the end")
            << QByteArray("a\xe2\x80") << QByteArray("a\\xe2\\x80");
        // U+202E without its last byte: what follows cannot complete it.
        QTest::newRow("truncated sequence before text")
            << QByteArray("\xe2\x80" "b\xae") << QByteArray("\\xe2\\x80b\\xae");
        // Decoded without a length check these bytes would give 0x2f, the slash. UTF-8 allows only
        // the shortest form, so both are written out as bytes.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
        QTest::newRow("overlong U+2028")
            << QByteArray("\xf0\x82\x80\xa8") << QByteArray("\\xf0\\x82\\x80\\xa8");
        // The bits give 0xd800, the first surrogate, which UTF-8 does not encode.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
        // The bits give 0x110000, one past the last code point.
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
        // 0xe9 is the lead byte of a three-byte sequence, and the text ends before the other two.
        QTest::newRow("Latin-1 text") << QByteArray("caf\xe9") << QByteArray("caf\\xe9");

        // Text that must pass unchanged, each string serving as both input and expected output. A
        // backslash is not doubled, so an escape somebody typed comes out just as typed.
        for (const char* kept : {"Привет", "Крипто ПРО", "«Да» — «Нет»… №5", "😀 ok",
                                 "🫠 newer than Qt's table", "и\u0306 with a combining breve",
                                 "non\u00A0breaking space", "日本語", "x\\u{202E} stays as typed"})
            QTest::addRow("kept: %s", kept) << QByteArray(kept) << QByteArray(kept);
    }
    void escapeControl() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, escaped);
        // The view is built from pointer and size so that the NUL row reaches the function whole.
        const std::string out = EscapeControl(std::string_view(text.constData(), text.size()));
        QCOMPARE(QByteArray::fromStdString(out), escaped);
    }

    // Every code point either passes as it is or is written out as
    // \u{XXXX}; nothing else comes out, and what a display acts on never
    // passes. The ranges listed are the ones terminals and editors handle.
    void escapeControlEveryCodePoint() {
        // Inclusive ranges, tested against each point below. They cover 161 of the 204 points
        // expected to be escaped; the other 43 are held by the count at the end.
        const std::vector<std::pair<char32_t, char32_t>> actedOn = {
            {0x80, 0x9f},     {0xad, 0xad},     {0x200b, 0x200f}, {0x2028, 0x202e},
            {0x2060, 0x2064}, {0x2066, 0x206f}, {0xfeff, 0xfeff}, {0xfff9, 0xfffb},
            {0xe0001, 0xe0001}, {0xe0020, 0xe007f}};
        int escapedCount = 0;
        for (char32_t point = 0x80; point <= 0x10ffff; ++point) {
            // Surrogates have no valid UTF-8 form; the rows above test their bytes as invalid
            // input.
            if (point >= 0xd800 && point <= 0xdfff)
                continue;
            const QByteArray utf8 = Utf8Of(point);
            const QByteArray out =
                QByteArray::fromStdString(EscapeControl(std::string_view(utf8.constData(), utf8.size())));
            const QByteArray written =
                "\\u{" + QByteArray::number(uint(point), 16).toUpper().rightJustified(4, '0') + "}";
            if (out != utf8 && out != written)
                QFAIL(qPrintable(QString("U+%1 came out as %2")
                                     .arg(uint(point), 4, 16, QChar('0'))
                                     .arg(QString::fromUtf8(out))));
            // The comparison adds 1 for an escaped point and 0 for one that passed.
            escapedCount += out == written;
            for (const auto& [first, last] : actedOn)
                if (point >= first && point <= last && out != written)
                    QFAIL(qPrintable(QString("U+%1 passed").arg(uint(point), 4, 16, QChar('0'))));
            // Ordinary Russian text must stay readable in a log, so the whole block U+0400 to
            // U+04FF has to pass.
            if (point >= 0x0400 && point <= 0x04ff && out != utf8)
                QFAIL(qPrintable(QString("Cyrillic U+%1 escaped").arg(uint(point), 4, 16, QChar('0'))));
        }
        // Unicode 15 has 32 C1 controls, 170 format characters, one line
        // and one paragraph separator.
        QCOMPARE(escapedCount, 32 + 170 + 2);
    }

    // Each byte that is no character comes out as \xNN, whatever follows.
    void escapeControlEveryInvalidByte() {
        for (int byte = 0x80; byte <= 0xff; ++byte) {
            // An ASCII letter can never continue a sequence, so even a proper lead byte is invalid
            // here. The array has no terminating NUL, hence the explicit length 2 below.
            const char text[] = {char(byte), 'a'};
            const QByteArray expected = QString::asprintf("\\x%02xa", byte).toLatin1();
            QCOMPARE(QByteArray::fromStdString(EscapeControl(std::string_view(text, 2))), expected);
        }
    }

    // Cut for a log line: never within a character or an escape.
    void escapeControlCut_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("ASCII") << QByteArray(300, 'x') << 10 << QByteArray(10, 'x') + "...";
        QTest::newRow("fits") << QByteArray("abc") << 3 << QByteArray("abc");
        // The limit is a number of output bytes, checked before each character is added: at 2 and
        // 4 bytes there is still room below 5, so the third letter goes in whole and the text ends
        // at 6 bytes plus the dots.
        QTest::newRow("Cyrillic") << QByteArray("пользователь") << 5 << QByteArray("пол...");
        // After "a" one byte is used, below the limit of 2, so the eight-byte escape is added in
        // full and the "b" is cut.
        QTest::newRow("escape kept whole")
            << QByteArray("a\u202Eb") << 2 << QByteArray("a\\u{202E}...");
        // The input has three bytes, fewer than the limit of 4, yet it is cut: what counts is the
        // escaped length, and \xff alone fills it.
        QTest::newRow("invalid bytes") << QByteArray("\xff\xfe\xfd") << 4 << QByteArray("\\xff...");
    }
    void escapeControlCut() {
        QFETCH(QByteArray, text);
        QFETCH(int, maxBytes);
        QFETCH(QByteArray, escaped);
        QCOMPARE(QByteArray::fromStdString(
                     EscapeControl(std::string_view(text.constData(), text.size()), maxBytes)),
                 escaped);
    }

    // Lenient: a missing or mistyped value reads as the default of its type;
    // array elements of the wrong type are skipped.
    void jsonValues() {
        // One object with a value of each kind, so that every getter can be pointed at a wrong
        // type as well as at the right one.
        const QJsonObject o = Object(R"({"s": "x", "n": 1, "b": true, "bs": "true",
            "a": ["p", 2, "q", null], "o": {"k": "v"}, "os": [{"i": 1}, "no", {"i": 2}]})");
        QCOMPARE(JsonValues::GetString(o, "s"), std::string("x"));
        QCOMPARE(JsonValues::GetString(o, "n"), std::string());
        QCOMPARE(JsonValues::GetString(o, "missing"), std::string());
        QVERIFY(JsonValues::GetBool(o, "b"));
        // The string "true" is not taken for a boolean.
        QVERIFY(!JsonValues::GetBool(o, "bs"));
        QVERIFY(!JsonValues::GetBool(o, "missing"));
        QCOMPARE(List(JsonValues::GetStrings(o, "a")), (QStringList{"p", "q"}));
        // A single string is not treated as a list of one; likewise a single object below.
        QCOMPARE(List(JsonValues::GetStrings(o, "s")), QStringList());
        QCOMPARE(JsonValues::GetMultiString(o, "a"), std::string("p q"));
        QCOMPARE(JsonValues::GetObject(o, "o").value("k").toString(), QString("v"));
        QVERIFY(JsonValues::GetObject(o, "a").isEmpty());
        const std::vector<QJsonObject> objects = JsonValues::GetObjects(o, "os");
        // The string between the two objects is dropped and the second object moves up to index 1.
        QCOMPARE(objects.size(), std::size_t(2));
        QCOMPARE(objects[1].value("i").toInt(), 2);
        QVERIFY(JsonValues::GetObjects(o, "o").empty());
    }

    // A tool's last lines as a person saw them on a terminal.
    void lastLines_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("lines");
        // The newline at the end does not count as a further, empty line, or "two" would be pushed
        // out.
        QTest::newRow("the last ones, oldest first")
            << QByteArray("one\ntwo\nthree\nfour\n") << 3 << QStringList{"two", "three", "four"};
        QTest::newRow("blank lines and blanks around skipped")
            << QByteArray("  Ошибка: нет места  \n\n \t\n") << 3 << QStringList{"Ошибка: нет места"};
        // Colour sequences are removed whole, while other control characters are written out as
        // escapes.
        QTest::newRow("colours dropped")
            << QByteArray("\x1b[1;31mE:\x1b[0m broken\n") << 3 << QStringList{"E: broken"};
        // A carriage return starts the line afresh, so the text after the last one counts. The one
        // just before the newline is part of the line end and must not leave an empty line.
        QTest::newRow("a redrawn line: its last drawing")
            << QByteArray("10%\r55%\r100% done\r\n") << 3 << QStringList{"100% done"};
        QTest::newRow("other controls written out")
            << QByteArray("bell\x07 and \xe2\x80\xae reversed\n") << 1
            << QStringList{"bell\\x07 and \\u{202E} reversed"};
        QTest::newRow("nothing") << QByteArray("\n\n") << 3 << QStringList{};
        // A line is cut at 200 bytes and marked with dots, so one endless line cannot flood the
        // result.
        QTest::newRow("bounded") << QByteArray(300, 'x') << 1
                                 << QStringList{QString(200, 'x') + "..."};
    }
    void lastLines() {
        QFETCH(QByteArray, output);
        QFETCH(int, count);
        QStringList got;
        for (const std::string& line : Kavrel::Core::LastLines(output.toStdString(), std::size_t(count)))
            got << QString::fromStdString(line);
        QTEST(got, "lines");
    }
};

// The moc output is included below because the Q_OBJECT class lives in this source file and not in
// a header.
QTEST_MAIN(TestText)
#include "test_text.moc"
