// Draws every state of the user interface building blocks to PNG files, for
// a person to look at: render_widgets OUTDIR [--no-browsers]
// Run it on a real X display (Xvfb will do); the fonts are the program's own.
// OUTDIR/text_fit.json tells, for each picture, its size in the program's
// pixels, the screen's pixel ratio, the texts shown and those that do not fit
// (QT_SCALE_FACTOR=2 draws everything at 200 %).
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "branch/browser_selection_widget.h"
#include "branch/install_kit_widget.h"
#include "branch/kit_selection_widget.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/pkg_status_widget.h"
#include "branch/startup.h"
#include "branch/step_progress_widget.h"
#include "branch/styles.h"
#include "core/global_holder.h"
#include "support/gio_fixture.h"
#include "platform/linux/tools.h"
#include "platform/linux/web_browser_linux.h"
#include "support/scoped_limits.h"
#include "support/text_fit.h"

using namespace Kavrel;
using Kit = Core::InstallKitType;
using Row = Branch::PkgStatusWidget::Status;

namespace {

// Each scene function builds its widgets on the heap, brings them to a state by clicks or slot
// calls, and hands them to Render, which puts them on a temporary host, records the host in report
// and saves its picture. outDir, failures and report are shared by all of them, so main sets
// outDir before the first scene. Finish comes last: it writes the collected report and turns
// failures into the exit code. The browser row is the one widget used by two scenes, which fixes
// their order in main.
QString outDir;
int failures = 0;
TestSupport::TextFitReport report;

// Handling one event can post others, such as a layout request after a show, so a single pass
// could leave the widget half laid out.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Shows the widget on a host of the given look and saves what is on screen.
void Render(const QString& name, QWidget* widget, const QString& hostStyle = "background: white;",
            QMargins margins = QMargins(24, 24, 24, 24)) {
    // The layout makes the host the parent of the widget, and the host dies at the end of this
    // function. So the widget must come from new, and the caller must not touch it after Render.
    QFrame host;
    host.setObjectName("host");
    host.setStyleSheet("QFrame#host {" + hostStyle + "}");
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(margins);
    layout->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
    host.show();
    Settle();
    // Size hints are dependable only once the widget has been shown and styled, so the host is
    // fitted after the first round of events, and the second round lays it out at the new size.
    host.adjustSize();
    Settle();
    report.Add(name, &host);
    const QString path = outDir + "/" + name + ".png";
    if (!host.grab().save(path)) {
        qWarning("cannot write %s", qPrintable(path));
        ++failures;
    }
}

// The exit code is 1 when a picture or the report could not be written. Texts that do not fit
// leave it at 0; they are only told in the report.
int Finish() {
    const QString path = outDir + "/text_fit.json";
    if (!report.Write(path)) {
        qWarning("cannot write %s", qPrintable(path));
        ++failures;
    }
    return failures ? 1 : 0;
}

void StatusList() {
    auto* list = new Branch::PkgStatusWidget;
    const QList<QPair<QString, Row>> rows = {
        {"Соединение с интернетом", Row::Found},
        {"КриптоПро CSP", Row::Checking},
        {"КриптоПро ЭЦП Browser plug-in", Row::Downloading},
        {"Драйверы Рутокен", Row::Waiting},
        {"Единый Клиент JaCarta", Row::NotFound},
        {"Модуль поддержки PKCS#11", Row::DownloadFailed},
        {"Служба смарт-карт", Row::InstallFailed},
        {"Сертификаты УЦ", Row::Installed},
        {"Доверенные сайты", Row::ConfigureFailed},
        {"Корневые сертификаты", Row::Installing},
    };
    for (const auto& [name, status] : rows) {
        // A status is addressed by the row's name, so the row is added first and the names in the
        // list must differ.
        list->AddPkg(name);
        list->SetStatus(name, status, 40);
    }
    Render("status_list", list);
}

void Steps() {
    const QString nav =
        "background: qlineargradient( x1:0 y1:0, x2:1 y2:0, stop:0 #DAE9FF, stop:0.5 #E8F0FC, "
        "stop:1 #F6FAFF);";
    const QList<QPair<QString, QString>> sequences = {
        {"steps_1_start", ""}, {"steps_2_configuring", "n"}, {"steps_3_done", "nn"},
        {"steps_4_failed", "nx"}};
    for (const auto& [name, calls] : sequences) {
        auto* steps = new Branch::StepProgressWidget;
        // Each letter is one slot call on a fresh widget: "nx" goes one step on and then fails
        // there, while an empty string draws the widget as constructed.
        for (QChar c : calls) {
            if (c == 'n')
                steps->onNextStep();
            else if (c == 'x')
                steps->onStepFailed();
            else
                steps->onFirstStep();
        }
        steps->setFixedWidth(160);
        Render(name, steps, nav, QMargins(20, 20, 20, 20));
    }
}

void Kits() {
    // Steps as a user clicks: header of cell N, or sub-cell M of cell N.
    const QList<QPair<QString, QStringList>> scenes = {
        {"kits_1_start", {}},
        {"kits_2_csp_jacarta", {"s0.1"}},
        {"kits_3_rutoken_plugin", {"h1", "s1.1"}},
        {"kits_4_jacarta_collapsed", {"h2", "h2"}},
    };
    for (const auto& [name, steps] : scenes) {
        auto* column = new Branch::KitSelectionWidget;
        for (const QString& step : steps) {
            // The cell number is the single digit after the letter, and the option index is all
            // that follows the dot: "s1.1" gives cell 1, option 1. In kits_3 "h1" comes first, to
            // click the header of that cell before its option.
            Branch::InstallKitWidget* cell = column->GetCell(
                static_cast<Branch::KitSelectionWidget::KitCellType>(step.mid(1, 1).toInt()));
            // This relies on the inner build of a cell: its header button is item 0 of the layout,
            // and its options sit in a QFrame named optionsFrame_. A change to either there has to
            // be followed here and in Summaries.
            auto* header = qobject_cast<QPushButton*>(cell->layout()->itemAt(0)->widget());
            if (step[0] == 'h') {
                header->click();
                continue;
            }
            QLayout* options = cell->findChild<QFrame*>("optionsFrame_")->layout();
            qobject_cast<QPushButton*>(options->itemAt(step.mid(3).toInt())->widget())->click();
        }
        Render(name, column);
    }
}

void Summaries(Branch::BrowserSelectionWidget& browsers) {
    const QList<QPair<QString, QString>> scenes = {
        {"summary_1_csp_rutoken", "0.0"},
        {"summary_2_jacarta_web", "2.1"},
        {"summary_3_rutoken_full", "1.0"},
    };
    for (const auto& [name, step] : scenes) {
        Branch::KitSelectionWidget column;
        Branch::InstallKitWidget* cell = column.GetCell(
            static_cast<Branch::KitSelectionWidget::KitCellType>(step.section('.', 0, 0).toInt()));
        // A header click on the group already chosen would collapse it, so only another group's
        // header is clicked. For "2.1" that is the header of cell 2, if not yet selected, and then
        // its option 1.
        if (cell != column.GetSelectedCell())
            qobject_cast<QPushButton*>(cell->layout()->itemAt(0)->widget())->click();
        QLayout* options = cell->findChild<QFrame*>("optionsFrame_")->layout();
        qobject_cast<QPushButton*>(options->itemAt(step.section('.', 1).toInt())->widget())
            ->click();
        // The kit is read after the clicks, since it depends on both the group and the option.
        const Kit kit = column.GetInstallKit();

        auto* card = new Branch::MiniInstallKitWidget;
        card->SetHeader(column.GetSelectedCell()->GetHeaderTitle());
        // For these three kits the card gets only a header and a browser, with no second component
        // line.
        if (kit != Kit::CryptoPro && kit != Kit::RutokenPlugin && kit != Kit::JacartaWeb)
            card->SetInstallKit(column.GetSelectedCell()->GetSelectedSubCellIcon(),
                                new QLabel(column.GetSelectedCell()->GetActiveSubCellTitle()));
        card->SetBrowser(browsers.GetBrowserIcon(), browsers.GetBrowserTitle());
        Render(name, card);
    }
}

void Buttons() {
    auto* panel = new QWidget;
    auto* layout = new QHBoxLayout(panel);
    layout->setSpacing(8);
    auto* secondary = new QPushButton("Запустить проверку заново");
    secondary->setFixedSize(199, 40);
    Branch::Styles::SetStyle(secondary, Branch::Styles::ButtonStyle::Secondary);
    auto* primary = new QPushButton("Запустить проверку ");
    primary->setFixedSize(192, 40);
    // Right-to-left layout puts the icon after the text instead of before it.
    primary->setLayoutDirection(Qt::RightToLeft);
    primary->setIcon(QIcon(":/branch/icons/button-arrow.png"));
    primary->setIconSize(QSize(24, 24));
    Branch::Styles::SetStyle(primary, Branch::Styles::ButtonStyle::Primary);
    auto* disabled = new QPushButton("Перейти к настройке ");
    disabled->setFixedSize(199, 40);
    disabled->setLayoutDirection(Qt::RightToLeft);
    disabled->setIcon(QIcon(":/branch/icons/button-arrow.png"));
    disabled->setIconSize(QSize(24, 24));
    Branch::Styles::SetStyle(disabled, Branch::Styles::ButtonStyle::Primary);
    disabled->setEnabled(false);
    layout->addWidget(secondary);
    layout->addWidget(primary);
    layout->addWidget(disabled);
    Render("buttons", panel);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: render_widgets OUTDIR [--no-browsers]\n");
        return 2;
    }
    // The flag counts only as the second argument, right after OUTDIR.
    const bool noBrowsers = argc > 2 && QByteArray(argv[2]) == "--no-browsers";
    GioFixture desktop;
    if (!noBrowsers) {
        // Five: the row is made for five buttons.
        for (const char* id : {"yandex-browser.desktop", "google-chrome.desktop", "firefox.desktop",
                               "opera.desktop", "vivaldi-stable.desktop"})
            desktop.AddApp(id, id);
        desktop.SetDefault("firefox.desktop");
    }
    // Applied in both modes: with --no-browsers the fixture stays empty, so that the machine's own
    // browsers do not get into the pictures.
    desktop.ApplyHere();
    TestSupport::ScopedLimits limits;
    limits.Redirect(Platform::Tools::kSnap_, desktop.Path() + "/no-snap").CapProcesses(1000);

