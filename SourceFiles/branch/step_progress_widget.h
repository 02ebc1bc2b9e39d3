#pragma once

#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace Kavrel::Branch {

// The two-step indicator of the navigation bar.
class StepProgressWidget : public QWidget {
    Q_OBJECT
public:
    enum class StepState : int {
        Default = 0,
        Focus = 1,
        Success = 2,
        // The step ended without success (a failed configuration).
        Failed = 3,
    };

    explicit StepProgressWidget(QWidget* parent = nullptr,
                                Qt::WindowFlags flags = Qt::WindowFlags());

    // Read-only view for the window and tests.
    int StepCount() const { return static_cast<int>(steps_.size()); }
    StepState GetStepState(int step) const;
    int GetCurrentStep() const { return currentStep_; }

public slots:
    void onNextStep();
    void onFirstStep();
    // The current step failed: it shows the red mark and stays current, so
    // that starting it again makes it the step under way once more.
    void onStepFailed();

private:
    struct StepIndicator {
        QLabel* icon = nullptr;
        QLabel* title = nullptr;
        StepState state = StepState::Default;
        QLabel* line = nullptr;

        void setState(StepState newState);
    };

    static const std::map<StepState, QString> stepStateIcon_;

    void DrawSteps();

    QVBoxLayout* layout_ = nullptr;
    std::vector<std::unique_ptr<StepIndicator>> steps_;
    int currentStep_ = 0;
};

}  // namespace Kavrel::Branch
