/*
 * Tests the row of browser buttons against a made-up desktop whose installed handlers are fixed in
 * main. The first case waits for the background search to end; the cases after it build rows that
 * are filled at once from the kept result, so it has to stay first. The chosen browser is global
 * state shared by the cases: a case that depends on it sets it before building its row, and clicks
 * are checked by reading it back. Looks are compared as exact style sheets, sizes and pixels.
 */
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "branch/browser_selection_widget.h"
#include "core/global_holder.h"
#include "gio_fixture.h"
#include "platform/linux/tools.h"
#include "platform/linux/web_browser_linux.h"
#include "qdependent/browser_discovery.h"
#include "support/scoped_limits.h"
#include "widget_helpers.h"

using namespace Kavrel;
using Branch::BrowserSelectionWidget;
using Type = Core::WebBrowser::Type;

// Lets the enum travel in a QVariant, which a test data column of this type needs.
Q_DECLARE_METATYPE(Type)

namespace {

// Compared as a whole string, so even a changed space or property order in the widget's style
// sheet fails the cases.
const QString kSelected =
    "QPushButton {border: 2px solid #0A7CFF;border-radius: 3px;background: #FAFBFC;}"
    "QLabel {font-family: 'Dravo Group UI';font-style: normal;font-weight: 400;font-size: 14px;"
    "color: #0062FF;}";
const QString kNotSelected =
    "QPushButton {border-left: none;border-right: 1px solid #DDE2E8;border-bottom: none;"
    "border-top: none;background: #FAFBFC;}"
    "QLabel {font-family: 'Dravo Group UI';font-style: normal;font-weight: 400;font-size: 14px;"
    "color: #22242B;}";

// Sets or clears the global choice that a row built afterwards starts from. The browser is
// initialised before it is published; if Init fails, QVERIFY records the failure and returns from
// this helper only, with the earlier choice still in place.
void Choose(std::optional<Type> type) {
    if (!type) {
        Core::GlobalHolder::ChosenWebBrowser().reset();
        return;
    }
    std::shared_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create();
    QVERIFY(browser->Init(*type));
    Core::GlobalHolder::ChosenWebBrowser() = browser;
}

// Returns the buttons in layout order, which the cases rely on: index 0 is Firefox and index 1 is
// Chromium. The row must be filled by then, and a layout item that is not a push button would come
// back as a null entry.
QList<QPushButton*> Buttons(BrowserSelectionWidget& row) {
    QList<QPushButton*> buttons;
    QLayout* layout = row.findChild<QFrame*>()->layout();
    for (int i = 0; i < layout->count(); ++i)
        buttons << qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
    return buttons;
}

// Item 0 of a button's layout is the icon label, item 1 the title label.
QString ButtonTitle(QPushButton* button) {
    return qobject_cast<QLabel*>(button->layout()->itemAt(1)->widget())->text();
}

}  // namespace

