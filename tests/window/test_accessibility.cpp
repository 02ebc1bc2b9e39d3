// The window for keyboard and screen-reader users: every interactive widget
// has a name, the Tab order follows the screen, keys work the controls, the
// focus is visible, and state changes are said.
#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest>

#include "branch/accessibility.h"
#include "branch/check_pc_screen.h"
#include "branch/install_kit_widget.h"
#include "branch/kit_selection_widget.h"
#include "branch/main_window_orvant.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/pkg_status_widget.h"
#include "support/connector_double.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/web_browser.h"
#include "support/gio_fixture.h"
#include "qdependent/browser_discovery.h"
#include "qdependent/resource_loader.h"
#include "support/screen_script.h"
#include "support/scripted_package.h"
#include "support/check_screen_widgets.h"
#include "support/log_reader.h"

using Kavrel::Branch::Announcer;
using Kavrel::Branch::CheckPCScreen;
using Kavrel::Branch::FocusFrame;
using Kavrel::Branch::MainWindow;
using Status = Kavrel::Core::Status;

namespace {

const QString kDoneCsp =
    "Компьютер настроен для работы с Крипто ПРО CSP.\nВы можете завершить настройку ПК.";

QString Name(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString Description(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Description) : QString();
}

bool Pressed(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface && iface->state().checked;
}

bool TakesKeyboard(QWidget* w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
}

struct Window {
    Window() : connector(std::make_shared<ConnectorDouble>()),
               window(nullptr, Qt::Window, connector) {
        window.Init();
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    CheckPCScreen& Screen() { return *window.ActiveScreen(); }

    // Plays one event, as in the screen's transition table; a click leaves
    // the focus where the test put it.
    void Play(const QString& event) {
        TestSupport::PlayScreenEvent(Screen(), *connector, event, TestSupport::ClickBy::Signal);
        // Widgets added to a shown frame appear with the next turn of the loop.
        QApplication::processEvents();
    }

    // Names of the widgets Tab visits, in order; the chain is a ring, read
    // from the given first name.
    QStringList TabOrder(const QString& first) {
        QStringList names;
        QWidget* w = &window;
        for (int guard = 0; guard < 500; ++guard) {
            w = w->nextInFocusChain();
            if (w == &window)
                break;
            if (TakesKeyboard(w))
                names << Name(w);
        }
        const int at = names.indexOf(first);
        if (at > 0)
            names = names.mid(at) + names.mid(0, at);
        return names;
    }

    QWidget* FocusNamed(const QString& name) {
        for (QWidget* w : window.findChildren<QWidget*>())
            if (TakesKeyboard(w) && Name(w) == name)
                return w;
        return nullptr;
    }

    std::shared_ptr<ConnectorDouble> connector;
    MainWindow window;
};

const QStringList kSelectionOrder{
    "Крипто ПРО CSP",
    "Крипто ПРО CSP, + Драйверы Рутокен",
    "Крипто ПРО CSP, + Единый Клиент JaCarta",
    "Крипто ПРО CSP, Без драйверов, не рекомендуем",
    "Рутокен",
    "JaCarta",
    "Mozilla Firefox",
    "Chromium",
    "Запустить проверку"};

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dir_));
        Kavrel::QDependent::ResourceLoader::RegisterMetatypes();
        // Two browsers, Firefox the default, in a private GIO database.
        QVERIFY(gio_.AddApp("firefox.desktop", "Firefox"));
        QVERIFY(gio_.AddApp("chromium.desktop", "Chromium"));
        QVERIFY(gio_.SetDefault("firefox.desktop"));
        gio_.ApplyHere();
        auto browser = Kavrel::Core::WebBrowser::Create();
        QVERIFY(browser && browser->Init(Kavrel::Core::WebBrowser::Type::None));
        Kavrel::Core::GlobalHolder::ChosenWebBrowser() = std::move(browser);
        // The browser row fills once the search has ended; every window of
        // the test then gets it at once.
        Kavrel::QDependent::BrowserDiscovery::Instance().Start();
        QTRY_VERIFY(Kavrel::QDependent::BrowserDiscovery::Instance().Latest());
    }
    void cleanupTestCase() { Kavrel::Core::Logger::EnableSending(false); }

    // Every widget a user can reach or press, in every state of the screen,
    // has a name; and Tab visits them in the order the screen shows them.
    void namesAndTabOrder_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("tabOrder");
        QTest::newRow("selection") << QStringList{} << kSelectionOrder;
        QTest::newRow("checking") << QStringList{"click:start"}
                                  << QStringList{"Ход проверки и настройки", "Изменить"};
        QTest::newRow("check impossible")
            << QStringList{"click:start", "cfg:none"}
            << QStringList{"Ход проверки и настройки", "Показать журнал", "Изменить",
                           "Запустить проверку заново"};
        QTest::newRow("ready to configure")
            << QStringList{"click:start", "cfg:a,b", "status:a:6", "checked:0"}
            << QStringList{"Ход проверки и настройки", "Изменить", "Перейти к настройке"};
        QTest::newRow("configuring")
            << QStringList{"click:start", "cfg:a", "checked:0", "click:configure"}
            << QStringList{"Ход проверки и настройки", "Изменить", "Остановить настройку"};
        QTest::newRow("paused")
            << QStringList{"click:start", "cfg:a", "checked:0", "click:configure", "click:stop"}
            << QStringList{"Ход проверки и настройки", "Изменить", "Возобновить настройку"};
        QTest::newRow("finished")
            << QStringList{"click:start", "cfg:a", "checked:0", "click:configure",
                           "configured:1", "certs:1"}
            << QStringList{"Ход проверки и настройки", "Изменить", "Готовность к работе",
                           "Завершить настройку"};
        QTest::newRow("configuration failed")
            << QStringList{"click:start", "cfg:a", "checked:0", "click:configure",
                           "configured:0", "certs:1"}
            << QStringList{"Ход проверки и настройки", "Показать журнал", "Изменить",
                           "Завершить настройку"};
        QTest::newRow("back at the selection")
            << QStringList{"click:start", "cfg:a", "click:change"} << kSelectionOrder;
        QTest::newRow("another kit group open")
            << QStringList{"expand:Рутокен"}
            << QStringList{"Крипто ПРО CSP", "Рутокен", "Рутокен, + Драйверы Рутокен",
                           "Рутокен, Без драйверов, не рекомендуем", "JaCarta", "Mozilla Firefox",
                           "Chromium", "Запустить проверку"};
    }
    void namesAndTabOrder() {
        QFETCH(QStringList, events);
        QFETCH(QStringList, tabOrder);
        Window w;
        for (const QString& e : events) {
            if (e.startsWith("expand:")) {
                auto* group = qobject_cast<QAbstractButton*>(w.FocusNamed(e.mid(7)));
                QVERIFY(group);
                group->click();
            } else {
                w.Play(e);
            }
            if (QTest::currentTestFailed())
                return;
        }
        QStringList unnamed;
        for (QWidget* widget : w.window.findChildren<QWidget*>()) {
            const bool interactive = qobject_cast<QAbstractButton*>(widget) || TakesKeyboard(widget);
            if (interactive && widget->isVisible() && Name(widget).trimmed().isEmpty())
                unnamed << QString(widget->metaObject()->className()) + " " + widget->objectName();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join("; ")));
        QVERIFY2(w.TabOrder(tabOrder.value(0)) == tabOrder, qPrintable(w.TabOrder(tabOrder.value(0)).join(" / ")));
    }

    // What a screen reader reads beside the name: the «i» hint of a cell, the
    // pressed state of the chosen cell and browser, and the message that goes
    // with the one button left.
    void descriptionsAndStates() {
        Window w;
        QWidget* noDrivers = w.FocusNamed("Крипто ПРО CSP, Без драйверов, не рекомендуем");
        QVERIFY(noDrivers);
        QVERIFY(Description(noDrivers).startsWith(
            "При работе с носителями других производителей установка драйверов не требуется."));
        QVERIFY(!Description(noDrivers).contains('\n'));
        QWidget* rutoken = w.FocusNamed("Крипто ПРО CSP, + Драйверы Рутокен");
        QVERIFY(Pressed(rutoken));
        QVERIFY(!Pressed(noDrivers));
        QVERIFY(Pressed(w.FocusNamed("Крипто ПРО CSP")));
        QVERIFY(!Pressed(w.FocusNamed("Рутокен")));
        QCOMPARE(Description(w.FocusNamed("Крипто ПРО CSP")), QString("Варианты показаны"));
        QVERIFY(Pressed(w.FocusNamed("Mozilla Firefox")));
        QVERIFY(!Pressed(w.FocusNamed("Chromium")));

        static_cast<QAbstractButton*>(noDrivers)->click();
        QVERIFY(Pressed(noDrivers));
        QVERIFY(!Pressed(rutoken));
        static_cast<QAbstractButton*>(w.FocusNamed("Chromium"))->click();
        QVERIFY(Pressed(w.FocusNamed("Chromium")));
        QVERIFY(!Pressed(w.FocusNamed("Mozilla Firefox")));
        // Collapsing the chosen group keeps it chosen.
        static_cast<QAbstractButton*>(w.FocusNamed("Крипто ПРО CSP"))->click();
        QVERIFY(Pressed(w.FocusNamed("Крипто ПРО CSP")));
        QCOMPARE(Description(w.FocusNamed("Крипто ПРО CSP")), QString("Варианты скрыты"));

        for (const QString e : {"click:start", "cfg:a", "checked:0"})
            w.Play(e);
        QCOMPARE(Description(TestSupport::CheckScreenWidgets(&w.Screen()).startConfigureButton),
                 QString("Компьютер готов к настройке рабочего места"));
        for (const QString e : {"click:configure", "configured:1", "certs:1"})
            w.Play(e);
        QCOMPARE(Description(TestSupport::CheckScreenWidgets(&w.Screen()).finishConfigureButton),
                 QString(kDoneCsp).replace('\n', ' '));
        QCOMPARE(Description(w.Screen().Summary()->ChangeButton()),
                 QString("Вернуться к выбору криптопровайдера и браузера"));
    }

    // Rows and messages are said as they change: once per change, a download
    // once rather than at every percentage, through an object of the
    // notification role that appears anew with each text.
    void announcements() {
        Window w;
        Announcer* announcer = w.Screen().ScreenReaderAnnouncer();
        QSignalSpy said(announcer, &Announcer::Announced);
        for (const QString e : {"click:start", "cfg:a,b", "status:a:7", "status:b:6", "checked:0",
                                 "click:configure", "status:b:5:10", "status:b:5:60",
                                 "status:b:3", "status:b:0", "configured:1", "certs:1"})
            w.Play(e);
        QStringList texts;
        for (const QList<QVariant>& call : said)
            texts << call.at(0).toString();
        QCOMPARE(texts, (QStringList{
                            "Проверка Соединение с интернетом", "Нашли Соединение с интернетом",
                            "Нашли a", "Не нашли b", "Компьютер готов к настройке рабочего места",
                            "Выполняется настройка ПК... Пожалуйста, не закрывайте окно программы "
                            "до завершения настройки, т.к. это может привести к ошибкам в работе "
                            "компьютера",
                            "Загрузка b", "Установка b", "Установили b",
                            "Установили Корневые сертификаты",
                            QString(kDoneCsp).replace('\n', ' ')}));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(announcer);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->text(QAccessible::Name), QString(kDoneCsp).replace('\n', ' '));
        QVERIFY(announcer->isVisible());
        QVERIFY(announcer->width() <= 1 && announcer->height() <= 1);
        // The status list, when it has the focus, describes the latest change.
        QCOMPARE(Description(w.Screen().StatusList()), QString("Установили Корневые сертификаты"));
    }

    // Each announcement shows the notification anew (Qt turns a widget's
    // showing into the object-shown event the AT-SPI bridge passes on).
    void announcerShowsAnew() {
        Window w;
        Announcer* announcer = w.Screen().ScreenReaderAnnouncer();
        struct Counter : QObject {
            int shows = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                shows += e->type() == QEvent::Show;
                return false;
            }
        } counter;
        announcer->installEventFilter(&counter);
        for (const QString e : {"click:start", "cfg:a", "status:a:6"})
            w.Play(e);
        QCOMPARE(counter.shows, 3);
        announcer->Announce("  \n ");
        QCOMPARE(counter.shows, 3);  // nothing to say, nothing shown
        QCOMPARE(announcer->LastAnnouncement(), QString("Не нашли a"));
    }

    // Keyboard only: arrows move between the cells of a group, Space and
    // Enter press, Tab reaches the start button, and the check begins.
    void keyboardOnly() {
        Window w;
        QWidget* first = w.FocusNamed("Крипто ПРО CSP, + Драйверы Рутокен");
        first->setFocus(Qt::TabFocusReason);
        QCOMPARE(Name(QApplication::focusWidget()), QString("Крипто ПРО CSP, + Драйверы Рутокен"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(Name(QApplication::focusWidget()), QString("Крипто ПРО CSP, + Единый Клиент JaCarta"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);  // stays at the end
        QCOMPARE(Name(QApplication::focusWidget()),
                 QString("Крипто ПРО CSP, Без драйверов, не рекомендуем"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        // The hint of the «i» mark shows for a cell reached by keyboard.
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().startsWith("При работе с защищёнными носителями JaCarta"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(w.Screen().KitSelection()->GetInstallKit(),
                 Kavrel::Core::InstallKitType::CryptoProJacarta);

        // Space on another group's header opens it and chooses it.
        w.FocusNamed("JaCarta")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(w.Screen().KitSelection()->GetInstallKit(),
                 Kavrel::Core::InstallKitType::JacartaFull);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(Name(QApplication::focusWidget()), QString("JaCarta, + Единый Клиент JaCarta"));

        // Tab on to the start button; Enter starts the check.
        for (int i = 0; i < 10 && Name(QApplication::focusWidget()) != "Запустить проверку"; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(Name(QApplication::focusWidget()), QString("Запустить проверку"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(w.connector->calls, QStringList{"DownloadCfg"});
        // The focus went to the status list, not to some leftover widget.
        QCOMPARE(QApplication::focusWidget(), w.Screen().StatusList());
        for (const QString e : {"cfg:a", "checked:0"})
            w.Play(e);
        // The next step's button takes the focus when it appears.
        QCOMPARE(Name(QApplication::focusWidget()), QString("Перейти к настройке"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(w.Screen().GetIsConfiguring());
        // A kit without the crypto provider: the connector reports its
        // certificate step at once, with nothing to add.
        for (const QString e : {"configured:1", "certs:1"})
            w.Play(e);
        QCOMPARE(Name(QApplication::focusWidget()), QString("Завершить настройку"));
        // «Изменить» by keyboard, back at the selection: the chosen group has the focus.
        w.Screen().Summary()->ChangeButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(Name(QApplication::focusWidget()), QString("JaCarta"));
    }

    // The focus frame is drawn around the widget that has the keyboard focus,
    // and not after a mouse click.
    void focusFrame() {
        Window w;
        auto* frame = w.window.findChild<FocusFrame*>();
        QVERIFY(frame);
        QWidget* cell = w.FocusNamed("Крипто ПРО CSP, + Единый Клиент JaCarta");
        cell->setFocus(Qt::TabFocusReason);
        QCOMPARE(frame->Target(), cell);
        const QRect around(cell->mapTo(&w.window, QPoint(0, 0)), cell->size());
        QVERIFY(frame->geometry().contains(around));
        QVERIFY(frame->geometry().width() <= around.width() + 10);
        QVERIFY(frame->isVisible());
        QTest::mouseClick(w.FocusNamed("Рутокен"), Qt::LeftButton);
        QCOMPARE(frame->Target(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(frame->Target());
        QCOMPARE(frame->Target(), QApplication::focusWidget());
    }

private:
    QTemporaryDir dir_;
    GioFixture gio_;
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
