/*
 * Checks the window's styled buttons, card shadow, package status list and step indicator by what
 * they actually draw. Calls go through the public methods, then the checks walk the widgets'
 * layouts to find labels and icons and compare their texts, colours, pictures and animations. The
 * walk relies on the layout structure, so moving an icon or a label inside a row breaks these
 * checks even when the window looks right. Pictures and animations come from the compiled-in
 * resources, which have to be registered before the first slot runs.
 */
#include <QGraphicsEffect>
#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QtTest>

#include "branch/pkg_status_widget.h"
#include "branch/step_progress_widget.h"
#include "branch/styles.h"
#include "core/direct_downloader.h"
#include "support/text_fit.h"
#include "support/widget_helpers.h"

using namespace Kavrel::Branch;
using RowStatus = PkgStatusWidget::Status;
using StepState = StepProgressWidget::StepState;

// QTest::addColumn and QFETCH carry values through QVariant, which needs these types known to the
// meta-type system.
Q_DECLARE_METATYPE(RowStatus)
Q_DECLARE_METATYPE(StepState)
Q_DECLARE_METATYPE(Qt::CursorShape)

namespace {

// Borrowed pointers into one row of the list; the widgets belong to the list and die with it. A
// default Row, as QList::value(0) returns for an empty list, holds only nulls.
struct Row {
    QFrame* frame = nullptr;
    QLabel* icon = nullptr;
    QLabel* label = nullptr;
};

// Rows in the order the list shows them.
QList<Row> Rows(PkgStatusWidget& list) {
    QList<Row> rows;
    QLayout* layout = list.layout();
    for (int i = 0; i < layout->count(); ++i) {
        Row row;
        row.frame = qobject_cast<QFrame*>(layout->itemAt(i)->widget());
        row.icon = qobject_cast<QLabel*>(row.frame->layout()->itemAt(0)->widget());
        // The text, with the row's detail line under it.
        QLayoutItem* texts = row.frame->layout()->itemAt(1);
        // The second item of a row may be a nested layout, with the main text first and the detail
        // line below, or the label itself. Both forms are accepted, and only the main text is
        // returned.
        row.label = qobject_cast<QLabel*>(texts->layout() ? texts->layout()->itemAt(0)->widget()
                                                          : texts->widget());
        rows << row;
    }
    return rows;
}

// The button as it paints itself with the mouse over it (the offscreen
// platform moves no pointer).
QImage UnderMouse(QPushButton& button) {
    // Style sheet rules take effect when the widget is polished, which normally happens on
    // showing. This button is never shown, so it is done by hand before the style is asked to
    // draw.
    button.ensurePolished();
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    // The hover rule is chosen from this flag in the option, not from the real pointer position,
    // so setting it is enough to get the hover look.
    option.state |= QStyle::State_MouseOver;
    QImage image(button.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    button.style()->drawControl(QStyle::CE_PushButton, &option, &painter, &button);
    return image;
}

int LiveMovies(QLabel* icon) {
    // An animation dropped with deleteLater stays a child of the icon until its deferred delete
    // event is handled. Handling those events first keeps a discarded loader from being counted as
    // a live one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return icon->findChildren<QMovie*>().size();
}

}  // namespace

class TestStatusWidgets : public QObject {
    Q_OBJECT
private slots:
    // The checks load pictures by ":/branch/..." paths, and these can be found only once the
    // resources are registered.
    void initTestCase() { RegisterAppResources(); }

