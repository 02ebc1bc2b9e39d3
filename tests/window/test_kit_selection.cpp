/*
 * Clicks through the kit selection column as a user would and checks what it shows, which kit it
 * returns and what the summary card makes of the choice. The helpers find a cell's buttons by
 * their place in the layouts, so the tests depend on that structure. The column starts with the
 * first cell selected and expanded, and a click on the header of a selected cell collapses it; the
 * tests therefore click a header only when they mean to switch or toggle. Colours, pictures and
 * clipped texts are read from the drawn widgets and not from their settings.
 */
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "branch/install_kit_widget.h"
#include "branch/kit_selection_widget.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/startup.h"
#include "support/text_fit.h"
#include "support/widget_helpers.h"

using namespace Kavrel::Branch;
using Kit = Kavrel::Core::InstallKitType;
using CellType = KitSelectionWidget::KitCellType;

Q_DECLARE_METATYPE(Kit)

namespace {

// Borders are told apart by the exact colour of a drawn pixel, so these have to equal the style's
// colours to the digit.
const QColor kChosenBorder("#0A7CFF");
const QColor kPlainBorder("#DDE2E8");

// The tips are compared character for character, so the line breaks count too.
const char* const kRutokenTip =
    "При работе с защищёнными носителями Рутокен\nрекомендуется установить драйверы Рутокен";
const char* const kJacartaTip =
    "При работе с защищёнными носителями JaCarta\nрекомендуется установить Единый Клиент JaCarta";
const char* const kNoDriversTip =
    "При работе с носителями других производителей установка\nдрайверов не требуется.\n"
    "Драйверы Рутокен и Единый клиент JaCarta позволяют\nпросматривать сертификаты, хранящиеся "
    "на защищенных\nносителях, удобно менять PIN-коды и очищать носители.\nВыполнять эти действия "
    "через интерфейс криптопровайдера\nне удобно.";

// The parts of one cell as a user meets them.
struct Cell {
    InstallKitWidget* widget = nullptr;
    QPushButton* header = nullptr;
    QPushButton* arrow = nullptr;
    QFrame* options = nullptr;
    // In layout order, so the position in this list is the index the data rows use.
    QList<QPushButton*> subCells;
};

// Takes the header as the first item of the cell's layout and the arrow as the last item of the
// header's layout; only the options frame is found by name. The result is a snapshot, so call it
// again after adding a sub-cell. An item that is not a button comes out as null.
Cell Parts(InstallKitWidget* widget) {
    Cell cell;
    cell.widget = widget;
    cell.header = qobject_cast<QPushButton*>(widget->layout()->itemAt(0)->widget());
    QLayout* headerLayout = cell.header->layout();
    cell.arrow = qobject_cast<QPushButton*>(headerLayout->itemAt(headerLayout->count() - 1)->widget());
    cell.options = widget->findChild<QFrame*>("optionsFrame_");
    for (int i = 0; i < cell.options->layout()->count(); ++i)
        cell.subCells << qobject_cast<QPushButton*>(cell.options->layout()->itemAt(i)->widget());
    return cell;
}

// The plain numbers of the data rows are cast to the enum, so 0, 1 and 2 have to stay the CSP,
// Rutoken and JaCarta cells.
Cell Parts(KitSelectionWidget& column, int cell) {
    return Parts(column.GetCell(static_cast<CellType>(cell)));
}

// The colour of the top edge, as drawn.
QColor TopEdge(QWidget* widget) {
    // Samples the middle of the top row, well away from the corners, where a rounded border would
    // give another colour.
    return Drawn(widget).pixelColor(widget->width() / 2, 0);
}

// The texts a sub-cell shows, top to bottom.
QStringList SubCellTexts(QPushButton* subCell) {
    QStringList texts;
    // Labels that hold only a picture have no text and are skipped, among them the information
    // mark.
    for (QLabel* label : subCell->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

}  // namespace

class TestKitSelection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Resources and fonts are in place before the first widget is built; with substitute fonts
        // the text widths would differ and the clipping checks would mean little.
        RegisterAppResources();
        LoadFonts();  // the faces the styles name, whose widths the fixed cells are made for
    }