class TestBrowserSelection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        RegisterAppResources();
        Core::GlobalHolder::StartedUser() = getpwuid(geteuid())->pw_name;
    }

    // The search runs on a thread of its own; the row fills when it ends.
    void fillsWhenTheSearchEnds() {
        BrowserSelectionWidget row;
        // The spy is attached after the constructor has returned, so a count of 1 also shows that
        // the signal came later, while QTRY_VERIFY was running the event loop.
        QSignalSpy filled(&row, &BrowserSelectionWidget::Filled);
        QTRY_VERIFY(row.IsFilled());
        QCOMPARE(filled.count(), 1);
        QVERIFY(QDependent::BrowserDiscovery::Instance().Latest());
        BrowserSelectionWidget later;  // the result is kept: no second search
        QVERIFY(later.IsFilled());
        QCOMPARE(later.ButtonTypes(), row.ButtonTypes());
    }

    void preselection_data() {
        QTest::addColumn<int>("chosen");  // -2: no chosen browser
        QTest::addColumn<QString>("selected");
        // Type::None is a chosen browser without a concrete type and falls back to the desktop
        // default, Firefox; -2 stands for no browser object at all and selects nothing. Vivaldi is
        // not among the handlers set up in main, so no button can match it.
        QTest::newRow("Firefox chosen") << int(Type::MozillaFirefox) << "Mozilla Firefox";
        QTest::newRow("Chromium chosen") << int(Type::Chromium) << "Chromium";
        QTest::newRow("desktop default") << int(Type::None) << "Mozilla Firefox";
        QTest::newRow("nothing chosen") << -2 << "";
        QTest::newRow("chosen one not installed") << int(Type::Vivaldi) << "";
    }
    void preselection() {
        QFETCH(int, chosen);
        QFETCH(QString, selected);
        Choose(chosen == -2 ? std::nullopt : std::optional<Type>(static_cast<Type>(chosen)));
        BrowserSelectionWidget row;
        const QList<QPushButton*> buttons = Buttons(row);
        // Read without waiting, which works because the search result is already kept. Of the four
        // handlers in the fixture only two get a button, and Firefox comes first although Chromium
        // was added before it.
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(ButtonTitle(buttons[0]), QString("Mozilla Firefox"));
        QCOMPARE(ButtonTitle(buttons[1]), QString("Chromium"));
        for (QPushButton* button : buttons) {
            QCOMPARE(button->size(), QSize(103, 70));
            // With an empty expected title no button matches, so both must have the unselected
            // look.
            QCOMPARE(button->styleSheet(), ButtonTitle(button) == selected ? kSelected : kNotSelected);
        }
        // The caller owns the labels these getters return, hence the unique_ptr.
        std::unique_ptr<QLabel> title(row.GetBrowserTitle());
        std::unique_ptr<QLabel> icon(row.GetBrowserIcon());
        QCOMPARE(icon->size(), QSize(24, 24));
        if (selected.isEmpty()) {
            QCOMPARE(title->text(), QString("Браузер не выбран"));
            QVERIFY(icon->pixmap(Qt::ReturnByValue).isNull());
        } else {
            QCOMPARE(title->text(), selected);
            QVERIFY(ShowsResource(icon.get(),
                                  selected == "Chromium" ? ":/branch/icons/chromium-browser.png"
                                                         : ":/branch/icons/firefox.png",
                                  QSize(24, 24)));
        }
    }

    void clicks() {
        Choose(std::nullopt);
        BrowserSelectionWidget row;
        row.show();
        const QList<QPushButton*> buttons = Buttons(row);
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->styleSheet(), kNotSelected);
        QCOMPARE(buttons[1]->styleSheet(), kNotSelected);

        // Selection is exclusive: a click replaces the global choice and restyles both buttons,
        // the one losing the selection included.
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        std::shared_ptr<Core::WebBrowser> chosen = Core::GlobalHolder::ChosenWebBrowser();
        QVERIFY(chosen);
        QCOMPARE(chosen->GetType(), Type::Chromium);
        QCOMPARE(buttons[0]->styleSheet(), kNotSelected);
        QCOMPARE(buttons[1]->styleSheet(), kSelected);

        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QCOMPARE(Core::GlobalHolder::ChosenWebBrowser()->GetType(), Type::MozillaFirefox);
        QCOMPARE(buttons[0]->styleSheet(), kSelected);
        QCOMPARE(buttons[1]->styleSheet(), kNotSelected);
        std::unique_ptr<QLabel> title(row.GetBrowserTitle());
        QCOMPARE(title->text(), QString("Mozilla Firefox"));

        // The selected one again: a fresh browser object, the same look.
        chosen = Core::GlobalHolder::ChosenWebBrowser();
        // The local pointer keeps the previous browser alive, so a new object cannot reuse its
        // address and the inequality below really proves a replacement.
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QVERIFY(Core::GlobalHolder::ChosenWebBrowser() != chosen);
        QCOMPARE(Core::GlobalHolder::ChosenWebBrowser()->GetType(), Type::MozillaFirefox);
        QCOMPARE(buttons[0]->styleSheet(), kSelected);
        QCOMPARE(buttons[1]->styleSheet(), kNotSelected);
    }

    void panel() {
        BrowserSelectionWidget row;
        auto* frame = row.findChild<QFrame*>();
        QCOMPARE(frame->size(), QSize(516, 72));
        // Only the beginning of the style sheet is fixed here; the rest may change without failing
        // this case.
        QVERIFY(frame->styleSheet().startsWith(".QFrame {background-color: #FAFBFC;"));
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
        QTest::newRow("Edge") << Type::MicrosoftEdge << "microsoft-edge.png" << "Microsoft Edge";
        QTest::newRow("Chromium") << Type::Chromium << "chromium-browser.png" << "Chromium";
        QTest::newRow("Vivaldi") << Type::Vivaldi << "vivaldi.png" << "Vivaldi";
        // An empty title marks the types for which no button may be created.
        QTest::newRow("None") << Type::None << "" << "";
        QTest::newRow("Safari") << Type::Safari << "" << "";
        QTest::newRow("Atom") << Type::Atom << "" << "";
    }
    void buttonsByType() {
        QFETCH(Type, type);
        QFETCH(QString, icon);
        QFETCH(QString, title);
        // The factory hands over a button without a parent, so the unique_ptr is its only owner;
        // the parent check below guards against a second deletion.
        std::unique_ptr<QPushButton> button(BrowserSelectionWidget::CreateBrowserPushButton(type));
        if (title.isEmpty()) {
            QVERIFY(!button);
            return;
        }
        QVERIFY(button);
        QVERIFY(!button->parent());
        auto* iconLabel = qobject_cast<QLabel*>(button->layout()->itemAt(0)->widget());
        auto* titleLabel = qobject_cast<QLabel*>(button->layout()->itemAt(1)->widget());
        // The icon must equal the resource scaled to 24 by 24 pixel for pixel, and a resource path
        // that does not load fails too.
        QVERIFY(ShowsResource(iconLabel, ":/branch/icons/" + icon, QSize(24, 24)));
        QCOMPARE(titleLabel->text(), title);
        QCOMPARE(titleLabel->styleSheet(),
                 QString("font-family: Ubuntu;font-size: 12px;font-weight: 400;color: #072D57"));
        QCOMPARE(button->layout()->contentsMargins(), QMargins(1, 12, 1, 1));
        QCOMPARE(button->layout()->spacing(), 12);
    }
};

int main(int argc, char** argv) {
    // Every case runs on this desktop: Firefox (the default), Chromium, and two
    // handlers the row does not offer. GIO reads its directories once, at its
    // first use, so it is set up before anything can ask.
    GioFixture fixture;
    // A fixture that cannot be built ends the program with 3 before any case runs.
    if (!fixture.IsValid() || !fixture.AddApp("org.kde.falkon.desktop", "Falkon") ||
        !fixture.AddApp("chromium.desktop", "Chromium") ||
        !fixture.AddApp("firefox-esr.desktop", "Firefox ESR") ||
        !fixture.AddApp("firefox.desktop", "Firefox") || !fixture.SetDefault("firefox.desktop"))
        return 3;
    fixture.ApplyHere();
    // Locals are destroyed in reverse order, so the redirection and the fixture both outlast the
    // application and the whole test run.
    TestSupport::ScopedLimits limits;
    limits.Redirect(Platform::Tools::kSnap_, fixture.Path() + "/no-snap");
    QApplication app(argc, argv);
    TestBrowserSelection test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_browser_selection.moc"
