#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Kavrel::Branch {

// The summary card of a check: the chosen kit, its drivers and the browser,
// with a button to change them. It owns the labels it is given.
class MiniInstallKitWidget : public QWidget {
    Q_OBJECT
public:
    explicit MiniInstallKitWidget(QWidget* parent = nullptr);

    void SetHeader(QLabel* title);
    void SetInstallKit(QLabel* icon, QLabel* title);
    void SetBrowser(QLabel* icon, QLabel* title);

    // Read-only view for tests.
    bool IsKitRowShown() const;
    QPushButton* ChangeButton() const { return changeButton_; }

signals:
    void ChangeKitButtonClicked();

private:
    QVBoxLayout* layout_ = nullptr;
    QFrame* mainFrame_ = nullptr;
    QVBoxLayout* cardLayout_ = nullptr;
    QFrame* headerRow_ = nullptr;
    QHBoxLayout* headerRowLayout_ = nullptr;
    QFrame* kitRow_ = nullptr;
    QHBoxLayout* kitRowLayout_ = nullptr;
    QFrame* browserRow_ = nullptr;
    QHBoxLayout* browserRowLayout_ = nullptr;
    QFrame* buttonRow_ = nullptr;
    QHBoxLayout* buttonRowLayout_ = nullptr;
    QPushButton* changeButton_ = nullptr;
};

}  // namespace Kavrel::Branch