    // How a styled button looks: at rest, under the mouse and disabled, and
    // the colour of its text. An unknown style leaves the button as it was.
    void setStyle_data() {
        // An invalid colour in the first three columns means that the style number is unknown. In
        // those rows the red text and the cross cursor are the button's own earlier settings,
        // which have to survive.
        QTest::addColumn<int>("style");
        QTest::addColumn<QColor>("rest");  // invalid: as the button was
        QTest::addColumn<QColor>("hover");
        QTest::addColumn<QColor>("disabled");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<Qt::CursorShape>("cursor");
        const QColor blue("#0A7CFF"), white("#FFFFFF");
        QTest::newRow("Primary") << 0 << blue << QColor("#2289FF") << QColor("#808080") << white
                                 << Qt::PointingHandCursor;
        QTest::newRow("Secondary") << 1 << white << QColor("#E5EEFF") << white << blue
                                   << Qt::PointingHandCursor;
        QTest::newRow("unknown 2") << 2 << QColor() << QColor() << QColor() << QColor(Qt::red)
                                   << Qt::CrossCursor;
        QTest::newRow("unknown -1") << -1 << QColor() << QColor() << QColor() << QColor(Qt::red)
                                    << Qt::CrossCursor;
    }
    void setStyle() {
        QFETCH(int, style);
        QFETCH(QColor, rest);
        QFETCH(QColor, hover);
        QFETCH(QColor, disabled);
        QFETCH(QColor, text);
        QFETCH(Qt::CursorShape, cursor);
        // An untouched button of the same size and text, whose background is the reference for the
        // unknown styles.
        QPushButton plain("Запустить проверку");
        plain.setFixedSize(160, 40);
        QPushButton button("Запустить проверку");
        button.setFixedSize(160, 40);
        // A starting look that no known style shares: a known style has to replace both the red
        // text and the cross cursor, an unknown one has to leave both.
        button.setStyleSheet("color: red;");
        button.setCursor(Qt::CrossCursor);
        Styles::SetStyle(&button, static_cast<Styles::ButtonStyle>(style));
        Styles::SetStyle(nullptr, static_cast<Styles::ButtonStyle>(style));  // ignored

        // Above the text, clear of the rounded corners.
        const auto background = [](QPushButton& b) { return Drawn(&b).pixelColor(80, 3); };
        QCOMPARE(background(button), rest.isValid() ? rest : background(plain));
        QVERIFY2(Near(Ink(&button), text, 40), qPrintable(Ink(&button).name()));
        QCOMPARE(button.cursor().shape(), cursor);
        // An unknown style defines no hover or disabled colours, so there is nothing further to
        // compare.
        if (!rest.isValid())
            return;
        QCOMPARE(UnderMouse(button).pixelColor(80, 3), hover);
        button.setEnabled(false);
        QCOMPARE(background(button), disabled);
    }

    // A card lifted off the page: its shadow falls below it, and fades out.
    void setShadow() {
        QWidget page;
        page.setFixedSize(200, 200);
        page.setStyleSheet("background: white;");
        QWidget card(&page);
        card.setGeometry(50, 50, 100, 50);
        card.setAutoFillBackground(true);
        Styles::SetShadow(&card);
        Styles::SetShadow(nullptr);  // ignored
        QVERIFY(card.graphicsEffect());
        // The effect belongs to the card and is freed with it, so the caller of SetShadow has
        // nothing to delete.
        QCOMPARE(card.graphicsEffect()->parent(), &card);
        const QImage drawn = Drawn(&page);
        // The card covers rows 50 to 99, so rows 47 and 102 are both three pixels outside it, and
        // only a shadow shifted downwards makes the lower one darker. Row 150, which lies 51
        // pixels below the card, must be pure white again.
        const auto lightness = [&](int y) { return drawn.pixelColor(100, y).lightness(); };
        QVERIFY2(lightness(102) < lightness(47),
                 qPrintable(QString("%1 below, %2 above").arg(lightness(102)).arg(lightness(47))));
        QVERIFY(lightness(102) < 255);
        QCOMPARE(lightness(150), 255);
    }

