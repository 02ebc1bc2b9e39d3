/*
 * Builds one expandable cell of a choice list and keeps its state: whether it is open, whether it
 * is the chosen cell, and which of its sub-cells is picked. Sub-cells are added first; after that
 * a click on the header or its arrow opens or collapses the cell and emits selectCellClick, on
 * which the owner clears the other cells. A click on a sub-cell changes the pick without a signal,
 * and the owner reads it later through the getters. Each change of state ends in
 * UpdateAccessibleState, which brings the checked flags and screen reader texts in line with the
 * fields.
 */
#include "branch/install_kit_widget.h"

#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "branch/accessibility.h"
#include "branch/styles.h"

namespace Kavrel::Branch {
namespace {

// The bottom corners are square because the options frame, which has no top border and rounds its
// own bottom corners, continues the header's outline when open.
const char* const kHeaderStyle =
    "QPushButton {background: #FFFFFF;border-style: solid;border-width: 1px;"
    "border-top-right-radius: 3px;border-top-left-radius: 3px;"
    "border-bottom-right-radius: 0px;border-bottom-left-radius: 0px;border-color: #DDE2E8;}";
// Differs from kHeaderStyle in the border colour alone, so selecting a cell does not shift the
// header's contents.
const char* const kSelectedHeaderStyle =
    "QPushButton {background: #FFFFFF;border-style: solid;border-width: 1px;"
    "border-top-right-radius: 3px;border-top-left-radius: 3px;"
    "border-bottom-right-radius: 0px;border-bottom-left-radius: 0px;border-color: #0A7CFF;}";
const char* const kHeaderTitleStyle =
    "font-family: Ubuntu;font-size: 14px;font-weight: 500;color: #072D57;";
const char* const kExpandButtonStyle = "QPushButton {border-width: 0px;background: #FFFFFF;}";
const char* const kOptionsFrameStyle =
    "QFrame#optionsFrame_ {background-color: #FAFBFC;border-style: solid;border-width: 1px;"
    "border-color: #DDE2E8;border-top: none;border-top-left-radius: 0px;"
    "border-top-right-radius: 0px;border-bottom-left-radius: 3px;"
    "border-bottom-right-radius: 3px;}";
const char* const kNewSubCellStyle =
    "QPushButton {background: #FAFBFC;border-style: solid;border-width: 1px;"
    "border-radius: 0px;border-color: #DDE2E8;}";
const char* const kSelectedSubCellStyle =
    "QPushButton {background: #FAFBFC;border-style: solid;border-width: 2px;"
    "border-radius: 3px;border-color: #0A7CFF;}";
// For a sub-cell that has lost the selection: the right border stays as a divider. Such a sub-cell
// does not go back to kNewSubCellStyle.
const char* const kDeselectedSubCellStyle =
    "QPushButton {border-right: 1px solid #DDE2E8;border-left: none;border-top: none;"
    "border-bottom: none;}";
const char* const kBadgeStyle =
    "font-family: Ubuntu;font-size: 12px;font-weight: 400;color: #E64343;"
    "background: #FEEDED;border-radius: 3px;";
const char* const kSubCellTitleStyle = "font-family: Ubuntu;font-size: 12px;font-weight: 500;";
const char* const kExpandDown = ":/branch/icons/expand-down.png";
const char* const kExpandUp = ":/branch/icons/expand-up.png";
const char* const kAbout = ":/branch/icons/about.png";

// Fits ASCII only, such as the style sheets and resource paths above; Cyrillic would come out
// garbled, so visible texts use QStringLiteral.
QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

// setVisible(true) polishes and lays out even a widget that is shown
// already, and before the window is: only a change is passed on.
void SetShown(QWidget* widget, bool shown) {
    // isHidden() reads the widget's own flag. isVisible() would be false for all children until
    // the window is shown, and could not tell whether anything changes.
    if (widget->isHidden() == shown)
        widget->setVisible(shown);
}

}  // namespace

InstallKitWidget::InstallKitWidget(const QString& title, QWidget* parent, bool expanded)
    : QWidget(parent),
      layout_(new QVBoxLayout(this)),
      optionsFrame_(new QFrame(this)),
      optionsLayout_(new QHBoxLayout(optionsFrame_)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    header_.button = new QPushButton(this);
    header_.button->setFixedSize(516, 40);
    header_.button->setCursor(Qt::PointingHandCursor);
    header_.button->setStyleSheet(Latin(kHeaderStyle));
    header_.button->setCheckable(true);
    header_.button->setAccessibleName(title);
    Keyboard::ActivateOnEnter(header_.button);
    header_.layout = new QHBoxLayout(header_.button);
    header_.layout->setContentsMargins(16, 10, 16, 10);
    header_.layout->setSpacing(0);
    header_.title = new QLabel(title, header_.button);
    header_.title->setStyleSheet(Latin(kHeaderTitleStyle));
    header_.layout->addWidget(header_.title);
    header_.layout->addStretch(1);
    header_.expandButton = new QPushButton(header_.button);
    header_.expandButton->setFixedSize(13, 13);
    header_.expandButton->setStyleSheet(Latin(kExpandButtonStyle));
    header_.expandButton->setIconSize(QSize(13, 13));
    // Reads the parameter, because expanded_ is still false at this point.
    header_.expandButton->setIcon(Styles::Icon(Latin(expanded ? kExpandUp : kExpandDown)));
    // The header itself takes the keyboard; the arrow is for the mouse.
    header_.expandButton->setFocusPolicy(Qt::NoFocus);
    header_.layout->addWidget(header_.expandButton);
    layout_->addWidget(header_.button);

    // The style sheet selects the frame by this name. Without it the border would be lost, and a
    // plain QFrame selector would also hit the labels and frames inside.
    optionsFrame_->setObjectName(QStringLiteral("optionsFrame_"));
    optionsFrame_->setFixedSize(516, 90);
    optionsFrame_->setStyleSheet(Latin(kOptionsFrameStyle));
    optionsLayout_->setContentsMargins(0, 0, 0, 0);
    optionsLayout_->setSpacing(0);
    optionsLayout_->setAlignment(Qt::AlignTop);
    layout_->addWidget(optionsFrame_, 0, Qt::AlignTop | Qt::AlignLeft);
    expanded_ = expanded;
    SetShown(optionsFrame_, expanded_);

    // No sub-cells exist yet, so this hides the arrow until AddSubCell adds the first one.
    UpdateExpandButton();
    UpdateAccessibleState();
    hintTimer_.setSingleShot(true);
    hintTimer_.setInterval(700);
    connect(&hintTimer_, &QTimer::timeout, this, &InstallKitWidget::ShowFocusedHint);
    connect(header_.button, &QPushButton::clicked, this, &InstallKitWidget::onExpandButtonClicked);
    connect(header_.expandButton, &QPushButton::clicked, this,
            &InstallKitWidget::onExpandButtonClicked);
}

InstallKitWidget::~InstallKitWidget() = default;

// Appends an option to the right of the earlier ones. Order matters: SetSelection picks the first
// one added when the user has not chosen yet.
void InstallKitWidget::AddSubCell(const QString& title, const QSize& size,
                                  const QString& description, const Core::InstallKitType& type,
                                  const std::optional<QIcon>& icon, bool notRecommended) {
    auto subCell = std::make_unique<SubCell>();
    subCell->type = type;

    subCell->button = new QPushButton(optionsFrame_);
    subCell->button->setFixedSize(size);
    subCell->button->setStyleSheet(Latin(kNewSubCellStyle));
    subCell->button->setCursor(Qt::PointingHandCursor);
    subCell->button->setCheckable(true);
    // The cell's title is put in front because a screen reader reads the button alone, and several
    // cells can share an option title. Example: "Рутокен, Без драйверов, не рекомендуем".
    subCell->button->setAccessibleName(header_.title->text() + QStringLiteral(", ") + title +
                                       (notRecommended ? QStringLiteral(", не рекомендуем")
                                                       : QString()));
    subCell->button->setAccessibleDescription(OneLine(description));
    Keyboard::ActivateOnEnter(subCell->button);
    Keyboard::MoveWithArrows(subCell->button);
    // Sends the button's focus events to eventFilter, which times the hint for keyboard users.
    subCell->button->installEventFilter(this);
    subCell->layout = new QVBoxLayout(subCell->button);
    subCell->layout->setContentsMargins(0, 10, 10, 0);
    subCell->layout->setSpacing(0);

    auto* about = new QLabel(subCell->button);
    about->setPixmap(Styles::Pixmap(Latin(kAbout), QSize(18, 18)));
    about->setToolTip(description);
    about->setAccessibleName(QStringLiteral("Подсказка"));
    about->setAccessibleDescription(OneLine(description));
    subCell->about = about;
    subCell->layout->addWidget(about, 0, Qt::AlignRight);

    subCell->frame = new QFrame(subCell->button);
    subCell->frameLayout = new QVBoxLayout(subCell->frame);
    subCell->frameLayout->setContentsMargins(0, 0, 0, 16);
    subCell->frameLayout->setSpacing(10);
    subCell->layout->addWidget(subCell->frame, 0, Qt::AlignTop);

    if (icon) {
        subCell->icon = new QLabel(subCell->frame);
        subCell->icon->setFixedSize(35, 18);
        subCell->icon->setPixmap(icon->pixmap(QSize(35, 18)));
        subCell->icon->setScaledContents(true);
        subCell->icon->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        subCell->frameLayout->addWidget(subCell->icon, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
    if (notRecommended) {
        subCell->notRecommended = new QLabel(QStringLiteral("Не рекомендуем"), subCell->frame);
        subCell->notRecommended->setFixedSize(105, 20);
        subCell->notRecommended->setAlignment(Qt::AlignCenter);
        subCell->notRecommended->setStyleSheet(Latin(kBadgeStyle));
        subCell->frameLayout->addWidget(subCell->notRecommended, 1,
                                        Qt::AlignHCenter | Qt::AlignBottom);
    }
    subCell->title = new QLabel(title, subCell->frame);
    subCell->title->setStyleSheet(Latin(kSubCellTitleStyle));
    subCell->title->setAlignment(Qt::AlignCenter);
    subCell->frameLayout->addWidget(subCell->title);

    // The lambda below and selectedSubCell_ keep this raw pointer. It stays valid when the vector
    // grows, since only the unique_ptr moves and the SubCell stays where it is.
    SubCell* added = subCell.get();
    optionsLayout_->addWidget(added->button);
    subCells_.push_back(std::move(subCell));

    // In a collapsed cell the button gets its own hidden flag besides the frame's, which is why
    // SetSelection shows the buttons one by one as well as the frame.
    SetShown(added->button, expanded_);
    UpdateExpandButton();
    UpdateAccessibleState();
    connect(added->button, &QPushButton::clicked, this, [this, added] { SelectSubCell(added); });
}

// Needs a non-null sub-cell. The old one is restyled before the new one, so a click on the
// sub-cell already selected still ends with the selected style.
void InstallKitWidget::SelectSubCell(SubCell* subCell) {
    if (selectedSubCell_)
        selectedSubCell_->button->setStyleSheet(Latin(kDeselectedSubCellStyle));
    selectedSubCell_ = subCell;
    selectedSubCell_->button->setStyleSheet(Latin(kSelectedSubCellStyle));
    UpdateAccessibleState();
}

void InstallKitWidget::UpdateAccessibleState() {
    // A click on a checkable button has already flipped its checked flag by the time the slot
    // runs. Setting it from selected_ undoes that: a selected header that is clicked to collapse
    // stays checked.
    header_.button->setChecked(selected_);
    const QString shown = subCells_.empty()        ? QString()
                          : expanded_              ? QStringLiteral("Варианты показаны")
                                                   : QStringLiteral("Варианты скрыты");
    // Setting a text can raise an accessibility event, so an unchanged one is not set again.
    if (header_.button->accessibleDescription() != shown)
        header_.button->setAccessibleDescription(shown);
    const QString arrow =
        expanded_ ? QStringLiteral("Скрыть варианты") : QStringLiteral("Показать варианты");
    if (header_.expandButton->accessibleName() != arrow)
        header_.expandButton->setAccessibleName(arrow);
    // The kept pick of a cell that is not selected counts as unchecked. This also checks the
    // current sub-cell again after a second click has flipped it off.
    for (const auto& subCell : subCells_)
        subCell->button->setChecked(selected_ && subCell.get() == selectedSubCell_);
}

// The cast is valid because a FocusIn event is a QFocusEvent. Moving from one sub-cell to the next
// stops the timer and starts it afresh, so the hint waits for the focus to rest. Events are only
// observed here and go on to the button.
bool InstallKitWidget::eventFilter(QObject* watched, QEvent* event) {
    // The «i» hint of a cell reached by keyboard is shown as it would be
    // under the mouse, after the same short pause (a key's release would
    // close it at once).
    if (event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
        hintTimer_.start();
    else if (event->type() == QEvent::FocusOut)
        hintTimer_.stop();
    return QWidget::eventFilter(watched, event);
}

// Looks up the focus anew when the timer fires, so no hint appears if none of the sub-cells has it
// by then.
void InstallKitWidget::ShowFocusedHint() {
    for (const auto& subCell : subCells_) {
        if (subCell->button->hasFocus() && subCell->about) {
            QLabel* about = subCell->about;
            QToolTip::showText(about->mapToGlobal(QPoint(about->width() / 2, about->height())),
                               about->toolTip(), about);
            return;
        }
    }
}

void InstallKitWidget::UpdateExpandButton() {
    SetShown(header_.expandButton, !subCells_.empty());
}

// Hides the options only: selected_, the pick and the header's style stay, so a selected cell can
// be collapsed and still be the chosen one.
void InstallKitWidget::Collapse() {
    expanded_ = false;
    header_.expandButton->setIcon(Styles::Icon(Latin(kExpandDown)));
    optionsFrame_->hide();
    UpdateAccessibleState();
}

// Opens the cell and marks it as chosen. It emits nothing, so a caller that selects a cell from
// code must record the choice and clear the other cells itself.
void InstallKitWidget::SetSelection() {
    header_.button->setStyleSheet(Latin(kSelectedHeaderStyle));
    selected_ = true;
    expanded_ = true;
    header_.expandButton->setIcon(Styles::Icon(Latin(kExpandUp)));
    // With no sub-cells there is nothing to pick or show: the header is marked, and
    // GetSelectedSubCellType returns its fallback value.
    if (!subCells_.empty()) {
        if (!selectedSubCell_)
            selectedSubCell_ = subCells_.front().get();
        selectedSubCell_->button->setStyleSheet(Latin(kSelectedSubCellStyle));
        SetShown(optionsFrame_, true);
        for (const auto& subCell : subCells_)
            SetShown(subCell->button, true);
    }
    UpdateAccessibleState();
}

void InstallKitWidget::ClearSelection() {
    header_.button->setStyleSheet(Latin(kHeaderStyle));
    selected_ = false;
    // The choice is kept so that selecting the cell again restores it.
    if (selectedSubCell_)
        selectedSubCell_->button->setStyleSheet(Latin(kDeselectedSubCellStyle));
    if (expanded_)
        Collapse();
    // Needed for a cell that was already collapsed, where Collapse is not called and the header
    // would stay checked.
    UpdateAccessibleState();
}

// Toggles by expanded_. Once the owner has set the cells up, an open cell is also a selected one,
// so collapsing it leaves the choice alone.
void InstallKitWidget::onExpandButtonClicked() {
    if (expanded_)
        Collapse();
    else
        SetSelection();
    // Emitted last, so that the receiver finds this cell in its new state. It is sent on
    // collapsing too, when the receiver just confirms the same cell.
    emit selectCellClick();
}

// The fallback equals the initial type of an unfilled SubCell and is returned until a sub-cell has
// been selected.
Core::InstallKitType InstallKitWidget::GetSelectedSubCellType() {
    return selectedSubCell_ ? selectedSubCell_->type : static_cast<Core::InstallKitType>(7);
}

// Leaves out the arrow, which takes no focus, and includes sub-cells that are hidden at the
// moment.
QList<QWidget*> InstallKitWidget::KeyboardOrder() const {
    QList<QWidget*> order{header_.button};
    for (const auto& subCell : subCells_)
        order << subCell->button;
    return order;
}

QString InstallKitWidget::GetActiveSubCellTitle() const {
    return selectedSubCell_ ? selectedSubCell_->title->text() : QString();
}

// Never returns null: a pick without an icon, or no pick, gives a blank label of the same 35 by 18
// size.
QLabel* InstallKitWidget::GetSelectedSubCellIcon() const {
    auto* label = new QLabel;
    label->setFixedSize(35, 18);
    if (selectedSubCell_ && selectedSubCell_->icon) {
        label->setPixmap(selectedSubCell_->icon->pixmap(Qt::ReturnByValue).copy());
        label->setScaledContents(true);
    }
    return label;
}

// Makes a copy because the original label belongs to the header button and must stay in it.
QLabel* InstallKitWidget::GetHeaderTitle() const {
    auto* label = new QLabel(header_.title->text());
    label->setStyleSheet(Latin(kHeaderTitleStyle));
    return label;
}

}  // namespace Kavrel::Branch
