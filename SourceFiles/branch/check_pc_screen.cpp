/*
 * Drives the screen on which a user picks a kit and a browser, has the computer checked and then
 * configured. Each stage starts work through the core connector, whose signals come back to slots
 * that update rows, messages and buttons, up to ShowFinal. The row list and summary card exist
 * from CheckPC until DeleteCheckWidgets, so slots test pkgStatusWidget_ for null to drop late
 * reports. Shared flags tell whether a run is going on, paused or being given up for another kit,
 * and the run lock is kept until the connector's queued tasks are done.
 */
#include "branch/check_pc_screen.h"

#include <algorithm>
#include <cassert>
#include <filesystem>

#include <QCoreApplication>
#include <QLabel>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QPlainTextEdit>
#include <QFile>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include "branch/accessibility.h"
#include "branch/browser_selection_widget.h"
#include "branch/install_kit_widget.h"
#include "branch/kit_selection_widget.h"
#include "branch/log_dialog.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/pkg_status_widget.h"
#include "branch/readiness_widget.h"
#include "branch/styles.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/text.h"
#include "engine/kit_engine.h"
#include "engine/rules.h"
#include "fleet/run_lock.h"
#include "ui_check_pc_screen.h"

namespace Kavrel::Branch {
namespace {

using Kit = Core::InstallKitType;
using Row = PkgStatusWidget::Status;

const char* const kInfoPopupStyle =
    "background-color: #E5EEFF;border-radius: 3px;padding: 12px 16px 12px 16px;font-size: "
    "14px;font-weight: 400;";
const char* const kWarningPopupStyle =
    "background-color: #FEF3E6;border-radius: 3px;padding: 12px 16px 12px 16px;font-size: "
    "14px;font-weight: 400;";

const char* const kNoConnection = "Установите соединение с Интернетом и запустите проверку заново";
const char* const kReadyToConfigure = "Компьютер готов к настройке рабочего места";
const char* const kConfiguring =
    "Выполняется настройка ПК...\nПожалуйста, не закрывайте окно программы до завершения "
    "настройки,\nт.к. это может привести к ошибкам в работе компьютера";
const char* const kStopping = "Настройка ПК будет остановлена после выполнения текущей операции";
const char* const kKitChange =
    "После завершения текущей операции вы сможете выбрать новый\nкриптопровайдер";
const char* const kConfiguredCryptoPro =
    "Компьютер настроен для работы с Крипто ПРО CSP.\nВы можете завершить настройку ПК.";
// The published text writes the C of JaCarta as a Cyrillic letter.
const char* const kConfiguredJacarta =
    "Компьютер настроен для работы с Ja\u0421arta.\nВы можете завершить настройку ПК.";
const char* const kConfiguredRutoken =
    "Компьютер настроен для работы с Рутокен.\nВы можете завершить настройку ПК.";
const char* const kConfigureFailed = "Не удалось настроить компьютер";
const char* const kConfiguredButAttention =
    "Настройка выполнена, но проверка готовности нашла, что требует внимания: см. «Готовность к "
    "работе» ниже.";

// The column's width in the window's first size, and at most: a maximised
// window uses its room, but a line stays short enough to read (about 100
// characters of the body's text).
constexpr int kColumnWidth = 523;
constexpr int kWidestColumn = 780;

// The popup has no parent yet: the caller must add it to a layout, which gives it an owner. It
// starts hidden, so an empty message block takes no room.
QLabel* MakePopup(const char* style) {
    auto* popup = new QLabel;
    popup->setStyleSheet(QString::fromLatin1(style));
    // As wide as the column, which grows with a wider window.
    popup->setMinimumWidth(kColumnWidth);
    popup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    popup->hide();
    return popup;
}

}  // namespace

// Builds what lasts as long as the screen. The row list, the summary card and the readiness block
// are not made here: CheckPC, DrawMiniInstallKitWidget and ShowFinal create them for a check, and
// DeleteCheckWidgets removes them.
CheckPCScreen::CheckPCScreen(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), ui(std::make_unique<Ui::CheckPCScreen>()) {
    ui->setupUi(this);
    // Set here rather than in the form: the form's icon loader tries every
    // image plug-in installed before the window can appear.
    const QIcon arrow = Styles::Icon(QStringLiteral(":/branch/icons/button-arrow.png"));
    ui->startConfigureButton->setIcon(arrow);
    ui->startCheckingButton->setIcon(arrow);
    // Kept before ConfigurePC overwrites the header, so that onChangeKitButtonClicked can put the
    // form's own title back.
    firstStepTitle_ = ui->headerTitleLabel->text();
    // A frame that takes the focus but does nothing would be a dead stop on
    // the Tab way.
    ui->bodyWidgetFrame->setFocusPolicy(Qt::NoFocus);
    // Extra height goes below the message block, which then sits right under
    // the last row however few rows there are (see CheckPC for the card).
    ui->bodyWidgetFrameLayout->addStretch(1);
    // A wider window widens the column up to a readable line, keeping the
    // summary card beside it; the room left is on the right.
    ui->bodyWidgetFrame->setMaximumWidth(kWidestColumn);
    ui->bodyWidgetFrameLayout->setAlignment(ui->messagePopupFrame, Qt::AlignTop);
    // Stretch shares the whole width: the column's share reaches its widest
    // well before the window is maximised.
    ui->horizontalLayout_2->setStretchFactor(ui->bodyWidgetFrame, 4);
    ui->horizontalLayout_2->addStretch(1);

    Styles::SetStyle(ui->continueConfigureButton, Styles::ButtonStyle::Secondary);
    Styles::SetStyle(ui->stopConfigureButton, Styles::ButtonStyle::Secondary);
    Styles::SetStyle(ui->restartCheckingButton, Styles::ButtonStyle::Secondary);
    Styles::SetStyle(ui->finishConfigureButton, Styles::ButtonStyle::Primary);
    Styles::SetStyle(ui->startConfigureButton, Styles::ButtonStyle::Primary);
    Styles::SetStyle(ui->startCheckingButton, Styles::ButtonStyle::Primary);
    for (QPushButton* button : {ui->continueConfigureButton, ui->stopConfigureButton,
                                ui->restartCheckingButton, ui->finishConfigureButton,
                                ui->startConfigureButton, ui->startCheckingButton}) {
        // Trimmed, so that spaces around a caption in the form do not become part of the name a
        // screen reader speaks.
        button->setAccessibleName(button->text().trimmed());
        Keyboard::ActivateOnEnter(button);
    }

    // Both selection widgets must exist before UpdateTabOrder runs at the end of the constructor:
    // it uses them without a null check.
    browserSelectionWidget_ = new BrowserSelectionWidget(ui->browserSelectionFrame);
    ui->browserSelectionFrameLayout->addWidget(browserSelectionWidget_);
    kitSelectionWidget_ = new KitSelectionWidget(ui->installKitSelectionFrame);
    ui->installKitSelectionFrameLayout->addWidget(kitSelectionWidget_);
    Styles::SetShadow(ui->installKitSelectionFrame);

    // The order of adding is the order on the screen: the info text, the warning, the reasons,
    // then the log button. They are shown and hidden one by one, so a warning can stand under an
    // info text.
    infoPopup_ = MakePopup(kInfoPopupStyle);
    ui->messagePopupFrameLayout->addWidget(infoPopup_);
    warningPopup_ = MakePopup(kWarningPopupStyle);
    ui->messagePopupFrameLayout->addWidget(warningPopup_);
    failureDetails_ = new QLabel;
    failureDetails_->setObjectName(QStringLiteral("failureDetails"));
    // A reason is shown whole, wrapped at the frame's width.
    failureDetails_->setWordWrap(true);
    failureDetails_->setStyleSheet(QStringLiteral("font-size: 14px;font-weight: 400;padding: 4px 16px;"));
    failureDetails_->hide();
    ui->messagePopupFrameLayout->addWidget(failureDetails_);
    showLogButton_ = new QPushButton(QStringLiteral("Показать журнал"));
    showLogButton_->setObjectName(QStringLiteral("showLogButton"));
    showLogButton_->setAccessibleName(QStringLiteral("Показать журнал"));
    showLogButton_->setAccessibleDescription(
        QStringLiteral("Открывает журнал этого запуска программы"));
    showLogButton_->setStyleSheet(QStringLiteral(
        "QPushButton{background:#FFFFFF;color:#0062FF;border:1px solid #0062FF;border-radius:3px;"
        "padding:6px 12px;font-size:14px;}"
        "QPushButton:focus{border:2px solid #072D57;}"));
    showLogButton_->hide();
    ui->messagePopupFrameLayout->addWidget(showLogButton_, 0, Qt::AlignLeft);
    connect(showLogButton_, &QPushButton::clicked, this, &CheckPCScreen::ShowLog);
    announcer_ = new Announcer(this);

    // The first step shows the selection and the start button alone. onChangeKitButtonClicked
    // brings back this same state, so a widget of a later step that is hidden here has to be
    // hidden there too.
    ui->rightFrame->hide();
    ui->pkgStatusFrame->hide();
    ui->messagePopupFrame->hide();
    ui->startConfigureButton->hide();
    ui->finishConfigureButton->hide();
    ui->restartCheckingButton->hide();
    ui->stopConfigureButton->hide();
    ui->continueConfigureButton->hide();

    connect(ui->startCheckingButton, &QPushButton::clicked, this,
            &CheckPCScreen::onStartCheckingButtonClicked);
    connect(ui->restartCheckingButton, &QPushButton::clicked, this,
            &CheckPCScreen::onStartRecheckingButtonClicked);
    connect(ui->startConfigureButton, &QPushButton::clicked, this,
            &CheckPCScreen::onStartConfigureButtonClicked);
    connect(ui->stopConfigureButton, &QPushButton::clicked, this,
            &CheckPCScreen::onStopConfigureButtonClicked);
    connect(ui->continueConfigureButton, &QPushButton::clicked, this,
            &CheckPCScreen::onContinueConfigureButtonClicked);
    connect(ui->finishConfigureButton, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    connect(this, &CheckPCScreen::HideWarningPopup, warningPopup_, &QWidget::hide);
    UpdateTabOrder();
    // The browser buttons arrive later, once the search has ended.
    connect(browserSelectionWidget_, &BrowserSelectionWidget::Filled, this,
            &CheckPCScreen::UpdateTabOrder);
}

CheckPCScreen::~CheckPCScreen() = default;

// Accepts null, which leaves the screen without a connector. Setting the same one again changes
// nothing: connecting twice would run each slot twice per signal.
void CheckPCScreen::SetCoreConnector(const std::shared_ptr<QDependent::CoreConnector>& connector) {
    if (connector == coreConnector_)
        return;
    // Cuts just the links from the old connector to this screen, so that its late reports cannot
    // reach the rows of a check made with the new one.
    if (coreConnector_)
        disconnect(coreConnector_.get(), nullptr, this, nullptr);
    coreConnector_ = connector;
    if (!coreConnector_)
        return;
    using C = QDependent::CoreConnector;
    connect(coreConnector_.get(), &C::CfgDownloaded, this, &CheckPCScreen::onCfgDownloaded);
    connect(coreConnector_.get(), &C::PkgStatusUpdated, this, &CheckPCScreen::onPkgStatusUpdated);
    connect(coreConnector_.get(), &C::PkgsChecked, this, &CheckPCScreen::onPkgsChecked);
    connect(coreConnector_.get(), &C::PkgsConfigured, this, &CheckPCScreen::onPkgsConfigured);
    connect(coreConnector_.get(), &C::RootCertsInstalled, this, &CheckPCScreen::OnRootCertsInstalled);
    connect(coreConnector_.get(), &C::IntermediateCertsInstalled, this,
            &CheckPCScreen::OnIntermediateCertsInstalled);
    connect(coreConnector_.get(), &C::InterruptedRunRepaired, this,
            &CheckPCScreen::OnInterruptedRunRepaired);
}

void CheckPCScreen::ShowInfo(const QString& text) {
    infoPopup_->setText(text);
    infoPopup_->show();
    announcer_->Announce(text);
}

namespace {

using Cause = Core::StepResult::Cause;

// What a person can do about a failed download or step, by its cause.
QString NextStepFor(Cause cause) {
    // Document and Other have no advice of their own: they end in an empty string, which
    // FailureDetails leaves out.
    switch (cause) {
    case Cause::Network:
        return QStringLiteral("Проверьте подключение к интернету.");
    case Cause::Server:
        return QStringLiteral("Подключение к интернету работает, но сервер не выдал файл: "
                              "сообщите в поддержку и приложите журнал.");
    case Cause::Certificate:
        return QStringLiteral("Проверьте дату и время компьютера; если они верны — обратитесь "
                              "к администратору сети.");
    case Cause::Proxy:
        return QStringLiteral("Проверьте настройки прокси-сервера или обратитесь к администратору.");
    case Cause::Timeout:
        return QStringLiteral("Сервер не ответил вовремя: попробуйте чуть позже.");
    case Cause::Document:
    case Cause::Other:
        break;
    }
    return {};
}

}  // namespace

// Builds the text under a failed result from the last run: first the reasons, then the advice,
// then the hint to change the kit. Without a run just the hint is left.
QString CheckPCScreen::FailureDetails() const {
    // Each reason whole: the block wraps, and a cut reason is no reason.
    QStringList lines;
    // Collected apart from the reasons and without repeats: three downloads that failed for the
    // network give three reasons but one piece of advice.
    QStringList next;
    const auto advise = [&next](Cause cause) {
        const QString step = NextStepFor(cause);
        if (!step.isEmpty() && !next.contains(step))
            next << step;
    };
    const std::shared_ptr<Engine::KitEngine> run =
        coreConnector_ ? coreConnector_->LastRun() : nullptr;
    if (run) {
        // Just the packages that make the kit fail are listed here. An optional package that
        // failed gets its reason under its own row, from ShowRowReasons.
        for (const Engine::PackageOutcome& e : run->Packages())
            if (e.action == Engine::Action::Failed && e.failsKit) {
                lines << "«" + QString::fromStdString(e.package->GuiName()) + "»: " +
                             QString::fromStdString(e.ru);
                advise(e.cause);
            }
        for (const Engine::CertificateOutcome& e : run->Certificates())
            if (e.action == Engine::Action::Failed) {
                lines << "«" + Core::ToQString(kRootCertsRow_) + "»: " + QString::fromStdString(e.ru);
                advise(e.result.failure.cause);
            }
        // The row's name is long: the reason gets a line of its own.
        if (run->ExtensionPolicy().action == Engine::Action::Failed)
            lines << "«" + Core::ToQString(Engine::kExtensionPolicyRow) + "»:"
                  << QString::fromStdString(run->ExtensionPolicy().ru);
        for (const Engine::CertificateOutcome& e : run->Intermediates())
            if (e.action == Engine::Action::Failed) {
                lines << "«" + Core::ToQString(kIntermediateCertsRow_) + "»: " +
                             QString::fromStdString(e.ru);
                advise(e.result.failure.cause);
            }
    }
    // Three lines are still shown as they are; of five, the first two stay and the third becomes a
    // count of the other 3.
    if (lines.size() > 3) {
        const int more = lines.size() - 2;
        lines = lines.mid(0, 2);
        lines << QStringLiteral("и ещё %1 — подробности в журнале").arg(more);
    }
    // Added after the shortening, so that a long list of reasons cannot push the advice out.
    lines << next;
    lines << QStringLiteral("Нажмите «Изменить», чтобы попробовать снова.");
    return lines.join('\n');
}

// Writes the reasons of the last run under the rows themselves. Unlike FailureDetails it takes
// failed optional packages too, so it is of use after a successful run as well.
void CheckPCScreen::ShowRowReasons() {
    const std::shared_ptr<Engine::KitEngine> run =
        coreConnector_ ? coreConnector_->LastRun() : nullptr;
    if (!run || !pkgStatusWidget_)
        return;
    for (const Engine::PackageOutcome& e : run->Packages())
        if (e.action == Engine::Action::Failed)
            pkgStatusWidget_->SetDetail(QString::fromStdString(e.package->GuiName()),
                                        QString::fromStdString(e.reasonRu));
    // reasons and files run in parallel: files[i] holds the names that failed for reasons[i]. If
    // a.cer and b.cer fail for X and c.cer for Y, the row's detail reads "a.cer, b.cer: X" and
    // then "c.cer: Y".
    const auto store = [this](const std::vector<Engine::CertificateOutcome>& outcomes,
                              const std::string& row) {
        // The files that failed alike share a line.
        QStringList reasons;
        QList<QStringList> files;
        for (const Engine::CertificateOutcome& e : outcomes)
            if (e.action == Engine::Action::Failed) {
                const QString reason = QString::fromStdString(e.result.failure.Ru());
                const int at = int(reasons.indexOf(reason));
                if (at < 0) {
                    reasons << reason;
                    files << QStringList{};
                }
                // at was taken before the append, so a negative value stands for the entry just
                // added, the last one.
                files[at < 0 ? int(reasons.size()) - 1 : at]
                    << QString::fromStdString(Core::FileNameOf(e.url));
            }
        QStringList lines;
        // With an empty reason the line is the file names alone, without a colon.
        for (int i = 0; i < reasons.size(); ++i)
            lines << files[i].join(QStringLiteral(", ")) +
                         (reasons[i].isEmpty() ? QString() : ": " + reasons[i]);
        if (!lines.isEmpty())
            pkgStatusWidget_->SetDetail(Core::ToQString(row), lines.join('\n'));
    };
    store(run->Certificates(), kRootCertsRow_);
    store(run->Intermediates(), kIntermediateCertsRow_);
}

// Turns the cause of a failed configuration download into advice, with the reason on a line above
// it. When the result is Ok or has no text for the reason, the advice stands alone rather than
// after an empty "Настройки не загружены:".
QString CheckPCScreen::CfgFailureDetails(const Core::StepResult& why) {
    using Cause = Core::StepResult::Cause;
    QString next;
    switch (why.cause) {
    case Cause::Network:
        next = QStringLiteral("Проверьте подключение к интернету и запустите проверку заново.");
        break;
    case Cause::Server:
    case Cause::Document:
        next = QStringLiteral("Подключение к интернету работает, но сервер не выдал настройки. "
                              "Сообщите в поддержку и приложите журнал.");
        break;
    case Cause::Certificate:
        next = QStringLiteral("Проверьте дату и время компьютера; если они верны — обратитесь "
                              "к администратору сети.");
        break;
    case Cause::Proxy:
        next = QStringLiteral("Проверьте настройки прокси-сервера или обратитесь к администратору.");
        break;
    case Cause::Timeout:
        next = QStringLiteral("Сервер не ответил вовремя: запустите проверку заново чуть позже.");
        break;
    case Cause::Other:
        next = QStringLiteral("Запустите проверку заново; если не поможет — сообщите в поддержку "
                              "и приложите журнал.");
        break;
    }
    const std::string reason = why.Ok() ? std::string() : why.Ru();
    if (reason.empty())
        return next;
    return QStringLiteral("Настройки не загружены: %1.\n%2").arg(Core::ToQString(reason), next);
}

// logStart_ tells the dialog where the entries of the latest check or configuration begin. A
// viewer set in logViewer_ gets the dialog instead of the modal exec(), which would hold this call
// until the user closes it.
void CheckPCScreen::ShowLog() {
    LogDialog dialog(Core::Logger::Instance().CurrentPath(), logStart_, this);
    if (logViewer_)
        logViewer_(dialog);
    else
        dialog.exec();
}

// The log's present size in bytes is the offset at which the next entry will start. It is taken
// right before the connector is set to work; if the size cannot be read, 0 stands for the whole
// log.
void CheckPCScreen::MarkLogStart() {
    std::error_code error;
    const auto size = std::filesystem::file_size(Core::Logger::Instance().CurrentPath(), error);
    logStart_ = error ? 0 : size;
}

// Disables the buttons at any depth below this screen, those of the kit and browser rows included.
// Nothing in this class enables them again, so after this call the screen takes no more choices.
void CheckPCScreen::ShowStopping() {
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setEnabled(false);
    ShowWarning(QStringLiteral("Завершаем текущую установку…"));
}

void CheckPCScreen::ShowWarning(const QString& text) {
    warningPopup_->setText(text);
    warningPopup_->show();
    announcer_->Announce(text);
}

// Links the whole Tab chain anew, pair by pair: for A, B, C it sets A to B and B to C. It has to
// run again after a widget of the chain is made or deleted, as new widgets otherwise come last.
// Hidden widgets may stay in it, since Qt passes over them.
void CheckPCScreen::UpdateTabOrder() {
    QList<QWidget*> order = kitSelectionWidget_->KeyboardOrder();
    order << browserSelectionWidget_->KeyboardOrder();
    if (pkgStatusWidget_)
        order << pkgStatusWidget_;
    // The log goes with the message under the rows.
    order << showLogButton_;
    if (miniInstallKitWidget_)
        order << miniInstallKitWidget_->ChangeButton();
    if (readinessWidget_)
        order << readinessWidget_->KeyboardOrder();
    // The bottom row, left to right.
    order << ui->continueConfigureButton << ui->stopConfigureButton << ui->restartCheckingButton
          << ui->finishConfigureButton << ui->startConfigureButton << ui->startCheckingButton;
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

// Tells whether the focus may be moved without taking it from something the user is on: true when
// nothing visible on this screen has it, when it rests on the row list, or when it is on a widget
// named in leaving. Ask before hiding anything: Qt moves the focus on as soon as its widget is
// hidden.
bool CheckPCScreen::FocusIsIdle(std::initializer_list<QWidget*> leaving) const {
    QWidget* focus = window()->focusWidget();
    if (!focus || !focus->isVisible() || !isAncestorOf(focus) || focus == pkgStatusWidget_)
        return true;
    for (QWidget* w : leaving)
        if (w == focus)
            return true;
    return false;
}

// The target must already be shown, or nothing happens. Callers therefore show the new button,
// move the focus and then hide the old one. With OtherFocusReason the focus frame appears just if
// the keyboard was used last.
void CheckPCScreen::MoveFocus(QWidget* to) {
    if (to && to->isVisible())
        to->setFocus(Qt::OtherFocusReason);
}

// Takes away all that one check has put on the screen. The pointers are set to null because the
// slots read them to learn whether a check is still shown.
void CheckPCScreen::DeleteCheckWidgets() {
    delete pkgStatusWidget_;
    pkgStatusWidget_ = nullptr;
    delete miniInstallKitWidget_;
    miniInstallKitWidget_ = nullptr;
    if (readinessWidget_) {
        delete readinessWidget_;
        readinessWidget_ = nullptr;
        // ShowFinal had given the spare height to the readiness block; with the block gone, the
        // closing stretch, again the last item, takes it back.
        ui->bodyWidgetFrameLayout->setStretch(ui->bodyWidgetFrameLayout->count() - 1, 1);
    }
    pkgNames_.clear();
    // A run given up half-way may have reported one of its two parts; kept, that flag would let
    // the next run finish too early.
    packagesReported_ = certificatesReported_ = false;
}

// Starts a check from an empty list. Widgets of an earlier check must be gone by now, as the
// pointers are simply overwritten: a recheck and a kit change both call DeleteCheckWidgets first.
// The work goes on in onCfgDownloaded.
void CheckPCScreen::CheckPC() {
    assert(coreConnector_ && "coreConnector_");
    pkgStatusWidget_ = new PkgStatusWidget(ui->pkgStatusFrame);
    // From here on changes of the rows are spoken through the announcer, without moving the focus.
    connect(pkgStatusWidget_, &PkgStatusWidget::RowChanged, announcer_, &Announcer::Announce);
    pkgStatusWidget_->AddPkg(Core::ToQString(kInternetRow_));
    ui->pkgStatusWidgetLayout->addWidget(pkgStatusWidget_, 0, Qt::AlignTop);

    ui->headerDescriptionLabel->hide();
    ui->installKitSelectionFrame->hide();
    ui->browserSelectionFrame->hide();
    ui->miniInstallKitFrame->show();
    ui->pkgStatusFrame->show();
    ui->messagePopupFrame->show();
    // The start button about to go has the focus: the list takes it, and a
    // screen reader follows the rows from there.
    MoveFocus(pkgStatusWidget_);
    // Hidden after the focus has left it; the other way round Qt would choose the next widget
    // itself.
    ui->startCheckingButton->hide();

    DrawMiniInstallKitWidget();
    // Rows that end higher than the summary card beside them still keep the
    // message block below the card, which would otherwise cover its text.
    ui->pkgStatusFrame->setMinimumHeight(miniInstallKitWidget_->sizeHint().height());
    // The list and the card's change button are new and not yet in the Tab chain.
    UpdateTabOrder();
    // The row is set before the download starts, so that the answer in onCfgDownloaded has the
    // last word on it.
    pkgStatusWidget_->SetStatus(Core::ToQString(kInternetRow_), Row::Checking);
    coreConnector_->DownloadCfg();
}

// Sums up the choice beside the rows. The labels are made for this card and handed over to it, so
// they show the kit and browser as they were when the check began.
void CheckPCScreen::DrawMiniInstallKitWidget() {
    miniInstallKitWidget_ = new MiniInstallKitWidget(ui->miniInstallKitFrame);
    ui->miniInstallKitFrameLayout->addWidget(miniInstallKitWidget_);
    InstallKitWidget* cell = kitSelectionWidget_->GetSelectedCell();
    if (cell)
        miniInstallKitWidget_->SetHeader(cell->GetHeaderTitle());
    const Kit kit = kitSelectionWidget_->GetInstallKit();
    // For these three kits the header alone names the choice, so no label of a sub-cell is added.
    if (cell && kit != Kit::CryptoPro && kit != Kit::RutokenPlugin && kit != Kit::JacartaWeb)
        miniInstallKitWidget_->SetInstallKit(cell->GetSelectedSubCellIcon(),
                                             new QLabel(cell->GetActiveSubCellTitle()));
    miniInstallKitWidget_->SetBrowser(browserSelectionWidget_->GetBrowserIcon(),
                                      browserSelectionWidget_->GetBrowserTitle());
    connect(miniInstallKitWidget_, &MiniInstallKitWidget::ChangeKitButtonClicked, this,
            &CheckPCScreen::onChangeKitButtonClicked);
}

// Adds a row for each package and notes its name in pkgNames_, the set that ConfigurePC puts back
// to waiting. The internet row is not in the set and so keeps its result.
void CheckPCScreen::AddPkgGuiName(const Core::Packages& packages) {
    for (const Core::PackagePtr& package : packages) {
        const QString name = QString::fromStdString(package->GuiName());
        pkgStatusWidget_->AddPkg(name);
        pkgNames_.insert(name);
    }
}

// Prepares the rows and buttons for a run and then hands it to the connector. Rows for
// certificates and the extension policy are added before the start, because the later reports find
// a row by its name.
void CheckPCScreen::ConfigurePC() {
    assert(coreConnector_ && "coreConnector_");
    failureDetails_->hide();
    ui->headerTitleLabel->setText(Core::ToQString("Шаг 2/2: Настройка ПК"));
    isPaused_ = false;
    // This flag is shared by the whole program, so a stop asked for earlier could otherwise still
    // be set when the new run begins.
    Core::GlobalHolder::StopRequested() = false;
    // Done while the start button is still visible and before it is hidden, so that the focus goes
    // to the rows and not to a widget of Qt's choosing.
    MoveFocus(pkgStatusWidget_);
    ui->startConfigureButton->hide();
    ui->restartCheckingButton->hide();
    ui->stopConfigureButton->show();
    isConfiguring_ = true;
    if (pkgStatusWidget_)
        for (const QString& name : pkgNames_)
            pkgStatusWidget_->SetStatus(name, Row::Waiting);
    // FinishConfiguration waits for both reports of this run, so none from before may count.
    packagesReported_ = certificatesReported_ = false;
    // Only a kit with the crypto provider has a store to add them to; the
    // row waits for the run's last step.
    if (Engine::CarriesRootCertificates(kitSelectionWidget_->GetInstallKit())) {
        const QString certs = Core::ToQString(kRootCertsRow_);
        if (pkgStatusWidget_) {
            pkgStatusWidget_->AddPkg(certs);
            pkgStatusWidget_->SetStatus(certs, Row::Waiting);
        }
        // Membership in pkgNames_ is what OnRootCertsInstalled checks before it touches the row; a
        // row added without it would stay on waiting.
        pkgNames_.insert(certs);
        // The document's intermediates have a row of their own, when it
        // names any.
        const std::shared_ptr<Core::Configuration> cfg = coreConnector_->GetCfg();
        if (cfg && !Engine::IntermediateCertificatesOf(*cfg, kitSelectionWidget_->GetInstallKit())
                        .empty()) {
            const QString intermediates = Core::ToQString(kIntermediateCertsRow_);
            if (pkgStatusWidget_) {
                pkgStatusWidget_->AddPkg(intermediates);
                pkgStatusWidget_->SetStatus(intermediates, Row::Waiting);
            }
            pkgNames_.insert(intermediates);
        }
    }
    // The plug-ins' browser extension policy, after the plug-in's package,
    // when the document names an extension for the kit.
    if (const std::shared_ptr<Core::Configuration> cfg = coreConnector_->GetCfg()) {
        if (const auto after =
                Engine::ExtensionPolicyAfter(*cfg, kitSelectionWidget_->GetInstallKit())) {
            const QString policy = Core::ToQString(Engine::kExtensionPolicyRow);
            if (pkgStatusWidget_) {
                pkgStatusWidget_->AddPkgAfter(policy, QString::fromStdString((*after)->GuiName()));
                pkgStatusWidget_->SetStatus(policy, Row::Waiting);
            }
            pkgNames_.insert(policy);
        }
    }
    // Taken last before the start, so that the log opens at this run and not at the check before
    // it.
    MarkLogStart();
    coreConnector_->ConfigPkgs();
}

void CheckPCScreen::onStartCheckingButtonClicked() {
    ui->rightFrame->show();
    CheckPC();
}

// The old rows go first: the kit may get other packages from a newly loaded document, and results
// of the last check must not stand beside new ones.
void CheckPCScreen::onStartRecheckingButtonClicked() {
    DeleteCheckWidgets();
    CheckPC();
}

QMessageBox* CheckPCScreen::BusyMessage() const {
    return busyMessage_.data();
}

// Returns whether the configuration may start. A lock already held is used again, and a free one
// is taken and kept in runLock_. One that is busy shows a message and refuses; one that cannot be
// used for another reason is logged, and the run goes on without it.
bool CheckPCScreen::LockForConfiguration() {
    if (runLock_ && runLock_->Held())
        return true;
    auto lock = std::make_shared<Fleet::RunLock>();
    std::string why;
    // The attempt is made on a local object and moved to the member on success alone, so a failed
    // one leaves nothing in runLock_ to release later.
    if (lock->TryAcquire(Fleet::RunLock::Path(), &why)) {
        runLock_ = std::move(lock);
        return true;
    }
    if (!lock->Busy()) {
        // Nobody else is at work; a lock file that cannot be used must not
        // keep the user from configuring.
        Core::Logger::Log("Configuring: without the run lock: " + why, Core::Logger::WarnLevel, true);
        return true;
    }
    Core::Logger::Log("Configuring: not started: " + why, Core::Logger::WarnLevel, true);
    // Two package managers at once break each other: the user waits and
    // tries again, told who is at work.
    const QString holder =
        lock->HolderPid() > 0
            ? QString::fromUtf8("Компьютер уже настраивает другая программа (процесс %1). ")
                  .arg(lock->HolderPid())
            : QString::fromUtf8("Компьютер уже настраивает другая программа. ");
    // A repeated press replaces the message, so that two do not lie one over the other.
    if (busyMessage_)
        busyMessage_->close();
    busyMessage_ = new QMessageBox(
        QMessageBox::Information, Core::ToQString("Кавриль"),
        holder + QString::fromUtf8("Дождитесь её завершения и нажмите «Перейти к настройке» ещё раз."),
        QMessageBox::Ok, this);
    // The box deletes itself when closed, so the pointer that BusyMessage gives out must not be
    // kept. open() returns at once, unlike exec(), and the refusal goes back to the caller while
    // the box is still on the screen.
    busyMessage_->setAttribute(Qt::WA_DeleteOnClose);
    busyMessage_->open();
    announcer_->Announce(busyMessage_->text());
    return false;
}

// Gives the lock up once the connector's tasks are through. Moving it into the task empties
// runLock_, so a second call, say after the last report and again on a kit change, does nothing.
// Without a connector there are no tasks to wait for.
void CheckPCScreen::ReleaseAfterQueuedTasks() {
    if (!runLock_)
        return;
    if (!coreConnector_) {
        runLock_.reset();
        return;
    }
    // The worker may still be finishing a step: the lock goes with the
    // last task, not with the last report.
    coreConnector_->AfterQueuedTasks([lock = std::move(runLock_)]() mutable { lock.reset(); });
}

void CheckPCScreen::onStartConfigureButtonClicked() {
    // Asked before anything on the screen changes: after a refusal the start button is still there
    // for another try.
    if (!LockForConfiguration())
        return;
    ShowInfo(Core::ToQString(kConfiguring));
    emit NextStepProgressBar();
    ConfigurePC();
}

// Asks for a pause, not an end: the operation under way is finished first, as the warning says.
// The new button is shown and given the focus before the old one is hidden.
void CheckPCScreen::onStopConfigureButtonClicked() {
    const bool moveFocus = FocusIsIdle({ui->stopConfigureButton});
    ui->continueConfigureButton->show();
    if (moveFocus)
        MoveFocus(ui->continueConfigureButton);
    ui->stopConfigureButton->hide();
    // While this is set, onPkgStatusUpdated keeps the warning on the screen although results still
    // come in.
    isPaused_ = true;
    ShowWarning(Core::ToQString(kStopping));
    coreConnector_->PauseConfigure(true);
}

// The mirror image of the stop button. The warning is not hidden here: with isPaused_ off, the
// next status that ends an operation, such as Ok, takes it away.
void CheckPCScreen::onContinueConfigureButtonClicked() {
    const bool moveFocus = FocusIsIdle({ui->continueConfigureButton});
    ui->stopConfigureButton->show();
    if (moveFocus)
        MoveFocus(ui->stopConfigureButton);
    ui->continueConfigureButton->hide();
    isPaused_ = false;
    coreConnector_->PauseConfigure(false);
}

void CheckPCScreen::onChangeKitButtonClicked() {
    // A change during a run takes two calls. The first drops the waiting tasks, sets the flag and
    // shows the warning; the second, made by onPkgStatusUpdated when the current operation has
    // ended, passes this test and resets the screen. With no run going on, the first call goes
    // straight through.
    if (isConfiguring_ && !isKitChangeRequested_) {
        ShowWarning(Core::ToQString(kKitChange));
        coreConnector_->ClearTasks();
        isKitChangeRequested_ = true;
        return;
    }
    // From here on the run counts as over, so a later change or repair report is not taken for
    // part of it.
    isKitChangeRequested_ = false;
    isConfiguring_ = false;
    isPaused_ = false;
    emit FirstStepProgressBar();
    // The header follows the screen back to the first step.
    ui->headerTitleLabel->setText(firstStepTitle_);
    ui->headerDescriptionLabel->show();
    ui->installKitSelectionFrame->show();
    ui->browserSelectionFrame->show();
    ui->startCheckingButton->show();
    ui->pkgStatusFrame->hide();
    infoPopup_->hide();
    ui->messagePopupFrame->hide();
    ui->rightFrame->hide();
    ui->startConfigureButton->hide();
    ui->finishConfigureButton->hide();
    ui->restartCheckingButton->hide();
    ui->stopConfigureButton->hide();
    ui->continueConfigureButton->hide();
    // Before the new Tab chain is made, since UpdateTabOrder would otherwise include the list and
    // the card that are about to go.
    DeleteCheckWidgets();
    UpdateTabOrder();
    // The button that was pressed has just been deleted with the card, so the focus goes to the
    // kit that is still selected.
    if (InstallKitWidget* cell = kitSelectionWidget_->GetSelectedCell())
        MoveFocus(cell->HeaderButton());
    // Undoes a pause the user may have asked for, so that it does not outlast the run it was meant
    // for.
    if (coreConnector_)
        coreConnector_->PauseConfigure(false);
    ReleaseAfterQueuedTasks();
}

// Second stage of a check. A null configuration means that the download failed, and the check ends
// here with the restart button; otherwise the kit's rows are added and the package check starts.
void CheckPCScreen::onCfgDownloaded() {
    if (!coreConnector_ || !pkgStatusWidget_)
        return;
    const std::shared_ptr<Core::Configuration> cfg = coreConnector_->GetCfg();
    const QString internet = Core::ToQString(kInternetRow_);
    if (!cfg) {
        // Read before the buttons change, so that it tells where the user was and not where Qt has
        // put the focus since.
        const bool moveFocus = FocusIsIdle({});
        pkgStatusWidget_->SetStatus(internet, Row::NotFound);
        ShowWarning(Core::ToQString(kNoConnection));
        // The fixed text stays; what really failed and what to do go below it.
        failureDetails_->setText(CfgFailureDetails(coreConnector_->CfgFailure()));
        failureDetails_->show();
        showLogButton_->show();
        ui->restartCheckingButton->show();
        if (moveFocus)
            MoveFocus(ui->restartCheckingButton);
        return;
    }
    // Clears what an earlier failed attempt has left in the message block, which outlives the
    // rows.
    emit HideWarningPopup();
    failureDetails_->hide();
    showLogButton_->hide();
    pkgStatusWidget_->SetStatus(internet, Row::Found);
    const Kit kit = kitSelectionWidget_->GetInstallKit();
    // The rows and the kit have to be in place before CheckPkgs: its reports name a package, and
    // onPkgStatusUpdated sets the row of that name.
    AddPkgGuiName(cfg->GetPackages(kit));
    coreConnector_->SetPkgsType(kit);
    MarkLogStart();
    coreConnector_->CheckPkgs();
}

// Translates a status of the core into one of the row list. Results that close an operation also
// clear the warning, unless the run is paused; a status not named here changes nothing.
void CheckPCScreen::onPkgStatusUpdated(QString name, QDependent::MetaTypes::CoreStatus status,
                                       int percentages) {
    using S = Core::Status;
    const auto set = [&](Row row, int percent = 0) {
        if (pkgStatusWidget_)
            pkgStatusWidget_->SetStatus(name, row, percent);
    };
    // While paused the warning says so until the user resumes.
    const auto hideWarning = [this] {
        if (!isPaused_)
            emit HideWarningPopup();
    };
    switch (status) {
    case S::Ok: set(Row::Installed); hideWarning(); break;
    case S::DownloadFailed: set(Row::DownloadFailed); break;
    case S::InstallFailed: set(Row::InstallFailed); hideWarning(); break;
    case S::InstallTimedOut: set(Row::InstallTimedOut); hideWarning(); break;
    case S::Installing: set(Row::Installing); break;
    case S::ConfigureFailed: set(Row::ConfigureFailed); hideWarning(); break;
    case S::Downloading:
        // At 100 the download is complete and the row already says it is installing; at 40 it
        // shows the download with 40 percent.
        if (percentages >= 100)
            set(Row::Installing);
        else
            set(Row::Downloading, percentages);
        break;
    case S::NotFound: set(Row::NotFound); break;
    case S::Found: set(Row::Found); break;
    default: return;
    }
    // Downloading and Installing mean that the operation is still going on. Any other status
    // handled above ends it, and the waiting kit change is carried out now. It deletes the rows,
    // so nothing may use them after this call.
    if (isKitChangeRequested_ && status != S::Downloading && status != S::Installing)
        onChangeKitButtonClicked();
}

void CheckPCScreen::onPkgsChecked(bool success) {
    // A run's last report can arrive after a kit change has already taken
    // the screen back to the selection; it belongs to no check any more.
    if (!pkgStatusWidget_)
        return;
    if (success) {
        // Nothing is missing, so the configuration is skipped. ShowFinal sends one progress step
        // and the next line another, in place of the one that onStartConfigureButtonClicked would
        // have sent.
        ShowFinal(true);
        emit NextStepProgressBar();
        return;
    }
    // «Не нашли» is the row's fixed text; a package that is there but too
    // old says so under it.
    const std::shared_ptr<Engine::KitEngine> run =
        coreConnector_ ? coreConnector_->LastRun() : nullptr;
    if (run)
        for (const Engine::PackageOutcome& e : run->Packages())
            if (e.action == Engine::Action::Upgrade) {
                const QString name = QString::fromStdString(e.package->GuiName());
                const QString note =
                    QString::fromStdString(e.ru) + QStringLiteral(": будет обновлён при настройке");
                // Given twice, as the row's note and as its detail: the row status itself has no
                // word for a package that is there but will be upgraded.
                pkgStatusWidget_->SetNote(name, note);
                pkgStatusWidget_->SetDetail(name, note);
            }
    // Read before the start button appears, so that a user who is on another control of the screen
    // is not pulled away from it.
    const bool moveFocus = FocusIsIdle({});
    ui->startConfigureButton->show();
    ui->startConfigureButton->setAccessibleDescription(OneLine(Core::ToQString(kReadyToConfigure)));
    if (moveFocus)
        MoveFocus(ui->startConfigureButton);
    ShowInfo(Core::ToQString(kReadyToConfigure));
    // What the rows do not show: the kit's certificates and sites.
    const QString missing = run ? MissingBeyondPackages(*run) : QString();
    failureDetails_->setText(missing);
    // Hidden when nothing is missing, which also removes text left by an earlier result.
    failureDetails_->setVisible(!missing.isEmpty());
    showLogButton_->hide();
    // The longer description replaces the one set above, so that someone who hears just the button
    // learns what is missing too.
    if (!missing.isEmpty())
        ui->startConfigureButton->setAccessibleDescription(
            OneLine(Core::ToQString(kReadyToConfigure) + "\n" + missing));
}

// Counts what the check would still add besides packages. Of five root certificates with two
// marked Add the text says "корневых сертификатов — 2 из 5"; groups with nothing missing are left
// out, and with none at all the result is empty.
QString CheckPCScreen::MissingBeyondPackages(const Engine::KitEngine& run) {
    QStringList missing;
    const auto store = [&missing](const std::vector<Engine::CertificateOutcome>& outcomes,
                                  const QString& what) {
        const auto absent = std::count_if(outcomes.begin(), outcomes.end(),
                                          [](const Engine::CertificateOutcome& e) {
                                              return e.action == Engine::Action::Add;
                                          });
        if (absent > 0)
            missing << QStringLiteral("%1 — %2 из %3").arg(what).arg(absent).arg(outcomes.size());
    };
    store(run.Certificates(), QStringLiteral("корневых сертификатов"));
    store(run.Intermediates(), QStringLiteral("промежуточных сертификатов"));
    const Engine::SitesOutcome& sites = run.TrustedSites();
    if (sites.action == Engine::Action::Configure && !sites.wanted.empty()) {
        const auto absent = std::count_if(sites.wanted.begin(), sites.wanted.end(),
                                          [&sites](const std::string& site) {
                                              // Without a list of the present sites each wanted
                                              // one counts as absent. With three wanted and one of
                                              // them present the text says "2 из 3".
                                              return !sites.before || !sites.before->count(site);
                                          });
        if (absent > 0)
            missing << QStringLiteral("доверенных сайтов в плагине для подписи — %1 из %2")
                           .arg(absent)
                           .arg(sites.wanted.size());
    }
    return missing.isEmpty() ? QString()
                             : QStringLiteral("Не хватает: ") + missing.join(QStringLiteral(", ")) +
                                   QStringLiteral(".");
}

// The argument is not used: packages alone do not decide the result, which FinishConfiguration
// takes from the engine's verdict.
void CheckPCScreen::onPkgsConfigured(bool) {
    if (!pkgStatusWidget_)
        return;
    packagesReported_ = true;
    FinishConfiguration();
}

// The configuration ends with the engine's last step, the root
// certificates; whether the kit is configured is the engine's verdict.
void CheckPCScreen::FinishConfiguration() {
    // The two reports may come in either order; whichever is second gets past this test.
    if (!packagesReported_ || !certificatesReported_)
        return;
    // Cleared at once, so that a repeated report cannot bring up the final message a second time.
    packagesReported_ = certificatesReported_ = false;
    const std::shared_ptr<Engine::KitEngine> run =
        coreConnector_ ? coreConnector_->LastRun() : nullptr;
    // A run that is missing or not done counts as failed, even if no step has reported an error.
    ShowFinal(run && run->Done() && !run->GetVerdict().failed);
}

// The end of both ways through the screen: a check that found everything, or a finished
// configuration. It sets the message, leaves the finish button as the last one in the bottom row
// and, on success, starts the readiness checks.
void CheckPCScreen::ShowFinal(bool success) {
    // The three buttons named here are hidden below. If one of them has the focus, it passes to
    // the finish button; a user who is on any other control stays there.
    const bool moveFocus = FocusIsIdle({ui->continueConfigureButton, ui->restartCheckingButton,
                                        ui->stopConfigureButton});
    if (success) {
        switch (kitSelectionWidget_->GetInstallKit()) {
        case Kit::CryptoPro:
        case Kit::CryptoProRutoken:
        case Kit::CryptoProJacarta: infoPopup_->setText(Core::ToQString(kConfiguredCryptoPro)); break;
        case Kit::JacartaFull:
        case Kit::JacartaWeb: infoPopup_->setText(Core::ToQString(kConfiguredJacarta)); break;
        case Kit::RutokenFull:
        case Kit::RutokenPlugin: infoPopup_->setText(Core::ToQString(kConfiguredRutoken)); break;
        }
    } else {
        infoPopup_->setText(Core::ToQString(kConfigureFailed));
    }
    infoPopup_->show();
    // Has to be set before the button's description is built, which reads the text back from this
    // label.
    failureDetails_->setText(success ? QString() : FailureDetails());
    // An optional package may fail in a run that succeeds: its row says why too.
    ShowRowReasons();
    failureDetails_->setVisible(!success);
    showLogButton_->setVisible(!success);
    ui->finishConfigureButton->show();
    // The final message goes with the one button left, and is said at once.
    ui->finishConfigureButton->setAccessibleDescription(
        OneLine(infoPopup_->text() + (success ? QString() : "\n" + failureDetails_->text())));
    // After the finish button is shown and before the others are hidden, for the reasons given at
    // MoveFocus.
    if (moveFocus)
        MoveFocus(ui->finishConfigureButton);
    ui->continueConfigureButton->hide();
    ui->restartCheckingButton->hide();
    ui->stopConfigureButton->hide();
    announcer_->Announce(infoPopup_->text());
    if (coreConnector_)
        coreConnector_->PauseConfigure(false);
    isConfiguring_ = false;
    isPaused_ = false;
    if (success)
        emit NextStepProgressBar();
    else
        emit FailedStepProgressBar();
    // Queued behind the root certificates, so it sees them installed.
    if (success && coreConnector_ && !readinessWidget_) {
        // Made once per check: DeleteCheckWidgets sets the pointer back to null, and until then a
        // further success keeps the block that is there.
        readinessWidget_ = new ReadinessWidget(ui->bodyWidgetFrame);
        // Above the closing stretch, which gives it the room left.
        const int stretch = ui->bodyWidgetFrameLayout->count() - 1;
        // The closing stretch is the last item. With six items it has index 5: the block goes in
        // at 5 and takes the stretch factor 1, the old stretch moves to 6 and gets 0.
        ui->bodyWidgetFrameLayout->insertWidget(stretch, readinessWidget_, 1);
        ui->bodyWidgetFrameLayout->setStretch(stretch + 1, 0);
        connect(readinessWidget_, &ReadinessWidget::Announce, announcer_, &Announcer::Announce);
        connect(readinessWidget_, &ReadinessWidget::OrderChanged, this,
                &CheckPCScreen::UpdateTabOrder);
        // The fixed «настроен» stays; when the checks after it find trouble,
        // a line under it says so, so that the two never read as a contradiction.
        connect(readinessWidget_, &ReadinessWidget::Concluded, this, [this](bool attention) {
            // Without trouble the line is empty and hidden, and the button's description goes back
            // to the final message alone.
            const QString line = attention ? Core::ToQString(kConfiguredButAttention) : QString();
            failureDetails_->setText(line);
            failureDetails_->setVisible(attention);
            ui->finishConfigureButton->setAccessibleDescription(
                OneLine(infoPopup_->text() + (attention ? "\n" + line : QString())));
        });
        // Started after the connections above, so that no signal of the block can be missed.
        readinessWidget_->Start(kitSelectionWidget_->GetInstallKit(), coreConnector_->GetCfg());
        UpdateTabOrder();
    }
}

// Reports the repair of a run that was broken off earlier. Its row is not planned in ConfigurePC,
// as most of the time there is nothing to repair; it is added by the first report, and a further
// one just changes its status.
void CheckPCScreen::OnInterruptedRunRepaired(bool repaired) {
    if (!pkgStatusWidget_ || !isConfiguring_)
        return;
    const QString row = Core::ToQString(kRepairRow_);
    if (!pkgNames_.count(row)) {
        pkgStatusWidget_->AddPkg(row);
        pkgNames_.insert(row);
    }
    pkgStatusWidget_->SetStatus(row, repaired ? Row::Installed : Row::InstallFailed);
}

namespace {

// Every certificate of the store already there: found, not installed.
Row CertificatesRow(bool ok, const std::vector<Engine::CertificateOutcome>& outcomes) {
    // all_of is true for an empty list, hence the separate test: a good result without outcomes
    // shows as installed, not as found. Two certificates with action None give found; one None and
    // one Add give installed; a failure wins over both.
    const bool allPresent = ok && !outcomes.empty() &&
                            std::all_of(outcomes.begin(), outcomes.end(),
                                        [](const Engine::CertificateOutcome& e) {
                                            return e.action == Engine::Action::None;
                                        });
    return !ok ? Row::InstallFailed : allPresent ? Row::Found : Row::Installed;
}

}  // namespace

void CheckPCScreen::OnIntermediateCertsInstalled(bool ok) {
    const QString row = Core::ToQString(kIntermediateCertsRow_);
    // ConfigurePC adds this row just when the document names intermediates for the kit, so the
    // report may come without a row to show it in.
    if (!pkgStatusWidget_ || !pkgNames_.count(row))
        return;
    const std::shared_ptr<Engine::KitEngine> run = coreConnector_->LastRun();
    pkgStatusWidget_->SetStatus(
        row, CertificatesRow(ok, run ? run->Intermediates()
                                     : std::vector<Engine::CertificateOutcome>{}));
}

void CheckPCScreen::OnRootCertsInstalled(bool ok) {
    // The configuration's last step.
    ReleaseAfterQueuedTasks();
    // Tested after the lock has been dealt with: even if the user has already gone back to the
    // selection, the lock must not stay held.
    if (!pkgStatusWidget_)
        return;
    // What the policy row's icon leaves out: the browsers written for, and
    // what the administrator does for those the program cannot reach.
    if (const std::shared_ptr<Engine::KitEngine> run = coreConnector_->LastRun())
        if (run->ExtensionPolicy().wanted)
            pkgStatusWidget_->SetNote(Core::ToQString(Engine::kExtensionPolicyRow),
                                      QString::fromStdString(run->ExtensionPolicy().ru));
    // The row gets its status before FinishConfiguration runs, so that the list is complete when
    // the final message appears.
    if (pkgNames_.count(Core::ToQString(kRootCertsRow_))) {
        const std::shared_ptr<Engine::KitEngine> run = coreConnector_->LastRun();
        pkgStatusWidget_->SetStatus(
            Core::ToQString(kRootCertsRow_),
            CertificatesRow(ok, run ? run->Certificates()
                                    : std::vector<Engine::CertificateOutcome>{}));
    }
    // Set even when the kit has no row for root certificates: FinishConfiguration waits for this
    // flag with every kit, and the run would otherwise not come to an end on the screen.
    certificatesReported_ = true;
    FinishConfiguration();
}

}  // namespace Kavrel::Branch
