#pragma once

#include <map>
#include <memory>
#include <string>

#include <QFrame>
#include <QString>
#include <QStringList>

#include "core/configuration.h"
#include "readiness/readiness.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Kavrel::Readiness {
class Runner;
}

namespace Kavrel::Branch {

// The readiness block shown once the workstation is configured: one row
// per check with the status list's icons, and a button on a check whose
// fix the program can make. The checks run on the worker.
class ReadinessWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr const char* kTitle_ = "Готовность к работе";
    static constexpr const char* kFixText_ = "Исправить";

    explicit ReadinessWidget(QWidget* parent = nullptr);
    ~ReadinessWidget() override;

    // The checks of the kit on this machine.
    void Start(Core::InstallKitType kit, std::shared_ptr<const Core::Configuration> configuration);
    // The checks a given runner makes (tests point it at their own files).
    void Start(std::shared_ptr<Readiness::Runner> runner);

    // Read-only views for tests: a row's text, and its button if shown.
    QStringList RowIds() const;
    QString RowText(const QString& id) const;
    QPushButton* RowButton(const QString& id) const;
    QLabel* RowIcon(const QString& id) const;
    QLabel* Header() const { return header_; }
    // The rows' area: one stop on the Tab way, scrolled by the arrow and
    // page keys.
    QScrollArea* RowsArea() const { return scroll_; }
    bool IsFinished() const { return finished_; }

    // The block's stops on the Tab way in screen order: the rows' area,
    // then each row's fix button.
    QList<QWidget*> KeyboardOrder() const;

    // As tall as every row: the window's layout gives what room it has and
    // the rows scroll in it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // What a screen reader should say: the outcome of the run and of a fix.
    void Announce(const QString& text);
    // The run ended, or a fix changed its outcome: whether anything still
    // wants attention.
    void Concluded(bool attention);
    // The rows changed places: the Tab order follows.
    void OrderChanged();

public slots:
    // Fed by the runner; open so that the block can be drawn from given results.
    void onPlanned(QStringList ids, QStringList titles);
    void onChecked(Kavrel::Readiness::CheckResult result);
    void onFixed(Kavrel::Readiness::CheckResult result, bool applied);
    void onFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QFrame* frame = nullptr;
        QLabel* icon = nullptr;
        QLabel* label = nullptr;
        QPushButton* button = nullptr;
        QString title;
    };

    Row& AddRow(const QString& id, const QString& title);
    void Show(const Readiness::CheckResult& result);
    // Problems first, so that what needs doing is in sight.
    void Reorder();
    void UpdateHeader();
    void SetIcon(Row& row, const char* resource);
    void StartLoader(Row& row);

    QLabel* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::map<QString, Row> rows_;
    QStringList order_;
    std::map<QString, Readiness::CheckStatus> statuses_;
    std::shared_ptr<Readiness::Runner> runner_;
    bool finished_ = false;
};

}  // namespace Kavrel::Branch
