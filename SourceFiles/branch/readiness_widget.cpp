/*
 * Draws a list of checks while they run and lets the user start a fix from a row. A runner drives
 * it by signals: planned checks become rows with a loader, each result replaces the loader with a
 * mark, and the end of the run sets the heading and moves problem rows up. rows_ holds the rows by
 * check id, order_ their ids in screen order, and statuses_ the last result of each. AddRow fills
 * the first two together, so looking up any id of order_ in rows_ succeeds. A runner must be set
 * through Start before a fix button is pressed, since the click goes to it.
 */
#include "branch/readiness_widget.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "branch/accessibility.h"
#include "branch/styles.h"
#include "core/text.h"
#include "readiness/runner.h"

namespace Kavrel::Branch {
namespace {

using Readiness::CheckStatus;

using Styles::kFailedIcon;
using Styles::kSuccessIcon;
using Styles::kWarningIcon;

}  // namespace

ReadinessWidget::ReadinessWidget(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("readinessFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 8);
    layout->setSpacing(10);

    header_ = new QLabel(Core::ToQString("Проверяем готовность компьютера к работе..."), this);
    header_->setStyleSheet(QStringLiteral("font-size: 16px;font-weight: 500;color: #072D57;"));
    layout->addWidget(header_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A stop of its own on the Tab way, so that rows without a button can
    // be scrolled to; the fix buttons are stops too, and the area scrolls to
    // whichever of them takes the focus.
    scroll_->setFocusPolicy(Qt::StrongFocus);
    scroll_->setAccessibleName(Core::ToQString(kTitle_));
    scroll_->installEventFilter(this);
    scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical {width: 6px;background: transparent;margin: 0;}"
        "QScrollBar::handle:vertical {background: #B3BAC3;border-radius: 3px;min-height: 24px;}"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {height: 0;}"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: none;}"));
    auto* rows = new QWidget(scroll_);
    rows->setObjectName(QStringLiteral("readinessRows"));
    // The selector names this one widget, so the transparent background does not spread to the
    // rows inside it.
    rows->setStyleSheet(QStringLiteral("QWidget#readinessRows {background: transparent;}"));
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(10);
    // The stretch stays the last item and takes the spare height, which keeps the rows at the top.
    // AddRow relies on it being last.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rows);
    scroll_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll_, 1);
}

// Adds up the full height of the rows instead of taking the scroll area's own hint, which Qt
// bounds. With a heading 20 high and rows of 200 in all, that is 12 + 20 + 10 + 200 + 8 = 250.
QSize ReadinessWidget::sizeHint() const {
    const QMargins margins = layout()->contentsMargins();
    const int height = margins.top() + header_->sizeHint().height() + layout()->spacing() +
                       scroll_->widget()->sizeHint().height() + margins.bottom();
    return QSize(QFrame::sizeHint().width(), height);
}

// Leaves the rows 60 pixels at the least, so a low window shrinks the scroll area instead of being
// held to the height of all rows. With a heading 20 high: 12 + 20 + 10 + 60 = 102.
QSize ReadinessWidget::minimumSizeHint() const {
    const QMargins margins = layout()->contentsMargins();
    return QSize(QFrame::minimumSizeHint().width(),
                 margins.top() + header_->sizeHint().height() + layout()->spacing() + 60);
}

ReadinessWidget::~ReadinessWidget() = default;

void ReadinessWidget::Start(Core::InstallKitType kit,
                            std::shared_ptr<const Core::Configuration> configuration) {
    Readiness::Context context;
    context.kit = kit;
    context.configuration = std::move(configuration);
    Start(std::make_shared<Readiness::Runner>(std::move(context)));
}

// The runner is kept after the run ends, because the fix buttons still call it.
void ReadinessWidget::Start(std::shared_ptr<Readiness::Runner> runner) {
    runner_ = std::move(runner);
    using R = Readiness::Runner;
    // The signals are connected before the runner starts, so that the first ones are not lost.
    // With this widget as receiver, Qt queues a signal emitted on another thread to the widget's
    // own thread, where the labels may be touched.
    connect(runner_.get(), &R::Planned, this, &ReadinessWidget::onPlanned);
    connect(runner_.get(), &R::Checked, this, &ReadinessWidget::onChecked);
    connect(runner_.get(), &R::Fixed, this, &ReadinessWidget::onFixed);
    connect(runner_.get(), &R::Finished, this, &ReadinessWidget::onFinished);
    runner_->Start();
}

