/*
 * Checks a row of browser buttons inside one process: when it fills, which button starts selected,
 * what a click changes and how it is drawn. main builds a small desktop database and applies it
 * before Qt and GIO start, so the cases share one set of installed browsers and one search result.
 * The chosen browser is global state in Core::GlobalHolder: cases set it through Choose before
 * building a row and read it back after a click. fillsWhenTheSearchEnds has to run first, because
 * it waits for the search, while later cases expect a new row to have its buttons at once.
 */
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "branch/browser_selection_widget.h"
#include "branch/startup.h"
#include "core/global_holder.h"
#include "support/gio_fixture.h"
#include "platform/linux/tools.h"
#include "platform/linux/web_browser_linux.h"
#include "qdependent/browser_discovery.h"
#include "support/scoped_limits.h"
#include "support/text_fit.h"
#include "support/widget_helpers.h"

using namespace Kavrel;
using Branch::BrowserSelectionWidget;
using Type = Core::WebBrowser::Type;

// Lets QVariant carry the enum, which addColumn<Type> and QFETCH(Type, ...) need. The macro
// specialises a Qt template, so it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(Type)

namespace {

const QColor kChosenBorder("#0A7CFF");

// Call this before building a row that should start with the choice. A failing QVERIFY here
// returns from this helper alone: the case is marked failed, the holder keeps its former value and
// the caller carries on.
void Choose(std::optional<Type> type) {
    if (!type) {
        Core::GlobalHolder::ChosenWebBrowser().reset();
        return;
    }
    std::shared_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create();
    QVERIFY(browser->Init(*type));
    Core::GlobalHolder::ChosenWebBrowser() = browser;
}

// Gives the buttons in layout order, which the cases index. QLabel is a QFrame too, so this relies
// on the panel being the first match that findChild meets.
QList<QPushButton*> Buttons(BrowserSelectionWidget& row) {
    QList<QPushButton*> buttons;
    QLayout* layout = row.findChild<QFrame*>()->layout();
    for (int i = 0; i < layout->count(); ++i)
        buttons << qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
    return buttons;
}

// Relies on the button's layout holding the icon at 0 and the title at 1, the order buttonsByType
// checks.
QString ButtonTitle(QPushButton* button) {
    return qobject_cast<QLabel*>(button->layout()->itemAt(1)->widget())->text();
}

// The chosen browser is checked and framed in blue, the others neither:
// "chosen", "plain", or "mixed" when the frame and the checked state disagree.
QString Look(QPushButton* button) {
    // Samples the middle of the top edge, away from the corners: a button 101 wide is read at x =
    // 50, y = 0. The match is exact, so even a slightly different blue counts as unframed.
    const bool framed = Drawn(button).pixelColor(button->width() / 2, 0) == kChosenBorder;
    if (framed != button->isChecked())
        return "mixed";
    return framed ? "chosen" : "plain";
}

}  // namespace

