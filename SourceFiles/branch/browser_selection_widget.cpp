/*
 * Shows the installed browsers as a row of buttons and keeps the program's chosen browser in step
 * with it. The constructor fills the row once, in the order the search returns, and marks the
 * browser already chosen if it has a button; a click replaces the global choice. selectedButton_,
 * an index into buttons_, drives the style, the checked state and the labels made for the summary
 * card, so buttons_ must not be reordered or shortened once filled.
 */
#include "branch/browser_selection_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "branch/accessibility.h"
#include "branch/styles.h"
#include "core/global_holder.h"

namespace Kavrel::Branch {
namespace {

using Type = Core::WebBrowser::Type;

const char* const kButtonStyle =
    "QPushButton {border-left: none;border-right: 1px solid #DDE2E8;border-bottom: none;"
    "border-top: none;background: #FAFBFC;}"
    "QLabel {font-family: 'Dravo Group UI';font-style: normal;font-weight: 400;"
    "font-size: 14px;color: #22242B;}";
// setStyleSheet replaces the whole sheet, so both button styles must spell out the full look.
const char* const kSelectedButtonStyle =
    "QPushButton {border: 2px solid #0A7CFF;border-radius: 3px;background: #FAFBFC;}"
    "QLabel {font-family: 'Dravo Group UI';font-style: normal;font-weight: 400;"
    "font-size: 14px;color: #0062FF;}";
const char* const kTitleStyle = "font-family: Ubuntu;font-size: 12px;font-weight: 400;color: #072D57";

QPixmap IconPixmap(const QString& resource) {
    return Styles::Pixmap(resource, QSize(24, 24));
}

}  // namespace

// A type missing here gets no button. GetBrowserIcon and GetBrowserTitle look types up with at(),
// which throws for an unknown one; they rely on buttons_ holding just types of this table.
const std::map<Type, std::pair<QString, QString>> BrowserSelectionWidget::browserIconTitle_ = {
    {Type::Yandex, {QStringLiteral(":/branch/icons/yandex.png"), QStringLiteral("Яндекс Браузер")}},
    {Type::GoogleChrome, {QStringLiteral(":/branch/icons/chrome.png"), QStringLiteral("Google Chrome")}},
    {Type::MozillaFirefox,
     {QStringLiteral(":/branch/icons/firefox.png"), QStringLiteral("Mozilla Firefox")}},
    {Type::Opera, {QStringLiteral(":/branch/icons/opera.png"), QStringLiteral("Opera")}},
    {Type::MicrosoftEdge,
     {QStringLiteral(":/branch/icons/microsoft-edge.png"), QStringLiteral("Microsoft Edge")}},
    {Type::Chromium,
     {QStringLiteral(":/branch/icons/chromium-browser.png"), QStringLiteral("Chromium")}},
    {Type::Vivaldi, {QStringLiteral(":/branch/icons/vivaldi.png"), QStringLiteral("Vivaldi")}},
};

BrowserSelectionWidget::BrowserSelectionWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignTop);
    Styles::SetShadow(this);

    buttonsPanel_ = new QFrame(this);
    buttonsPanel_->setFixedSize(516, 72);
    buttonsPanel_->setAccessibleName(QStringLiteral("Браузер"));
    buttonsPanel_->setStyleSheet(QStringLiteral(
        ".QFrame {background-color: #FAFBFC;border-radius: 3px;border-style: solid;"
        "border-width: 1px;border-color: #DDE2E8;}"));
    buttonsLayout_ = new QHBoxLayout(buttonsPanel_);
    buttonsLayout_->setContentsMargins(0, 0, 0, 0);
    buttonsLayout_->setSpacing(0);
    buttonsLayout_->setAlignment(Qt::AlignLeft);
    layout_->addWidget(buttonsPanel_);

    DrawBrowsers();
}

// The button has no parent until DrawBrowsers adds it to the row's layout; a caller that does not
// place it has to delete it. The two labels are its children and go with it.
QPushButton* BrowserSelectionWidget::CreateBrowserPushButton(Type type) {
    const auto entry = browserIconTitle_.find(type);
    if (entry == browserIconTitle_.end())
        return nullptr;
    auto* button = new QPushButton;
    // 70 px within the 72 px panel leaves the panel's 1 px border free above and below.
    button->setFixedSize(103, 70);
    button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    button->setCheckable(true);
    button->setAccessibleName(entry->second.second);
    button->setAccessibleDescription(
        QStringLiteral("Браузер для работы с электронной подписью"));
    Keyboard::ActivateOnEnter(button);
    Keyboard::MoveWithArrows(button);
    auto* layout = new QVBoxLayout(button);
    layout->setContentsMargins(1, 12, 1, 1);
    layout->setSpacing(12);

    auto* icon = new QLabel(button);
    icon->setFixedSize(24, 24);
    icon->setPixmap(IconPixmap(entry->second.first));
    icon->setStyleSheet(QString());
    layout->addWidget(icon, 0, Qt::AlignHCenter | Qt::AlignTop);

    auto* title = new QLabel(entry->second.second, button);
    title->setStyleSheet(QString::fromLatin1(kTitleStyle));
    layout->addWidget(title, 0, Qt::AlignHCenter | Qt::AlignTop);
    return button;
}

