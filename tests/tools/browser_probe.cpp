// Reports what browser discovery and the browser row make of the GIO
// database and snap stand-in the caller set up. One process per set-up,
// since GIO reads its directories once per process.
//
//   browser_probe discover|widget [--user NAME] [--snap PROGRAM] [--snap-wait MS]
//                 [--log-dir DIR] [--chosen TYPE|default] [--self PROGRAM]
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTextStream>

#include <memory>

#include "branch/browser_selection_widget.h"
#include "branch/mini_install_kit_widget.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/tools.h"
#include "platform/linux/web_browser_linux.h"
#include "support/scoped_limits.h"

using namespace Kavrel;

namespace {

// Prints types as their enum numbers with spaces between them, so the caller compares plain text.
// No types give an empty string.
QString Join(const std::vector<Core::WebBrowser::Type>& types) {
    QStringList parts;
    for (Core::WebBrowser::Type type : types)
        parts << QString::number(static_cast<int>(type));
    return parts.join(' ');
}

}  // namespace

// Applies all options first, because discovery and the widget must start with the user, tools and
// limits already in place. The answer goes to standard output as "key: value" lines; the exit code
// is 0, or 2 for an unknown mode.
int main(int argc, char** argv) {
    Q_INIT_RESOURCE(application);
    QApplication app(argc, argv);
    // Taken from the application, not from argv, since Qt removes the options it handles itself.
    // The mode is then the first argument left.
    QStringList args = app.arguments();
    const QString mode = args.value(1);
    TestSupport::ScopedLimits limits;
    // A path meant not to exist, so a snap program installed on this machine cannot affect the
    // report unless the caller names one.
    QString snap = "/nonexistent/snap";
    QString chosen;
    // Options come in pairs from index 2. A last key without a value ends the loop unread, and an
    // unknown key is skipped together with its value.
    for (int i = 2; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "--user")
            Core::GlobalHolder::StartedUser() = value.toStdString();
        else if (key == "--snap")
            snap = value;
        else if (key == "--snap-wait")  // cuts every wait of this probe
            limits.CapProcesses(value.toInt());
        else if (key == "--chosen")
            chosen = value;
        else if (key == "--self")
            limits.Redirect(Platform::Tools::kSelf_, value);
        else if (key == "--log-dir") {
            // The folder is set before logging is switched on, so the logger is never enabled
            // while the old folder is still in force.
            Core::GlobalHolder::DataDir() = value.toStdString();
            Core::Logger::Enable(true);
        }
    }
    limits.Redirect(Platform::Tools::kSnap_, snap);

    QTextStream out(stdout);
    if (mode == "discover") {
        Platform::WebBrowser browser;
        out << "ids: " << browser.findInstalledBrowsers().join(' ') << "\n";
        out << "installed: " << Join(browser.Installed()) << "\n";
        out << "default: " << static_cast<int>(browser.Default()) << "\n";
        out << "sandboxed: " << Join(browser.Sandboxed()) << "\n";
        // Asks for no particular browser and reports whether that was accepted, as 1 or 0, and
        // which type the object then holds.
        const bool accepted = browser.Init(Core::WebBrowser::Type::None);
        out << "init-none: " << accepted << " " << static_cast<int>(browser.GetType()) << "\n";
        return 0;
    }
    if (mode == "widget") {
        // The choice has to be in the global holder before the widget below is constructed.
        // "default" becomes Type::None; otherwise the value is the type's number.
        if (!chosen.isEmpty()) {
            std::shared_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create();
            browser->Init(chosen == "default" ? Core::WebBrowser::Type::None
                                              : static_cast<Core::WebBrowser::Type>(chosen.toInt()));
            Core::GlobalHolder::ChosenWebBrowser() = browser;
        }
        Branch::BrowserSelectionWidget widget;
        QElapsedTimer waited;
        waited.start();
        // Keeps events flowing until the widget has its browsers. After 30 seconds the probe goes
        // on and prints what there is, so the caller gets a report instead of a hang.
        while (!widget.IsFilled() && waited.elapsed() < 30000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 100);
        out << "buttons: " << Join(widget.ButtonTypes()) << "\n";
        out << "selected: "
            << (widget.SelectedType() ? QString::number(static_cast<int>(*widget.SelectedType()))
                                      : QString("none"))
            << "\n";
        // On the summary card, the way the check screen shows them.
        Branch::MiniInstallKitWidget card;
        // A label counts as visible only when all its parents are shown. The browser widget itself
        // is never shown, so the labels are read after the card has taken them and been shown.
        QLabel* icon = widget.GetBrowserIcon();
        QLabel* title = widget.GetBrowserTitle();
        card.SetBrowser(icon, title);
        card.show();
        QCoreApplication::processEvents();
        out << "title: " << (title->isVisible() ? title->text() : QString()) << "\n";
        // The line is left out altogether when the widget has no such label, which differs from a
        // note with empty text.
        if (auto* note = widget.findChild<QLabel*>(QStringLiteral("sandboxedNote")))
            out << "note: " << note->text() << "\n";
        // Two separate facts: whether the label is on screen, and whether it holds a picture.
        out << "icon: " << (icon->isVisible() ? "shown" : "hidden") << " "
            << (icon->pixmap(Qt::ReturnByValue).isNull() ? "empty" : "drawn") << "\n";
        return 0;
    }
    out << "unknown mode\n";
    return 2;
}