    Q_INIT_RESOURCE(application);
    // As the program's window asks, for sharp icons above 100 %.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    outDir = QString::fromLocal8Bit(argv[1]);
    // A directory that cannot be made shows up later, when saving the pictures fails and is
    // counted.
    QDir().mkpath(outDir);
    // Fonts can be loaded only once the application object exists, and they must be there before
    // the first widget measures its text.
    Branch::LoadFonts();
    app.setStyleSheet("QLabel {font-family: Ubuntu;}");  // as the main window's sheet does

    std::shared_ptr<Core::WebBrowser> chosen = Core::WebBrowser::Create();
    chosen->Init(Core::WebBrowser::Type::None);
    // The choice is in the global holder before the browser row is built.
    Core::GlobalHolder::ChosenWebBrowser() = chosen;

    auto* browsers = new Branch::BrowserSelectionWidget;
    QElapsedTimer waited;
    waited.start();
    // The row fills while events are handled, so the loop keeps them running until then. After 30
    // seconds it gives up and the scenes are drawn with whatever the row holds.
    while (!browsers->IsFilled() && waited.elapsed() < 30000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (noBrowsers) {
        // Summaries reads the icon and title from the browser row, so it has to run before Render,
        // which destroys the row. The same holds for the full run below.
        Summaries(*browsers);
        Render("browsers_none", browsers);
        return Finish();
    }
    Summaries(*browsers);
    Render("browsers", browsers);
    StatusList();
    Steps();
    Kits();
    Buttons();
    return Finish();
}