// Qt Test calls the private slots in declaration order and takes a slot's rows from its namesake
// ending in _data. Moving a slot can therefore change what an earlier one has left in the global
// holder.
class TestBrowserSelection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        RegisterAppResources();
        Branch::LoadFonts();  // the face the titles are drawn in
        // The search works on behalf of this user, so the name is set before the first row is
        // built.
        Core::GlobalHolder::StartedUser() = getpwuid(geteuid())->pw_name;
    }

    // The search runs on a thread of its own; the row fills when it ends.
    void fillsWhenTheSearchEnds() {
        BrowserSelectionWidget row;
        // A count of 1 needs a search still running here: a row that filled in its constructor
        // would have done so before the spy existed. QTRY_VERIFY turns the event loop while it
        // waits.
        QSignalSpy filled(&row, &BrowserSelectionWidget::Filled);
        QTRY_VERIFY(row.IsFilled());
        QCOMPARE(filled.count(), 1);
        QVERIFY(QDependent::BrowserDiscovery::Instance().Latest());
        BrowserSelectionWidget later;  // the result is kept: no second search
        QVERIFY(later.IsFilled());
        QCOMPARE(later.ButtonTypes(), row.ButtonTypes());
    }

    // The type travels as an int so that -2 can mean an empty holder, which differs from
    // Type::None: None still creates a browser object.
    void preselection_data() {
        QTest::addColumn<int>("chosen");  // -2: no chosen browser
        QTest::addColumn<QString>("selected");
        QTest::newRow("Firefox chosen") << int(Type::MozillaFirefox) << "Mozilla Firefox";
        QTest::newRow("Chromium chosen") << int(Type::Chromium) << "Chromium";
        // Init(None) resolves to the default that main sets, firefox.desktop, so the Firefox
        // button is expected.
        QTest::newRow("desktop default") << int(Type::None) << "Mozilla Firefox";
        QTest::newRow("nothing chosen") << -2 << "";
        // Init must accept a type that is not installed. The holder is then set, but no button
        // matches, and the row has to look as if nothing were chosen.
        QTest::newRow("chosen one not installed") << int(Type::Vivaldi) << "";
    }
    void preselection() {
        QFETCH(int, chosen);
        QFETCH(QString, selected);
        Choose(chosen == -2 ? std::nullopt : std::optional<Type>(static_cast<Type>(chosen)));
        BrowserSelectionWidget row;
        const QList<QPushButton*> buttons = Buttons(row);
        // Four handlers give two buttons: Falkon has no type of its own, and firefox.desktop and
        // firefox-esr.desktop are both Firefox.
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(ButtonTitle(buttons[0]), QString("Mozilla Firefox"));
        QCOMPARE(ButtonTitle(buttons[1]), QString("Chromium"));
        for (QPushButton* button : buttons)
            QCOMPARE(Look(button), ButtonTitle(button) == selected ? "chosen" : "plain");
        std::unique_ptr<QLabel> title(row.GetBrowserTitle());
        // Put on a card as the summary does: with no browser the title alone
        // says so, without an empty icon beside it.
        QWidget card;
        // Adding the icon to the card's layout makes the card its parent, so the card deletes it.
        // The title gets no parent here and is held by the unique_ptr.
        QLabel* icon = row.GetBrowserIcon();
        (new QHBoxLayout(&card))->addWidget(icon);
        card.show();
        // Showing the card also shows its children unless they were hidden explicitly, so a false
        // here means the row itself hid the icon.
        QCOMPARE(icon->isVisible(), !selected.isEmpty());
        if (selected.isEmpty()) {
            QCOMPARE(title->text(), QString("Браузер не выбран"));
            QVERIFY(icon->pixmap(Qt::ReturnByValue).isNull());
        } else {
            QCOMPARE(title->text(), selected);
            QVERIFY(ShowsResource(icon,
                                  selected == "Chromium" ? ":/branch/icons/chromium-browser.png"
                                                         : ":/branch/icons/firefox.png",
                                  QSize(24, 24)));
        }
    }

    void clicks() {
        // Clears what the last preselection row left behind, a chosen Vivaldi.
        Choose(std::nullopt);
        BrowserSelectionWidget row;
        row.show();
        const QList<QPushButton*> buttons = Buttons(row);
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(Look(buttons[0]), "plain");
        QCOMPARE(Look(buttons[1]), "plain");

        QTest::mouseClick(buttons[1], Qt::LeftButton);
        std::shared_ptr<Core::WebBrowser> chosen = Core::GlobalHolder::ChosenWebBrowser();
        QVERIFY(chosen);
        QCOMPARE(chosen->GetType(), Type::Chromium);
        QCOMPARE(Look(buttons[0]), "plain");
        QCOMPARE(Look(buttons[1]), "chosen");

        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QCOMPARE(Core::GlobalHolder::ChosenWebBrowser()->GetType(), Type::MozillaFirefox);
        QCOMPARE(Look(buttons[0]), "chosen");
        QCOMPARE(Look(buttons[1]), "plain");
        std::unique_ptr<QLabel> title(row.GetBrowserTitle());
        QCOMPARE(title->text(), QString("Mozilla Firefox"));

        // The selected one again: a fresh browser object, the same look.
        chosen = Core::GlobalHolder::ChosenWebBrowser();
        // The local pointer keeps the earlier object alive, so its address cannot be reused and
        // unequal pointers prove that a new object was made.
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QVERIFY(Core::GlobalHolder::ChosenWebBrowser() != chosen);
        QCOMPARE(Core::GlobalHolder::ChosenWebBrowser()->GetType(), Type::MozillaFirefox);
        QCOMPARE(Look(buttons[0]), "chosen");
        QCOMPARE(Look(buttons[1]), "plain");
    }

    // A light grey panel in a thin frame, holding every button whole.
    void panel() {
        BrowserSelectionWidget row;
        row.show();
        auto* frame = row.findChild<QFrame*>();
        const QImage drawn = Drawn(frame);
        QCOMPARE(drawn.pixelColor(frame->width() / 2, 0), QColor("#DDE2E8"));
        // Three pixels in from the right at mid-height: past the thin frame, yet beside the
        // buttons. With a width of 300 that is x = 297, the last column being 299.
        QCOMPARE(drawn.pixelColor(frame->width() - 3, frame->height() / 2), QColor("#FAFBFC"));
        for (QPushButton* button : Buttons(row))
            QVERIFY(frame->rect().contains(button->geometry()));
        QVERIFY(row.graphicsEffect());
    }

    void buttonsByType_data() {
        QTest::addColumn<Type>("type");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("title");
        QTest::newRow("Yandex") << Type::Yandex << "yandex.png" << "Яндекс Браузер";
        QTest::newRow("Chrome") << Type::GoogleChrome << "chrome.png" << "Google Chrome";
        QTest::newRow("Firefox") << Type::MozillaFirefox << "firefox.png" << "Mozilla Firefox";
        QTest::newRow("Opera") << Type::Opera << "opera.png" << "Opera";
        // A button can be built for Edge even though the search does not list it, so the factory
        // covers more types than the row shows.
        QTest::newRow("Edge") << Type::MicrosoftEdge << "microsoft-edge.png" << "Microsoft Edge";
        QTest::newRow("Chromium") << Type::Chromium << "chromium-browser.png" << "Chromium";
        QTest::newRow("Vivaldi") << Type::Vivaldi << "vivaldi.png" << "Vivaldi";
        QTest::newRow("None") << Type::None << "" << "";
        QTest::newRow("Safari") << Type::Safari << "" << "";
        QTest::newRow("Atom") << Type::Atom << "" << "";
    }
    void buttonsByType() {
        QFETCH(Type, type);
        QFETCH(QString, icon);
        QFETCH(QString, title);
        std::unique_ptr<QPushButton> button(BrowserSelectionWidget::CreateBrowserPushButton(type));
        if (title.isEmpty()) {
            QVERIFY(!button);
            return;
        }
        QVERIFY(button);
        // Without a parent the button belongs to whoever called the factory, here the unique_ptr.
        QVERIFY(!button->parent());
        auto* iconLabel = qobject_cast<QLabel*>(button->layout()->itemAt(0)->widget());
        auto* titleLabel = qobject_cast<QLabel*>(button->layout()->itemAt(1)->widget());
        QVERIFY(ShowsResource(iconLabel, ":/branch/icons/" + icon, QSize(24, 24)));
        QCOMPARE(titleLabel->text(), title);
        // The icon above its name, both on the button's middle line, the
        // name whole and in dark blue.
        button->show();
        // Read after show(), which activates the layout; before that the labels have no final
        // positions.
        const QRect iconArea = iconLabel->geometry(), titleArea = titleLabel->geometry();
        QVERIFY(iconArea.bottom() < titleArea.top());
        // One pixel is allowed for integer rounding: in a button 101 wide the middle is 50, and a
        // 24-pixel icon starting at 38 has its centre at 49.
        QVERIFY(qAbs(iconArea.center().x() - button->width() / 2) <= 1);
        QVERIFY(qAbs(titleArea.center().x() - button->width() / 2) <= 1);
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(button.get());
        // Proves that the title was really measured; with nothing measured, the empty clipped list
        // below would pass too.
        QCOMPARE(fit.measured, QStringList{title});
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
        QVERIFY2(Near(Ink(titleLabel), QColor("#072D57"), 40), qPrintable(Ink(titleLabel).name()));
    }
};

// The fixture and the limits are declared before the application, so they are destroyed after it.
int main(int argc, char** argv) {
    // Every case runs on this desktop: Firefox (the default), Chromium, and two
    // handlers the row does not offer. GIO reads its directories once, at its
    // first use, so it is set up before anything can ask.
    GioFixture fixture;
    if (!fixture.IsValid() || !fixture.AddApp("org.kde.falkon.desktop", "Falkon") ||
        !fixture.AddApp("chromium.desktop", "Chromium") ||
        !fixture.AddApp("firefox-esr.desktop", "Firefox ESR") ||
        !fixture.AddApp("firefox.desktop", "Firefox") || !fixture.SetDefault("firefox.desktop"))
        return 3;
    fixture.ApplyHere();
    TestSupport::ScopedLimits limits;
    // Points the snap lookup at a name in the fixture that nothing here creates, so the machine's
    // own snaps cannot add buttons to the expected two.
    limits.Redirect(Platform::Tools::kSnap_, fixture.Path() + "/no-snap");
    QApplication app(argc, argv);
    TestBrowserSelection test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_browser_selection.moc"