    // Each status decides the text, the icon and whether the label is enabled. Only Waiting is
    // disabled; work in progress shows the loader, and a finished step shows the success or
    // failure picture. The percent argument matters for Downloading alone, and the other rows pass
    // 0.
    void rowStates_data() {
        QTest::addColumn<RowStatus>("status");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");  // a resource, or "loader"
        QTest::addColumn<bool>("enabled");
        const QString n = "КриптоПро CSP";
        const QString waiting = ":/branch/icons/waiting.png";
        const QString success = ":/branch/icons/success.png";
        const QString failed = ":/branch/icons/failed.png";
        QTest::newRow("Waiting") << RowStatus::Waiting << 0 << n << waiting << false;
        QTest::newRow("Checking") << RowStatus::Checking << 0 << "Проверка " + n << "loader" << true;
        QTest::newRow("NotFound") << RowStatus::NotFound << 0 << "Не нашли " + n << failed << true;
        QTest::newRow("Found") << RowStatus::Found << 0 << "Нашли " + n << success << true;
        QTest::newRow("Installing") << RowStatus::Installing << 0 << "Установка " + n << "loader"
                                    << true;
        QTest::newRow("Downloading") << RowStatus::Downloading << 42
                                     << "Загрузка " + n + "\n(загрузка 42%)" << "loader" << true;
        // When the total size is unknown, the same int argument carries the amount received,
        // wrapped by UnknownSize. 640 * 1024 bytes must then read as 640 КБ instead of a
        // percentage.
        QTest::newRow("Downloading, size unknown")
            << RowStatus::Downloading << Kavrel::Core::DirectDownloader::UnknownSize(640 * 1024)
            << "Загрузка " + n + "\n(загружено 640 КБ)" << "loader" << true;
        // 13107200 bytes divided by 1048576 is 12.5, shown with a decimal comma and in megabytes.
        QTest::newRow("Downloading, size unknown, megabytes")
            << RowStatus::Downloading << Kavrel::Core::DirectDownloader::UnknownSize(13107200)
            << "Загрузка " + n + "\n(загружено 12,5 МБ)" << "loader" << true;
        QTest::newRow("DownloadFailed") << RowStatus::DownloadFailed << 0
                                        << "Не удалось загрузить " + n << failed << true;
        QTest::newRow("InstallFailed") << RowStatus::InstallFailed << 0
                                       << "Не удалось установить " + n << failed << true;
        QTest::newRow("InstallTimedOut")
            << RowStatus::InstallTimedOut << 0
            << "Не удалось установить " + n + ": установка не завершилась вовремя" << failed << true;
        QTest::newRow("Installed") << RowStatus::Installed << 0 << "Установили " + n << success
                                   << true;
        QTest::newRow("ConfigureFailed") << RowStatus::ConfigureFailed << 0
                                         << "Не удалось настроить " + n << failed << true;
    }
    void rowStates() {
        QFETCH(RowStatus, status);
        QFETCH(int, percent);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(bool, enabled);
        const QString name = "КриптоПро CSP";
        PkgStatusWidget list;
        list.AddPkg(name);
        // From a checked row, as in the workflow, so that every state has to
        // replace what the previous one drew.
        list.SetStatus(name, RowStatus::NotFound, 0);
        list.SetStatus(name, status, percent);
        const Row row = Rows(list).value(0);
        QCOMPARE(row.label->text(), text);
        QCOMPARE(row.label->isEnabled(), enabled);
        if (icon == "loader") {
            QVERIFY(row.icon->movie());
            QCOMPARE(row.icon->movie()->fileName(), QString(":/branch/gifs/loader.gif"));
            QCOMPARE(row.icon->movie()->state(), QMovie::Running);
            // The animation fills the icon's place, neither cut nor shrunk.
            QCOMPARE(row.icon->movie()->scaledSize(), row.icon->size());
        } else {
            // A state with a still picture must also detach the animation, or the label would go
            // on showing the loader in place of the picture.
            QVERIFY(!row.icon->movie());
            QVERIFY(ShowsResource(row.icon, icon, QSize(24, 24)));
        }
        // Counts the children as well as the attached movie: a loader that was detached but never
        // deleted would pass the checks above and fail here.
        QCOMPARE(LiveMovies(row.icon), icon == "loader" ? 1 : 0);

        // The whole text is on screen, however long: the row grows to hold it.
        list.show();
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&list);
        // Exactly one text may be measured, so a leftover from the previous state in another
        // visible label would fail here too.
        QCOMPARE(fit.measured, QStringList{text});
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
    }