void BrowserSelectionWidget::DrawBrowsers() {
    const std::unique_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create();
    if (!browser)
        return;
    const std::vector<Type> installed = browser->Installed();
    // Reserved up front: the click handlers keep positions into buttons_.
    buttons_.reserve(installed.size());
    for (Type type : installed) {
        // A skipped type takes no position: Chrome, an unknown type and Opera give Chrome 0 and
        // Opera 1. The indexes below count buttons_, not installed.
        if (QPushButton* button = CreateBrowserPushButton(type))
            buttons_.push_back({type, button});
    }

    // Just read here: filling the row does not choose a browser, and a chosen one without a button
    // leaves the row unselected.
    const std::shared_ptr<Core::WebBrowser>& chosen = Core::GlobalHolder::ChosenWebBrowser();
    if (chosen) {
        for (size_t i = 0; i < buttons_.size(); ++i) {
            if (buttons_[i].type == chosen->GetType()) {
                selectedButton_ = i;
                break;
            }
        }
    }
    if (selectedButton_)
        buttons_[*selectedButton_].button->setStyleSheet(QString::fromLatin1(kSelectedButtonStyle));
    UpdateChecked();

    for (size_t i = 0; i < buttons_.size(); ++i) {
        buttonsLayout_->addWidget(buttons_[i].button, 0, Qt::AlignLeft);
        // The index is captured by value, and the connection ends with this widget.
        connect(buttons_[i].button, &QPushButton::clicked, this, [this, i] { onBrowserClicked(i); });
    }
}

void BrowserSelectionWidget::onBrowserClicked(size_t index) {
    std::unique_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create();
    // A checkable button has already toggled itself by the time clicked arrives, so a failed Init
    // must set the checked states back. The earlier choice stays in force.
    if (!browser || !browser->Init(buttons_[index].type)) {
        UpdateChecked();
        return;
    }
    Core::GlobalHolder::ChosenWebBrowser() = std::shared_ptr<Core::WebBrowser>(std::move(browser));
    // The old button comes first: a click on the selected one makes it plain and then selected
    // again.
    if (selectedButton_)
        buttons_[*selectedButton_].button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    buttons_[index].button->setStyleSheet(QString::fromLatin1(kSelectedButtonStyle));
    selectedButton_ = index;
    UpdateChecked();
}

// At most one button ends up checked; with nothing selected, none does.
void BrowserSelectionWidget::UpdateChecked() {
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i].button->setChecked(selectedButton_ && *selectedButton_ == i);
}

QList<QWidget*> BrowserSelectionWidget::KeyboardOrder() const {
    QList<QWidget*> order;
    for (const BrowserButton& entry : buttons_)
        order << entry.button;
    return order;
}

QLabel* BrowserSelectionWidget::GetBrowserIcon() {
    auto* icon = new QLabel;
    icon->setFixedSize(24, 24);
    if (selectedButton_)
        icon->setPixmap(IconPixmap(browserIconTitle_.at(buttons_[*selectedButton_].type).first));
    else
        icon->hide();  // the title alone tells there is no browser
    return icon;
}

QLabel* BrowserSelectionWidget::GetBrowserTitle() {
    if (selectedButton_)
        return new QLabel(browserIconTitle_.at(buttons_[*selectedButton_].type).second);
    // An empty row means that no browser of the table was found; with buttons but no selection,
    // one is still to be chosen.
    return new QLabel(buttons_.empty() ? QStringLiteral("Браузер не найден")
                                       : QStringLiteral("Браузер не выбран"));
}

std::vector<Type> BrowserSelectionWidget::ButtonTypes() const {
    std::vector<Type> types;
    for (const BrowserButton& entry : buttons_)
        types.push_back(entry.type);
    return types;
}

std::optional<Type> BrowserSelectionWidget::SelectedType() const {
    if (!selectedButton_)
        return std::nullopt;
    return buttons_[*selectedButton_].type;
}

}  // namespace Kavrel::Branch