    // One row for each sub-cell: where it is, what it shows and which kit it stands for. The last
    // text is the one the cell later gives as its active title, and an empty icon means there is
    // no picture to check.
    void subCells_data() {
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<Kit>("kit");
        const QString rutoken = ":/branch/icons/smartcard-rutoken.png";
        const QString jacarta = ":/branch/icons/smartcard-jacarta.png";
        // Two lines, a remark above the title; the title comes last, as the check of the active
        // title requires.
        const QStringList noDrivers = {"Не рекомендуем", "Без драйверов"};
        QTest::newRow("CSP + Rutoken") << 0 << 0 << "Крипто ПРО CSP"
                                       << QStringList{"+ Драйверы Рутокен"}
                                       << kRutokenTip << rutoken << Kit::CryptoProRutoken;
        QTest::newRow("CSP + JaCarta") << 0 << 1 << "Крипто ПРО CSP"
                                       << QStringList{"+ Единый Клиент JaCarta"}
                                       << kJacartaTip << jacarta << Kit::CryptoProJacarta;
        QTest::newRow("CSP alone") << 0 << 2 << "Крипто ПРО CSP" << noDrivers
                                   << kNoDriversTip << QString() << Kit::CryptoPro;
        QTest::newRow("Rutoken full") << 1 << 0 << "Рутокен" << QStringList{"+ Драйверы Рутокен"}
                                      << kRutokenTip << rutoken << Kit::RutokenFull;
        QTest::newRow("Rutoken plug-in") << 1 << 1 << "Рутокен" << noDrivers
                                         << kNoDriversTip << QString() << Kit::RutokenPlugin;
        QTest::newRow("JaCarta full") << 2 << 0 << "JaCarta"
                                      << QStringList{"+ Единый Клиент JaCarta"}
                                      << kJacartaTip << jacarta << Kit::JacartaFull;
        QTest::newRow("JaCarta web") << 2 << 1 << "JaCarta" << noDrivers
                                     << kNoDriversTip << QString() << Kit::JacartaWeb;
    }
    // Picks one sub-cell in a fresh column, then checks its look, the kit returned and the copies
    // the cell hands out for the summary.
    void subCells() {
        QFETCH(int, cell);
        QFETCH(int, index);
        QFETCH(QString, header);
        QFETCH(QStringList, texts);
        QFETCH(QString, tip);
        QFETCH(QString, icon);
        QFETCH(Kit, kit);
        KitSelectionWidget column;
        column.show();
        const Cell parts = Parts(column, cell);
        // The first cell also offers the provider with no drivers beside the two driver choices,
        // hence 3 against 2.
        QCOMPARE(parts.subCells.size(), cell == 0 ? 3 : 2);
        QPushButton* subCell = parts.subCells.value(index);
        QCOMPARE(SubCellTexts(subCell), texts);

        // The information mark carries the description.
        QLabel* about = qobject_cast<QLabel*>(subCell->layout()->itemAt(0)->widget());
        QCOMPARE(about->toolTip(), tip);
        QVERIFY(ShowsResource(about, ":/branch/icons/about.png", QSize(18, 18)));

        // The first cell is already open, and clicking its header would collapse it and hide the
        // sub-cell.
        if (cell != 0)
            parts.header->click();
        subCell->click();
        QCOMPARE(column.GetInstallKit(), kit);
        // The sub-cells share the row in equal parts, and every text is whole.
        QVERIFY(subCell->isVisible());
        // Holds only if the frame's width divides evenly by the number of sub-cells, with no gaps
        // or margins between them.
        QCOMPARE(subCell->width() * parts.subCells.size(), parts.options->width());
        QVERIFY(parts.options->rect().contains(subCell->geometry()));
        // The texts are first looked for among those measured, since a text that was never
        // measured could not turn up as clipped either.
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&column);
        for (const QString& text : texts)
            QVERIFY2(fit.measured.contains(text), qPrintable(text));
        // value(0) gives a default entry for an empty list, so the message can be built even when
        // nothing is clipped.
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
        InstallKitWidget* selected = column.GetSelectedCell();
        QCOMPARE(selected, parts.widget);
        QCOMPARE(selected->GetActiveSubCellTitle(), texts.last());
        // The returned label has no parent and belongs to the caller, so the unique_ptr frees it.
        // The check for a parent below guards that contract, as a parent would delete it too.
        std::unique_ptr<QLabel> title(selected->GetHeaderTitle());
        QCOMPARE(title->text(), header);
        QVERIFY(!title->parent());
        // Kits without drivers have no picture, so the copy is asked for only where the row names
        // one.
        if (!icon.isEmpty()) {
            std::unique_ptr<QLabel> copy(selected->GetSelectedSubCellIcon());
            QVERIFY(!copy->parent());
            // The summary shows the chosen picture as the cell does.
            QLabel* shown = nullptr;
            // Of the labels that carry a picture, the information mark is left out, which leaves
            // the sub-cell's own.
            for (QLabel* label : subCell->findChildren<QLabel*>())
                if (label != about && !label->pixmap(Qt::ReturnByValue).isNull())
                    shown = label;
            QVERIFY(shown);
            QCOMPARE(copy->size(), shown->size());
            QVERIFY(ShowsResource(copy.get(), icon, QSize(35, 18)));
        }
    }

    // Steps: hN clicks the header of cell N, aN its arrow, sN.M sub-cell M of
    // cell N (which must be on screen). Cells: E selected and expanded, C
    // selected and collapsed, - not selected.
    void sequences_data() {
        // Each row gives the clicks and the state they must end in, with one letter per cell:
        // "-E-" means the second cell is selected and open and the others are neither.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<Kit>("kit");
        QTest::addColumn<int>("selectedCell");
        QTest::addColumn<QString>("cells");
        // The starting state: the first cell is open with its Rutoken sub-cell chosen.
        QTest::newRow("no action") << "" << Kit::CryptoProRutoken << 0 << "E--";
        QTest::newRow("CSP + JaCarta") << "s0.1" << Kit::CryptoProJacarta << 0 << "E--";
        QTest::newRow("CSP alone") << "s0.2" << Kit::CryptoPro << 0 << "E--";
        QTest::newRow("Rutoken for the first time") << "h1" << Kit::RutokenFull << 1 << "-E-";
        QTest::newRow("Rutoken by its arrow") << "a1" << Kit::RutokenFull << 1 << "-E-";
        QTest::newRow("Rutoken plug-in") << "h1 s1.1" << Kit::RutokenPlugin << 1 << "-E-";
        QTest::newRow("JaCarta full") << "h2 s2.0" << Kit::JacartaFull << 2 << "--E";
        // Cell 2 opens on its full kit, s2.1 picks the web kit, h0 leaves and h2 returns. The web
        // kit must still be chosen, so a cell remembers its choice while another is selected.
        QTest::newRow("JaCarta web, away and back")
            << "h2 s2.1 h0 h2" << Kit::JacartaWeb << 2 << "--E";
        QTest::newRow("away keeps the other cell's choice")
            << "s0.2 h1 h0" << Kit::CryptoPro << 0 << "E--";
        // The second click lands on the header of the selected cell and collapses it; the kit
        // stays, so the selection does not depend on the cell being open.
        QTest::newRow("collapse keeps the choice") << "s0.1 h0" << Kit::CryptoProJacarta << 0
                                                   << "C--";
        QTest::newRow("arrow collapses and expands") << "h2 a2" << Kit::JacartaFull << 2 << "--C";
        QTest::newRow("expand again") << "h2 s2.1 a2 h2" << Kit::JacartaWeb << 2 << "--E";
        // h0 collapses the first cell, and h1 must still open the second: the collapsed state is
        // not carried over.
        QTest::newRow("from a collapsed cell to another")
            << "h0 h1" << Kit::RutokenFull << 1 << "-E-";
        QTest::newRow("sub-cell clicked twice") << "s0.1 s0.1" << Kit::CryptoProJacarta << 0
                                                << "E--";
    }
    void sequences() {
        QFETCH(QString, steps);
        QFETCH(Kit, kit);
        QFETCH(int, selectedCell);
        QFETCH(QString, cells);
        KitSelectionWidget column;
        column.show();
        // Skipping empty parts makes the empty string of the first row no steps at all, and not
        // one blank step.
        for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
            // The character after the letter is the cell and what follows the dot is the sub-cell,
            // so "s1.1" is the second sub-cell of the second cell.
            const int cell = step.mid(1, 1).toInt();
            const Cell parts = Parts(column, cell);
            QPushButton* target = step[0] == 'h'   ? parts.header
                                  : step[0] == 'a' ? parts.arrow
                                                   : parts.subCells.value(step.mid(3).toInt());
            // click() would also work on a hidden button, so a sequence no user could perform has
            // to be stopped here.
            QVERIFY2(target && target->isVisible(), qPrintable(step));
            target->click();
        }
        QCOMPARE(column.GetInstallKit(), kit);
        QCOMPARE(column.GetSelectedCell(), column.GetCell(static_cast<CellType>(selectedCell)));
        for (int cell = 0; cell < 3; ++cell) {
            const Cell parts = Parts(column, cell);
            const QChar state = cells[cell];
            // Collapsed and unselected cells are alike in not being expanded and showing no
            // options; the checked header and its blue edge tell them apart.
            QCOMPARE(parts.widget->IsExpanded(), state == 'E');
            QCOMPARE(parts.options->isVisible(), state == 'E');
            QCOMPARE(parts.header->isChecked(), state != '-');
            QCOMPARE(TopEdge(parts.header), state != '-' ? kChosenBorder : kPlainBorder);
            QVERIFY(ShowsArrow(parts.arrow, state == 'E'));
            if (state == 'E') {
                // Exactly the chosen sub-cell is checked and framed in blue.
                int checked = 0, framed = 0;
                // Checks each sub-cell's border against its own state and also counts both, so a
                // row with none chosen, or with two, fails as well.
                for (QPushButton* subCell : parts.subCells) {
                    QVERIFY(subCell->isVisible());
                    checked += subCell->isChecked();
                    framed += TopEdge(subCell) == kChosenBorder;
                    QCOMPARE(TopEdge(subCell) == kChosenBorder, subCell->isChecked());
                }
                QCOMPARE(checked, 1);
                QCOMPARE(framed, 1);
            }
        }
    }

    // A cell with nothing to choose shows no arrow and opens no frame, yet it can still be
    // selected. Its active title is then an empty string.
    void cellWithoutSubCells() {
        InstallKitWidget cell("Пусто");
        cell.show();
        const Cell parts = Parts(&cell);
        QVERIFY(!parts.arrow->isVisible());
        QVERIFY(parts.options->isHidden());
        // The cell stands alone here, so the signal is watched directly: one click on the header
        // must send it exactly once.
        QSignalSpy clicks(&cell, &InstallKitWidget::selectCellClick);
        parts.header->click();
        QCOMPARE(clicks.count(), 1);
        QVERIFY(parts.options->isHidden());
        QVERIFY(parts.header->isChecked());
        QCOMPARE(TopEdge(parts.header), kChosenBorder);
        QCOMPARE(cell.GetActiveSubCellTitle(), QString());

        // A sub-cell added to an expanded cell shows at once.
        cell.AddSubCell("Один", QSize(516, 90), "подсказка", Kit::RutokenFull, std::nullopt, false);
        // The parts are collected again, because the earlier snapshot was taken before the
        // sub-cell existed.
        QVERIFY(Parts(&cell).arrow->isVisible());
        QVERIFY(!Parts(&cell).subCells.value(0)->isHidden());
    }

    void summary_data() {
        QTest::addColumn<QStringList>("steps");  // sub-cell clicks as cell.index
        QTest::addColumn<Kit>("kit");
        QTest::addColumn<QString>("header");
        // An empty line goes with the three kits that have no drivers, where the card must leave
        // out its kit row.
        QTest::addColumn<QString>("driverLine");  // empty: no kit line
        QTest::addColumn<QString>("icon");
        const QString rutoken = ":/branch/icons/smartcard-rutoken.png";
        const QString jacarta = ":/branch/icons/smartcard-jacarta.png";
        QTest::newRow("CSP + Rutoken") << QStringList{"0.0"} << Kit::CryptoProRutoken
                                       << "Крипто ПРО CSP" << "+ Драйверы Рутокен" << rutoken;
        QTest::newRow("CSP + JaCarta") << QStringList{"0.1"} << Kit::CryptoProJacarta
                                       << "Крипто ПРО CSP" << "+ Единый Клиент JaCarta" << jacarta;
        QTest::newRow("CSP") << QStringList{"0.2"} << Kit::CryptoPro << "Крипто ПРО CSP"
                             << QString() << QString();
        QTest::newRow("Rutoken full") << QStringList{"1.0"} << Kit::RutokenFull << "Рутокен"
                                      << "+ Драйверы Рутокен" << rutoken;
        QTest::newRow("Rutoken plug-in") << QStringList{"1.1"} << Kit::RutokenPlugin << "Рутокен"
                                         << QString() << QString();
        QTest::newRow("JaCarta full") << QStringList{"2.0"} << Kit::JacartaFull << "JaCarta"
                                      << "+ Единый Клиент JaCarta" << jacarta;
        QTest::newRow("JaCarta web") << QStringList{"2.1"} << Kit::JacartaWeb << "JaCarta"
                                     << QString() << QString();
    }
    // Makes a choice in the column, moves the labels the cell hands out into a card, and checks
    // the card's texts, pictures, ownership and its one button.
    void summary() {
        QFETCH(QStringList, steps);
        QFETCH(Kit, kit);
        QFETCH(QString, header);
        QFETCH(QString, driverLine);
        QFETCH(QString, icon);
        KitSelectionWidget column;
        column.show();
        for (const QString& step : steps) {
            // section splits a step at the dot: "1.0" gives cell 1 and sub-cell 0.
            const Cell parts = Parts(column, step.section('.', 0, 0).toInt());
            // The header is clicked only to switch cells; on the selected cell the click would
            // collapse it.
            if (parts.widget != column.GetSelectedCell())
                parts.header->click();
            parts.subCells.value(step.section('.', 1).toInt())->click();
        }
        QCOMPARE(column.GetInstallKit(), kit);

        // Filled the way the check screen fills it.
        MiniInstallKitWidget card;
        InstallKitWidget* cell = column.GetSelectedCell();
        card.SetHeader(cell->GetHeaderTitle());
        // Decided from the kit and not from the row's driverLine, so the row's expectation remains
        // an independent check of the result.
        const bool withDrivers = kit != Kit::CryptoPro && kit != Kit::RutokenPlugin &&
                                 kit != Kit::JacartaWeb;
        // The pointer is kept after the label is handed over, so that the same object can be
        // looked for inside the card; null means the kit row was not filled.
        QLabel* driverIcon = nullptr;
        if (withDrivers) {
            driverIcon = cell->GetSelectedSubCellIcon();
            card.SetInstallKit(driverIcon, new QLabel(cell->GetActiveSubCellTitle()));
        }
        auto* browserIcon = new QLabel;
        browserIcon->setFixedSize(24, 24);
        card.SetBrowser(browserIcon, new QLabel("Mozilla Firefox"));
        card.show();

        QCOMPARE(card.IsKitRowShown(), !driverLine.isEmpty());
        QStringList shown;
        // Only visible labels with text count, so a kit row that is left out but still exists adds
        // nothing. The order must be header, driver line, browser.
        for (QLabel* label : card.findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                shown << label->text();
        QStringList expected{header};
        if (!driverLine.isEmpty())
            expected << driverLine;
        expected << "Mozilla Firefox";
        QCOMPARE(shown, expected);
        if (driverIcon) {
            QVERIFY(driverIcon->isVisible());
            QVERIFY(card.isAncestorOf(driverIcon));
            QVERIFY(ShowsResource(driverIcon, icon, QSize(35, 18)));
        }
        // A label created without a parent has to have been taken in by the card, otherwise nobody
        // would delete it.
        QVERIFY(card.isAncestorOf(browserIcon));

        auto* change = card.findChild<QPushButton*>();
        QCOMPARE(change->text(), QString("Изменить"));
        QVERIFY(change->isVisible() && change->isEnabled());
        // A link-like button: blue text on the card's white.
        QCOMPARE(Drawn(change).pixelColor(2, 2), QColor(Qt::white));
        // Allows a tolerance, because smoothed text blends the blue with the white behind it and
        // seldom reaches the pure colour.
        QVERIFY2(Near(Ink(change), QColor("#0A7CFF"), 40), qPrintable(Ink(change).name()));
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&card);
        QVERIFY(fit.measured.contains("Изменить"));
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
        QSignalSpy changes(&card, &MiniInstallKitWidget::ChangeKitButtonClicked);
        // Sends a real mouse press and release to the button, where click() would call it
        // directly.
        QTest::mouseClick(change, Qt::LeftButton);
        QCOMPARE(changes.count(), 1);
    }

private:
    // Expects the upward arrow for an expanded cell and the downward one for a collapsed cell.
    static bool ShowsArrow(QPushButton* arrow, bool up) {
        // Both through QIcon: it hands out premultiplied pixels.
        const QImage shown = arrow->icon().pixmap(13, 13).toImage();
        const QImage expected = QIcon(up ? ":/branch/icons/expand-up.png"
                                         : ":/branch/icons/expand-down.png")
                                    .pixmap(13, 13)
                                    .toImage();
        // Without the null check, two pictures that both failed to load would compare as equal and
        // pass.
        return !expected.isNull() && shown == expected;
    }
};

// Supplies the application object that widgets need before they can be created.
QTEST_MAIN(TestKitSelection)
#include "test_kit_selection.moc"