    void newRowWaitsInGrey() {
        PkgStatusWidget list;
        list.AddPkg("Рутокен");
        const Row row = Rows(list).value(0);
        QCOMPARE(row.label->text(), QString("Рутокен"));
        QVERIFY(!row.label->isEnabled());
        QVERIFY(row.label->wordWrap());
        list.show();
        QVERIFY2(Near(Ink(row.label), QColor("#9FA3A7")), qPrintable(Ink(row.label).name()));
        QVERIFY(ShowsResource(row.icon, ":/branch/icons/waiting.png", QSize(24, 24)));
        // Once under way the row is dark blue.
        list.SetStatus("Рутокен", RowStatus::Checking, 0);
        // The same label is measured again after the status change, so the grey of the disabled
        // state must really have gone from the drawn text.
        QVERIFY2(Near(Ink(row.label), QColor("#072D57")), qPrintable(Ink(row.label).name()));
    }

    void downloadingKeepsOneLoader() {
        PkgStatusWidget list;
        list.AddPkg("cades");
        list.SetStatus("cades", RowStatus::Found, 0);
        list.SetStatus("cades", RowStatus::Downloading, 10);
        const Row row = Rows(list).value(0);
        // Kept to compare identity: progress updates have to reuse this very object, since a new
        // loader at every percent would restart the animation from its first frame.
        QMovie* loader = row.icon->movie();
        QVERIFY(loader);
        for (int percent : {20, 30}) {
            list.SetStatus("cades", RowStatus::Downloading, percent);
            QCOMPARE(row.icon->movie(), loader);
            QCOMPARE(loader->state(), QMovie::Running);
            QCOMPARE(row.label->text(),
                     QString("Загрузка cades\n(загрузка %1%)").arg(percent));
        }
        QCOMPARE(LiveMovies(row.icon), 1);
        // The next phase starts a loader of its own and drops the old one.
        list.SetStatus("cades", RowStatus::Installing, 0);
        QVERIFY(row.icon->movie());
        // Only the address is compared. The old loader may already be deleted at this point, so
        // the pointer must not be dereferenced any more.
        QVERIFY(row.icon->movie() != loader);
        QCOMPARE(LiveMovies(row.icon), 1);
    }

    // Waiting has to be a full reset even after a result: the bare name returns without "Нашли"
    // and the label is disabled. The next state must then enable it again, or the row would stay
    // grey during the installation.
    void waitingGreysAndLaterStateRestores() {
        PkgStatusWidget list;
        list.AddPkg("pcsc");
        list.SetStatus("pcsc", RowStatus::Found, 0);
        list.SetStatus("pcsc", RowStatus::Waiting, 0);
        const Row row = Rows(list).value(0);
        QCOMPARE(row.label->text(), QString("pcsc"));
        QVERIFY(!row.label->isEnabled());
        list.SetStatus("pcsc", RowStatus::Installing, 0);
        QCOMPARE(row.label->text(), QString("Установка pcsc"));
        QVERIFY(row.label->isEnabled());
    }