// Returns the row of this id, or builds one below the others. A known id keeps its first title,
// and a result that was not planned still gets a row. The reference stays valid while more rows
// are added, since std::map does not move its elements.
ReadinessWidget::Row& ReadinessWidget::AddRow(const QString& id, const QString& title) {
    const auto found = rows_.find(id);
    if (found != rows_.end())
        return found->second;
    Row row;
    row.title = title;
    row.frame = new QFrame(scroll_->widget());
    auto* layout = new QHBoxLayout(row.frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->setAlignment(Qt::AlignLeft);
    row.icon = new QLabel(row.frame);
    // The fixed size also sets the drawing size: the row icon and the loader are both scaled to
    // the label.
    row.icon->setFixedSize(24, 24);
    layout->addWidget(row.icon, 0, Qt::AlignLeft | Qt::AlignTop);
    row.label = new QLabel(row.frame);
    row.label->setWordWrap(true);
    // At least the first window's width; wider with the column.
    row.label->setMinimumWidth(380);
    row.label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row.label->setStyleSheet(QStringLiteral(
        "QLabel {font-weight: 400;font-size: 14px;color: #072D57;}"
        "QLabel:disabled {color: #9FA3A7;}"));
    layout->addWidget(row.label, 1, Qt::AlignVCenter);
    row.button = new QPushButton(Core::ToQString(kFixText_), row.frame);
    row.button->setFixedSize(96, 28);
    row.button->setAccessibleName(Core::ToQString(kFixText_) + ": " + title);
    Styles::SetStyle(row.button, Styles::ButtonStyle::Secondary);
    Keyboard::ActivateOnEnter(row.button);
    // Lets eventFilter see the focus arrive at this button.
    row.button->installEventFilter(this);
    row.button->hide();
    layout->addWidget(row.button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The row is looked up by id at the click: the local one is only copied into the map and is
    // gone once AddRow returns.
    connect(row.button, &QPushButton::clicked, this, [this, id] {
        Row& clicked = rows_.at(id);
        // The keyboard stays in the block rather than jumping past it.
        if (clicked.button->hasFocus())
            scroll_->setFocus(Qt::OtherFocusReason);
        // Hidden while the fix is under way, so it cannot be pressed twice. Show decides from the
        // new result whether the button comes back.
        clicked.button->hide();
        StartLoader(clicked);
        clicked.label->setText(Core::ToQString("Исправление ") + clicked.title);
        runner_->Fix(id);
    });
    // count() - 1 is the stretch's place. With three rows and the stretch the count is 4, so the
    // new row goes in at 3, just above the stretch.
    rowsLayout_->insertWidget(rowsLayout_->count() - 1, row.frame);
    order_ << id;
    return rows_.emplace(id, row).first->second;
}

void ReadinessWidget::SetIcon(Row& row, const char* resource) {
    Styles::SetRowIcon(row.icon, resource);
}

void ReadinessWidget::StartLoader(Row& row) {
    Styles::StartRowLoader(row.icon);
}

void ReadinessWidget::onPlanned(QStringList ids, QStringList titles) {
    for (int i = 0; i < ids.size(); ++i) {
        // value(i) gives an empty title when titles is shorter than ids, where an index would be
        // out of range.
        Row& row = AddRow(ids[i], titles.value(i));
        StartLoader(row);
        row.label->setText(Core::ToQString("Проверка ") + row.title);
    }
    // New rows bring new buttons, so KeyboardOrder has changed even though no row has moved.
    emit OrderChanged();
}

// Draws one result into its row, the same way for a check and for a fix, and records the status
// that Reorder and UpdateHeader read.
void ReadinessWidget::Show(const Readiness::CheckResult& result) {
    const QString id = Core::ToQString(result.id);
    Row& row = AddRow(id, Core::ToQString(result.titleRu));
    // A check that does not apply to this kit or machine takes no room.
    row.frame->setVisible(result.status != CheckStatus::Skip);
    row.label->setText(Core::ToQString(result.shownRu.empty() ? result.reasonRu : result.shownRu));
    row.label->setToolTip(Core::ToQString(result.titleRu));
    switch (result.status) {
    case CheckStatus::Ok: SetIcon(row, kSuccessIcon); break;
    case CheckStatus::Warn: SetIcon(row, kWarningIcon); break;
    case CheckStatus::Fail: SetIcon(row, kFailedIcon); break;
    // The row is hidden and gets no mark, but its loader still has to go, or the animation would
    // stay with the label.
    case CheckStatus::Skip: Styles::DropRowLoader(row.icon); break;
    }
    row.button->setVisible(result.FixAvailable() && result.status != CheckStatus::Ok);
    statuses_[id] = result.status;
    // New text or a hidden row changes sizeHint, so the layout around the block is told to ask
    // again.
    updateGeometry();
}

// Sorts failures first, then warnings, then the rest, which includes skipped checks and those
// without a result. The sort is stable: Ok, Warn 1, Fail, Warn 2 becomes Fail, Warn 1, Warn 2, Ok.
// It runs at the end of the run, not after a fix, so a row does not move away while the user works
// on it.
void ReadinessWidget::Reorder() {
    const auto rank = [this](const QString& id) {
        const auto found = statuses_.find(id);
        const CheckStatus status = found == statuses_.end() ? CheckStatus::Ok : found->second;
        return status == CheckStatus::Fail ? 0 : status == CheckStatus::Warn ? 1 : 2;
    };
    QStringList sorted = order_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const QString& a, const QString& b) { return rank(a) < rank(b); });
    for (int i = 0; i < sorted.size(); ++i) {
        QFrame* frame = rows_.at(sorted[i]).frame;
        // Taking a frame out of the layout neither hides nor deletes it. Places 0 to i - 1 already
        // hold their final rows, so inserting at i pushes the remaining rows and the stretch down.
        rowsLayout_->removeWidget(frame);
        rowsLayout_->insertWidget(i, frame);
    }
    order_ = sorted;
    emit OrderChanged();
}

