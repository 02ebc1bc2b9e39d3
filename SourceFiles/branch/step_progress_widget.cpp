/*
 * Shows a column of steps, each an icon and a title, joined by lines, and moves the current mark
 * along them. DrawSteps builds the indicators once, in the constructor; after that the slots only
 * change states, and StepIndicator::setState redraws what depends on them. currentStep_ remains a
 * valid index into steps_: it starts at 0 and grows only while a next step exists.
 */
#include "branch/step_progress_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <array>

#include "branch/styles.h"

namespace Kavrel::Branch {
namespace {

const char* const kCurrentTitleStyle =
    "font-family: Ubuntu;font-size: 14px;font-weight: 500;line-height: 20px;"
    "letter-spacing: 0px;text-align: left;";
const char* const kOtherTitleStyle =
    "font-family: Ubuntu;font-size: 14px;font-weight: 400;line-height: 20px;"
    "letter-spacing: 0px;text-align: left;color: #1D3F66;";
const char* const kFocusLine = ":/branch/icons/focus-line.png";
const char* const kDefaultLine = ":/branch/icons/default-line.png";

// Keeps the picture's own size if it fits into 131 by 60, else shrinks it in proportion: 262 by 60
// becomes 131 by 30.
QPixmap LinePixmap(const char* resource) {
    const QString path = QString::fromLatin1(resource);
    QSize size = Styles::Image(path).size();
    if (size.width() > 131 || size.height() > 60)
        size = size.scaled(131, 60, Qt::KeepAspectRatio);
    return Styles::Pixmap(path, size);
}

// What the state icon says, for a screen reader.
QString StateName(StepProgressWidget::StepState state) {
    using S = StepProgressWidget::StepState;
    switch (state) {
    case S::Focus: return QStringLiteral("текущий шаг");
    case S::Success: return QStringLiteral("выполнен");
    case S::Failed: return QStringLiteral("не удался");
    case S::Default: break;
    }
    return QStringLiteral("впереди");
}

}  // namespace

// setState reads this with at(), which throws on a missing key, so a new StepState needs an entry
// here.
const std::map<StepProgressWidget::StepState, QString> StepProgressWidget::stepStateIcon_ = {
    {StepState::Default, QStringLiteral(":/branch/icons/default-step.png")},
    {StepState::Focus, QStringLiteral(":/branch/icons/focus-step.png")},
    {StepState::Success, QStringLiteral(":/branch/icons/success-step.png")},
    {StepState::Failed, QStringLiteral(":/branch/icons/failed-step.png")},
};

// Redraws the icon, title and line together, so they cannot disagree with the state. The title's
// text must be set beforehand, because it goes into the icon's accessible name.
void StepProgressWidget::StepIndicator::setState(StepState newState) {
    state = newState;
    title->setStyleSheet(QString::fromLatin1(newState == StepState::Focus ? kCurrentTitleStyle
                                                                          : kOtherTitleStyle));
    icon->setPixmap(Styles::Pixmap(stepStateIcon_.at(newState), QSize(20, 20)));
    icon->setAccessibleName(title->text() + QStringLiteral(": ") + StateName(newState));
    // The line leads from this step to the next and is highlighted only once this step has
    // succeeded. The last step has none.
    if (line)
        line->setPixmap(LinePixmap(newState == StepState::Success ? kFocusLine : kDefaultLine));
}

StepProgressWidget::StepProgressWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    DrawSteps();
}

void StepProgressWidget::DrawSteps() {
    static const std::array<const char*, 2> kTitles = {"Проверка ПК", "Настройка ПК"};

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    for (size_t i = 0; i < kTitles.size(); ++i) {
        auto* row = new QFrame(this);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setAlignment(Qt::AlignLeft);

        auto step = std::make_unique<StepIndicator>();
        step->icon = new QLabel(row);
        step->icon->setFixedSize(20, 20);
        step->title = new QLabel(row);
        rowLayout->addWidget(step->icon);
        rowLayout->addWidget(step->title);
        layout_->addWidget(row);
        // Two titles give one line, below the first.
        if (i + 1 < kTitles.size()) {
            step->line = new QLabel(this);
            layout_->addWidget(step->line);
        }
        step->setState(StepState::Default);
        steps_.push_back(std::move(step));
    }

    // The titles get their text first and the state is then set again, so that the accessible
    // names contain the titles.
    for (size_t i = 0; i < kTitles.size(); ++i) {
        steps_[i]->title->setText(QString::fromUtf8(kTitles[i]));
        steps_[i]->setState(StepState::Default);
    }

    currentStep_ = 0;
    steps_[currentStep_]->setState(StepState::Focus);
}

// An index outside the steps, such as -1 or 2 with two steps, gives Default instead of reading
// past the vector.
StepProgressWidget::StepState StepProgressWidget::GetStepState(int step) const {
    if (step < 0 || step >= StepCount())
        return StepState::Default;
    return steps_[step]->state;
}

// Marks the current step as done, even if it had failed, and moves on. With two steps, the first
// call leaves Success and Focus, the second Success twice; the index then stays at 1, and further
// calls change nothing.
void StepProgressWidget::onNextStep() {
    steps_[currentStep_]->setState(StepState::Success);
    if (currentStep_ + 1 < StepCount()) {
        ++currentStep_;
        steps_[currentStep_]->setState(StepState::Focus);
    }
}

void StepProgressWidget::onStepFailed() {
    steps_[currentStep_]->setState(StepState::Failed);
}

// Every step is reset, not just the current one, so that old marks and highlighted lines disappear
// before the first step takes the focus.
void StepProgressWidget::onFirstStep() {
    for (const auto& step : steps_)
        step->setState(StepState::Default);
    currentStep_ = 0;
    steps_[currentStep_]->setState(StepState::Focus);
}

}  // namespace Kavrel::Branch
