/*
 * Builds a fixed-width card with four rows: header, kit, browser and a button for changing the
 * choice. The constructor makes empty rows, and the setters then append the caller's labels to
 * them from left to right. Call SetInstallKit before SetBrowser, because SetBrowser decides
 * whether the kit row is shown. The button changes nothing here: its click is passed on as
 * ChangeKitButtonClicked.
 */
#include "branch/mini_install_kit_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "branch/accessibility.h"
#include "branch/styles.h"

namespace Kavrel::Branch {
namespace {

const char* const kLineTitleStyle = "font-family: Ubuntu;font-size: 12px;font-weight: 400;";

// Returns the row and hands its layout back through the reference, so a layout member is null
// until its row has been made. The frame owns the layout.
QFrame* NewRow(QWidget* parent, QHBoxLayout*& layout) {
    auto* row = new QFrame(parent);
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    return row;
}

}  // namespace

MiniInstallKitWidget::MiniInstallKitWidget(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), mainFrame_(new QFrame(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(9);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignRight);

    // The style sheet below selects this object name. A plain QFrame selector would also draw the
    // border round the rows and the labels, since QLabel derives from QFrame.
    mainFrame_->setObjectName(QStringLiteral("mainFrame_"));
    mainFrame_->setStyleSheet(QStringLiteral(
        "QFrame#mainFrame_ {background-color: #FFFFFF;border: 1px solid;"
        "border-color: #DDE2E8;border-radius: 2px;}"));
    mainFrame_->setFixedWidth(218);
    mainFrame_->setAccessibleName(QStringLiteral("Выбранные криптопровайдер и браузер"));
    Styles::SetShadow(mainFrame_);
    cardLayout_ = new QVBoxLayout(mainFrame_);
    cardLayout_->setContentsMargins(20, 10, 10, 10);
    cardLayout_->setSpacing(9);
    cardLayout_->setSizeConstraint(QLayout::SetMaximumSize);
    cardLayout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout_->addWidget(mainFrame_);

    headerRow_ = NewRow(mainFrame_, headerRowLayout_);
    headerRowLayout_->setAlignment(Qt::AlignLeft);
    kitRow_ = NewRow(mainFrame_, kitRowLayout_);
    kitRowLayout_->setSpacing(6);
    browserRow_ = NewRow(mainFrame_, browserRowLayout_);
    browserRowLayout_->setSpacing(6);
    browserRowLayout_->setAlignment(Qt::AlignLeft);
    buttonRow_ = NewRow(mainFrame_, buttonRowLayout_);
    // 188 is the card's width of 218 less its left margin of 20 and right margin of 10.
    buttonRow_->setFixedWidth(188);
    buttonRowLayout_->setContentsMargins(0, 0, 5, 0);
    buttonRowLayout_->setSpacing(0);
    buttonRowLayout_->setAlignment(Qt::AlignRight);

    cardLayout_->addWidget(headerRow_);
    cardLayout_->addWidget(kitRow_);
    cardLayout_->addWidget(browserRow_);
    cardLayout_->addWidget(buttonRow_, 0, Qt::AlignRight);

    changeButton_ = new QPushButton(QStringLiteral("Изменить"), buttonRow_);
    changeButton_->setFixedSize(80, 30);
    Styles::SetStyle(changeButton_, Styles::ButtonStyle::Secondary);
    changeButton_->setAccessibleName(QStringLiteral("Изменить"));
    changeButton_->setAccessibleDescription(
        QStringLiteral("Вернуться к выбору криптопровайдера и браузера"));
    Keyboard::ActivateOnEnter(changeButton_);
    buttonRowLayout_->addWidget(changeButton_);
    connect(changeButton_, &QPushButton::clicked, this,
            &MiniInstallKitWidget::ChangeKitButtonClicked);
}

// A label is appended, not swapped: a second call leaves the earlier one in place. Adding it to
// the layout also makes the row its parent, which then deletes it. The other setters work the same
// way.
void MiniInstallKitWidget::SetHeader(QLabel* title) {
    if (title)
        headerRowLayout_->addWidget(title);
}

void MiniInstallKitWidget::SetInstallKit(QLabel* icon, QLabel* title) {
    if (icon)
        kitRowLayout_->addWidget(icon);
    if (title) {
        title->setStyleSheet(QString::fromLatin1(kLineTitleStyle));
        kitRowLayout_->addWidget(title);
    }
}

void MiniInstallKitWidget::SetBrowser(QLabel* icon, QLabel* title) {
    if (icon)
        browserRowLayout_->addWidget(icon);
    if (title) {
        title->setStyleSheet(QString::fromLatin1(kLineTitleStyle));
        browserRowLayout_->addWidget(title);
    }
    // With no kit labels the row is hidden, so that it leaves no empty line or spacing in the
    // card. Labels added to the kit row later do not bring it back until this runs again.
    kitRow_->setVisible(kitRowLayout_->count() != 0);
}

// isHidden reads the row's own flag, which SetBrowser sets; isVisible would also be false whenever
// a parent is not on screen.
bool MiniInstallKitWidget::IsKitRowShown() const {
    return !kitRow_->isHidden();
}

}  // namespace Kavrel::Branch