    void rowsByNameInAddingOrder() {
        PkgStatusWidget list;
        list.AddPkg("Соединение с интернетом");
        list.AddPkg("b-pkg");
        list.AddPkg("a-pkg");
        list.SetStatus("b-pkg", RowStatus::Found, 0);
        // Adding a known name again neither makes a second row nor resets the first: the row still
        // reads "Нашли b-pkg" below. A status for an unknown name is ignored and creates no row,
        // so three rows remain.
        list.AddPkg("b-pkg");                              // already there
        list.SetStatus("missing", RowStatus::NotFound, 0);  // no such row
        const QList<Row> rows = Rows(list);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].label->text(), QString("Соединение с интернетом"));
        QCOMPARE(rows[1].label->text(), QString("Нашли b-pkg"));
        // "a-pkg" stays behind "b-pkg", which shows that rows keep the order of adding and are not
        // sorted by name.
        QCOMPARE(rows[2].label->text(), QString("a-pkg"));
        QVERIFY(!rows[2].label->isEnabled());
        QCOMPARE(list.layout()->spacing(), 10);
    }

    // Each letter in the calls column is one slot call, made in order on a fresh widget.
    // onNextStep completes the current step and focuses the next one, if there is one; onFirstStep
    // returns to the start from any point.
    void steps_data() {
        QTest::addColumn<QString>("calls");  // n: onNextStep, f: onFirstStep
        QTest::addColumn<StepState>("first");
        QTest::addColumn<StepState>("second");
        QTest::addColumn<int>("current");
        QTest::newRow("at start") << "" << StepState::Focus << StepState::Default << 0;
        QTest::newRow("configuration started") << "n" << StepState::Success << StepState::Focus << 1;
        // At the end the current step stays 1, the last index, so the number alone cannot tell a
        // running configuration from a finished one; the second step's state does. A further call,
        // as in "nnn", changes nothing.
        QTest::newRow("configuration ended") << "nn" << StepState::Success << StepState::Success
                                             << 1;
        QTest::newRow("past the last step") << "nnn" << StepState::Success
                                            << StepState::Success << 1;
        QTest::newRow("kit change while configuring")
            << "nf" << StepState::Focus << StepState::Default << 0;
        QTest::newRow("kit change after the end")
            << "nnf" << StepState::Focus << StepState::Default << 0;
        QTest::newRow("second run") << "nnfn" << StepState::Success << StepState::Focus << 1;
        QTest::newRow("first step again") << "f" << StepState::Focus << StepState::Default << 0;
    }
    void steps() {
        QFETCH(QString, calls);
        QFETCH(StepState, first);
        QFETCH(StepState, second);
        QFETCH(int, current);
        StepProgressWidget widget;
        widget.show();
        for (QChar call : calls)
            call == 'n' ? widget.onNextStep() : widget.onFirstStep();
        QCOMPARE(widget.StepCount(), 2);
        QCOMPARE(widget.GetStepState(0), first);
        QCOMPARE(widget.GetStepState(1), second);
        QCOMPARE(widget.GetCurrentStep(), current);

        // What is drawn follows the states: rows are frames holding the
        // circle and the title, the line label sits between them.
        static const QMap<StepState, QString> icons = {
            {StepState::Default, ":/branch/icons/default-step.png"},
            {StepState::Focus, ":/branch/icons/focus-step.png"},
            {StepState::Success, ":/branch/icons/success-step.png"},
        };
        QLayout* layout = widget.layout();
        QCOMPARE(layout->count(), 3);
        const StepState states[] = {first, second};
        const QString titles[] = {"Проверка ПК", "Настройка ПК"};
        for (int step = 0; step < 2; ++step) {
            // The line label takes layout position 1, so step 0 is item 0 and step 1 is item 2.
            QWidget* row = layout->itemAt(step == 0 ? 0 : 2)->widget();
            auto* icon = qobject_cast<QLabel*>(row->layout()->itemAt(0)->widget());
            auto* title = qobject_cast<QLabel*>(row->layout()->itemAt(1)->widget());
            QCOMPARE(title->text(), titles[step]);
            QVERIFY(ShowsResource(icon, icons[states[step]], QSize(20, 20)));
            // The current step stands out: heavier, and not in the others' blue.
            const bool now = states[step] == StepState::Focus;
            // Weight and colour are checked in both directions: the focused title must be heavier
            // and differently coloured, and a title that is default or done must be neither.
            QCOMPARE(title->font().weight() > QFont::Normal, now);
            QCOMPARE(Near(Ink(title), QColor("#1D3F66")), !now);
        }
        auto* line = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
        // The line follows the first step only: it is highlighted once that step is done, and goes
        // back to the default picture when onFirstStep restarts the run.
        const QString lineFile = first == StepState::Success ? ":/branch/icons/focus-line.png"
                                                             : ":/branch/icons/default-line.png";
        // Images in different formats can compare unequal even when they look alike, so the file
        // is converted before the comparison with what the label shows.
        const QImage expected = QImage(lineFile).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!expected.isNull());
        QCOMPARE(LabelImage(line), expected);
        QVERIFY(expected.width() <= 131 && expected.height() <= 60);
    }
};

// Widgets need a QApplication, which this macro creates; the guiless variant would abort at the
// first QWidget.
QTEST_MAIN(TestStatusWidgets)
#include "test_status_widgets.moc"
