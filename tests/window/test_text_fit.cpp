/*
 * Checks how a text measure judges widgets: each case builds a small scene on a host widget, shows
 * it, and compares the texts that were measured and the texts reported as cut off with what is
 * expected. The scenes sit in a table of functions keyed by name, and the data rows pick one by
 * that same name, so a case needs both an entry and a row with the same spelling. Sizes are
 * derived from size hints and font metrics, and many cases come in pairs, one that just fits and
 * one slightly too small, which pins down where the measure draws its limit. A scene must be
 * complete before the host is shown, since children added to a visible widget stay hidden until
 * shown themselves.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QtTest>

#include <functional>

#include "support/text_fit.h"

using TestSupport::MeasureTexts;

namespace {

// Puts the row's widget with its text on the host; sizes come from the
// widget's own font, so that the cases hold whatever font the system has.
using Setup = std::function<void(QWidget* host, const QString& text)>;

// Gives the label the height its text needs at this width, less a number of whole lines. With a
// needed height of 48 and a line spacing of 16, lessLines 1 leaves 32, while 0 leaves the full 48.
// The width stays the same in both cases, so the line breaks do too and only the height decides.
QLabel* Wrapped(QWidget* parent, const QString& text, int width, int lessLines) {
    auto* label = new QLabel(text, parent);
    // Has to come before heightForWidth(), which would otherwise compute the height of the
    // unwrapped text.
    label->setWordWrap(true);
    label->resize(width,
                  label->heightForWidth(width) - lessLines * label->fontMetrics().lineSpacing());
    return label;
}

// The map is built once, on the first call, and later calls share it. The functions hold no state:
// each puts its widgets under the host it is given, so the host's destruction frees them and no
// case affects another.
const QMap<QString, Setup>& Setups() {
    static const QMap<QString, Setup> setups = {
        {"label at its size hint",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->resize(l->sizeHint());
         }},
        {"label a pixel narrower",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             // One pixel is enough to count as cut, so the measure can't allow any slack in width;
             // the next case asks the same of the height.
             l->resize(l->sizeHint() - QSize(1, 0));
         }},
        {"label a pixel lower",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->resize(l->sizeHint() - QSize(0, 1));
         }},
        {"two lines in one line's height",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             // The width is that of the longer line, so nothing is lost sideways and only the
             // second line lacks room.
             l->resize(l->sizeHint().width(), l->fontMetrics().height());
         }},
        {"centred label a pixel narrower",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             // Centred text that is too wide loses its overflow at both sides rather than at the
             // right edge alone.
             l->setAlignment(Qt::AlignCenter);
             l->resize(l->sizeHint() - QSize(1, 0));
         }},
        {"wrapped label at its height for width",
         [](QWidget* host, const QString& text) { Wrapped(host, text, 200, 0); }},
        {"wrapped label a line short",
         [](QWidget* host, const QString& text) { Wrapped(host, text, 200, 1); }},
        {"wrapped label narrower than a word",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->setWordWrap(true);
             // Half the text's width can't hold a single unbroken word, and wrapping doesn't help.
             // The height of 200 is generous so that the width alone makes the cut.
             l->resize(l->fontMetrics().horizontalAdvance(text) / 2, 200);
         }},
        {"rich text at its size hint",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->resize(l->sizeHint());
         }},
        {"rich text a pixel narrower",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->resize(l->sizeHint() - QSize(1, 0));
         }},
        {"wrapped rich text at its height for width",
         [](QWidget* host, const QString& text) { Wrapped(host, text, 200, 0); }},
        {"wrapped rich text a line short",
         [](QWidget* host, const QString& text) { Wrapped(host, text, 200, 1); }},
        {"wrapped rich text narrower than a word",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->setWordWrap(true);
             // The width has to come from the text as displayed; measuring the HTML source would
             // count the tags as characters too.
             QTextDocument plain;
             plain.setHtml(text);
             l->resize(l->fontMetrics().horizontalAdvance(plain.toPlainText()) / 2, 200);
         }},
        {"padded label at its size hint",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->setStyleSheet("padding: 0 20px;");
             // Applies the style sheet now rather than when the widget is shown, so the size hint
             // below includes the padding.
             l->ensurePolished();
             l->resize(l->sizeHint());
         }},
        {"padding takes the room",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->setStyleSheet("padding: 0 20px;");
             l->ensurePolished();
             // The padding takes 20 px on each side, 40 in all, but only 20 are added. A text 180
             // px wide gets a label of 200, of which 160 are left for it. The label as a whole is
             // wider than its text, so comparing just those two would miss the cut.
             l->resize(l->fontMetrics().horizontalAdvance(text) + 20, 40);
         }},
        {"cut by its parent",
         [](QWidget* host, const QString& text) {
             auto* parent = new QWidget(host);
             auto* l = new QLabel(text, parent);
             l->resize(l->sizeHint());
             // The label itself has its full size; the cut comes from the parent, which is 10 px
             // narrower and clips its children.
             parent->resize(l->width() - 10, 100);
         }},
        {"moved partly out of its parent",
         [](QWidget* host, const QString& text) {
             auto* parent = new QWidget(host);
             parent->resize(300, 100);
             auto* l = new QLabel(text, parent);
             l->resize(l->sizeHint());
             // Puts the label's right edge at 305, 5 px past the parent's 300. A label 180 px
             // wide, for example, starts at 125.
             l->move(300 - l->width() + 5, 0);
         }},
        {"below the fold of a scroll area",
         [](QWidget* host, const QString& text) {
             auto* area = new QScrollArea(host);
             area->resize(300, 60);
             auto* content = new QWidget;
             content->resize(280, 400);
             auto* l = new QLabel(text, content);
             l->resize(l->sizeHint());
             // Far below the 60 px high area, yet still inside the 400 px content, so the user can
             // scroll to it. Being out of view in this way is not a cut.
             l->move(0, 300);
             // The area takes ownership of the content, which was created without a parent.
             area->setWidget(content);
         }},
        {"beyond a scroll area with no bar that way",
         [](QWidget* host, const QString& text) {
             auto* area = new QScrollArea(host);
             // With no horizontal bar, what lies past the right edge can't be scrolled to by one,
             // so here it does count as cut, unlike in the case above.
             area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             area->resize(200, 100);
             auto* content = new QWidget;
             content->resize(600, 80);
             auto* l = new QLabel(text, content);
             l->resize(l->sizeHint());
             // The area is 200 px wide, so at most 50 px of the label can show.
             l->move(150, 0);
             area->setWidget(content);
         }},
        {"hidden and narrow",
         [](QWidget* host, const QString& text) {
             auto* l = new QLabel(text, host);
             l->resize(10, 10);
             // An explicit hide() survives the host's show(). At 10 by 10 the text would surely be
             // cut if it were measured, so the case proves that it is skipped.
             l->hide();
         }},
        {"inside a hidden parent",
         [](QWidget* host, const QString& text) {
             auto* parent = new QWidget(host);
             auto* l = new QLabel(text, parent);
             l->resize(10, 10);
             // Only the parent is hidden explicitly; the label is invisible because of it, so
             // looking at the label's own hidden flag would not be enough.
             parent->hide();
         }},
        {"a picture",
         [](QWidget* host, const QString&) {
             QPixmap pixmap(40, 40);
             pixmap.fill(Qt::red);
             auto* l = new QLabel(host);
             l->setPixmap(pixmap);
             // Smaller than the 40 px picture, but there is no text to cut, so nothing may be
             // reported.
             l->resize(10, 10);
         }},
        {"button at its size hint",
         [](QWidget* host, const QString& text) {
             auto* b = new QPushButton(text, host);
             b->resize(b->sizeHint());
         }},
        {"button narrower than its text",
         [](QWidget* host, const QString& text) {
             auto* b = new QPushButton(text, host);
             // The height stays at the hint, so only the width, 4 px less than the bare text, can
             // cause the cut.
             b->resize(b->fontMetrics().horizontalAdvance(text) - 4, b->sizeHint().height());
         }},
        {"button whose icon takes the room",
         [](QWidget* host, const QString& text) {
             QPixmap pixmap(24, 24);
             pixmap.fill(Qt::blue);
             auto* b = new QPushButton(QIcon(pixmap), text, host);
             b->setIconSize(QSize(24, 24));
             // Takes the icon's 24 px off a hint that includes them. A measure that left the icon
             // out of its sum could take the text to fit.
             b->resize(b->sizeHint() - QSize(24, 0));
         }},
        {"button with an icon at its size hint",
         [](QWidget* host, const QString& text) {
             QPixmap pixmap(24, 24);
             pixmap.fill(Qt::blue);
             auto* b = new QPushButton(QIcon(pixmap), text, host);
             b->setIconSize(QSize(24, 24));
             b->resize(b->sizeHint());
         }},
        {"check box at its size hint",
         [](QWidget* host, const QString& text) {
             auto* b = new QCheckBox(text, host);
             b->resize(b->sizeHint());
         }},
        {"check box cut short",
         [](QWidget* host, const QString& text) {
             auto* b = new QCheckBox(text, host);
             // The hint covers the indicator as well as the text, so the missing 10 px come out of
             // the text's share.
             b->resize(b->sizeHint() - QSize(10, 0));
         }},
        {"radio button at its size hint",
         [](QWidget* host, const QString& text) {
             auto* b = new QRadioButton(text, host);
             b->resize(b->sizeHint());
         }},
        {"radio button cut short",
         [](QWidget* host, const QString& text) {
             auto* b = new QRadioButton(text, host);
             b->resize(b->sizeHint() - QSize(10, 0));
         }},
    };
    return setups;
}

}  // namespace

// The measure the render tests rest on: what it calls cut off, and what not.
class TestTextFit : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs measure() once for each row added here.
    void measure_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read");  // the text as measured; empty: not measured
        QTest::addColumn<bool>("clipped");
        const QString plain = "Установили КриптоПро CSP";
        const QString lines = "Компьютер настроен.\nВы можете завершить настройку ПК.";
        // The measure reports rich text without its tags, so the rows expect plain text in the
        // read column.
        const QString rich = "<p>Шаг <b>1/2</b>: Проверка ПК</p>";
        const QString wrappedRich =
            "<p>Выберите криптопровайдер и <b>браузер</b> для работы с "
            "электронной подписью</p>";
        const QString wrappedRead =
            "Выберите криптопровайдер и браузер для работы с "
            "электронной подписью";
        // Has no space to wrap at, as the cases narrower than a word need.
        const QString word = "Модуль_поддержки_PKCS#11";
        const QString longRow = "Не удалось установить Единый Клиент JaCarta";
        // The setup name serves twice: as the row's label in the test output and as the key into
        // Setups().
        auto row = [](const char* setup, const QString& text, const QString& read, bool clipped) {
            QTest::newRow(setup) << QString(setup) << text << read << clipped;
        };
        row("label at its size hint", plain, plain, false);
        row("label a pixel narrower", plain, plain, true);
        row("label a pixel lower", plain, plain, true);
        row("two lines in one line's height", lines, lines, true);
        row("centred label a pixel narrower", plain, plain, true);
        row("wrapped label at its height for width", longRow, longRow, false);
        row("wrapped label a line short", longRow, longRow, true);
        row("wrapped label narrower than a word", word, word, true);
        row("rich text at its size hint", rich, "Шаг 1/2: Проверка ПК", false);
        row("rich text a pixel narrower", rich, "Шаг 1/2: Проверка ПК", true);
        row("wrapped rich text at its height for width", wrappedRich, wrappedRead, false);
        row("wrapped rich text a line short", wrappedRich, wrappedRead, true);
        row("wrapped rich text narrower than a word", "<p><b>" + word + "</b></p>", word, true);
        row("padded label at its size hint", plain, plain, false);
        row("padding takes the room", plain, plain, true);
        row("cut by its parent", plain, plain, true);
        row("moved partly out of its parent", plain, plain, true);
        row("below the fold of a scroll area", plain, plain, false);
        row("beyond a scroll area with no bar that way", plain, plain, true);
        row("hidden and narrow", plain, QString(), false);
        row("inside a hidden parent", plain, QString(), false);
        row("a picture", QString(), QString(), false);
        row("button at its size hint", "Запустить проверку", "Запустить проверку", false);
        row("button narrower than its text", "Запустить проверку", "Запустить проверку", true);
        row("button whose icon takes the room", "Перейти к настройке", "Перейти к настройке", true);
        row("button with an icon at its size hint", "Перейти к настройке", "Перейти к настройке",
            false);
        row("check box at its size hint", "Не рекомендуем", "Не рекомендуем", false);
        row("check box cut short", "Не рекомендуем", "Не рекомендуем", true);
        row("radio button at its size hint", "Без драйверов", "Без драйверов", false);
        row("radio button cut short", "Без драйверов", "Без драйверов", true);
    }
    void measure() {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(QString, read);
        QFETCH(bool, clipped);
        QWidget host;
        host.resize(640, 480);
        // For an unknown name value() would return an empty function, and calling that throws;
        // this turns a misspelt row into an ordinary failure.
        QVERIFY(Setups().contains(setup));
        Setups().value(setup)(&host, text);
        // Until the host is shown its children are not visible either, and invisible texts are
        // expected to be left out.
        host.show();
        const TestSupport::TextFit fit = MeasureTexts(&host);
        // Comparing whole lists also catches a text that is measured twice or one that was not
        // expected. An empty read stands for an empty list, not for a list holding one empty
        // string.
        QCOMPARE(fit.measured, read.isEmpty() ? QStringList{} : QStringList{read});
        QStringList cut;
        for (const TestSupport::ClippedText& c : fit.clipped)
            cut << c.text;
        // A cut text has to be reported once and under the same wording as it was measured.
        QCOMPARE(cut, clipped ? QStringList{read} : QStringList{});
    }
};

// Supplies main() with the application object that widgets and pixmaps need. The moc file is
// included after it because the Q_OBJECT class is defined in this source file rather than in a
// header.
QTEST_MAIN(TestTextFit)
#include "test_text_fit.moc"