void ReadinessWidget::onChecked(Kavrel::Readiness::CheckResult result) {
    Show(result);
}

void ReadinessWidget::onFixed(Kavrel::Readiness::CheckResult result, bool applied) {
    Show(result);
    // Show has just made sure that the row exists, so at() finds it.
    Row& row = rows_.at(Core::ToQString(result.id));
    // The failure text replaces the one Show wrote. A fix that was not applied on a check that is
    // now Ok keeps the normal text.
    if (!applied && result.status != CheckStatus::Ok)
        row.label->setText(Core::ToQString("Не удалось исправить. ") + Core::ToQString(result.reasonRu));
    emit Announce(row.label->text());
    // The last problem fixed: the heading says so.
    if (finished_) {
        // The old text is kept for comparison, so that a screen reader hears the heading only when
        // it changes.
        const QString before = header_->text();
        UpdateHeader();
        if (header_->text() != before)
            emit Announce(header_->text());
    }
}

// One failure or warning is enough to ask for attention; with no results at all the heading says
// that all is well. Once the run has finished, each call also emits Concluded, whether or not the
// outcome changed.
void ReadinessWidget::UpdateHeader() {
    bool problems = false;
    for (const auto& [id, status] : statuses_)
        problems = problems || status == CheckStatus::Fail || status == CheckStatus::Warn;
    header_->setText(Core::ToQString(kTitle_) +
                     Core::ToQString(problems ? ": требуется внимание" : ": всё в порядке"));
    if (finished_)
        emit Concluded(problems);
}

void ReadinessWidget::onFinished() {
    // Set before UpdateHeader, which emits Concluded only when this flag is on.
    finished_ = true;
    UpdateHeader();
    emit Announce(header_->text());
    Reorder();
}

// Hidden buttons are listed too. Qt passes over hidden widgets on Tab, so the order holds while
// buttons come and go.
QList<QWidget*> ReadinessWidget::KeyboardOrder() const {
    QList<QWidget*> order{scroll_};
    for (const QString& id : order_)
        order << rows_.at(id).button;
    return order;
}

// Watches the scroll area for keys and the fix buttons for focus. Returning true ends the handling
// of a key here; other events, the arrow keys among them, go on to their widget.
bool ReadinessWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_ && event->type() == QEvent::KeyPress) {
        // The arrows and page keys the area takes itself; Home and End too.
        const int key = static_cast<QKeyEvent*>(event)->key();
        QScrollBar* bar = scroll_->verticalScrollBar();
        if (key == Qt::Key_Home || key == Qt::Key_End) {
            bar->setValue(key == Qt::Key_Home ? bar->minimum() : bar->maximum());
            return true;
        }
        // A page less the tallest row: a row cut at the edge is whole on
        // the next page.
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            int tallest = 0;
            for (const auto& [id, row] : rows_)
                if (row.frame->isVisible())
                    tallest = std::max(tallest, row.frame->height() + rowsLayout_->spacing());
            // With a page of 300 and a tallest row of 40 plus 10 of spacing, the step is 250. The
            // single step is the lower bound, so a row taller than the page cannot make the step
            // zero or negative. setValue keeps the result within the bar's range.
            const int step = std::max(bar->singleStep(), bar->pageStep() - tallest);
            bar->setValue(bar->value() + (key == Qt::Key_PageUp ? -step : step));
            return true;
        }
    } else if (event->type() == QEvent::FocusIn) {
        // A fix button reached by Tab is scrolled into view, with room for
        // the focus frame around it.
        for (const auto& [id, row] : rows_)
            if (watched == row.button)
                scroll_->ensureWidgetVisible(row.frame, 0, 6);
    }
    return QFrame::eventFilter(watched, event);
}

QStringList ReadinessWidget::RowIds() const {
    return order_;
}

QString ReadinessWidget::RowText(const QString& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? QString() : found->second.label->text();
}

// isHidden tells whether the button itself was hidden, so the answer is right even while the
// window is not on screen.
QPushButton* ReadinessWidget::RowButton(const QString& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() || found->second.button->isHidden() ? nullptr
                                                                    : found->second.button;
}

QLabel* ReadinessWidget::RowIcon(const QString& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.icon;
}

}  // namespace Kavrel::Branch
