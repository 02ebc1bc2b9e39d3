#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "core/configuration.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Kavrel::Branch {

// One expandable kit cell: a header with the kit's title and a row of
// sub-cells that say which drivers come with it.
class InstallKitWidget : public QWidget {
    Q_OBJECT
public:
    // expanded: the options start shown, so that the cell selected when the
    // window opens is not laid out once more before the window is.
    InstallKitWidget(const QString& title, QWidget* parent = nullptr, bool expanded = false);
    ~InstallKitWidget() override;

    void AddSubCell(const QString& title, const QSize& size, const QString& description,
                    const Core::InstallKitType& type, const std::optional<QIcon>& icon,
                    bool notRecommended);

    void SetSelection();
    void ClearSelection();

    // Asked only of a selected cell, which always has a selected sub-cell.
    Core::InstallKitType GetSelectedSubCellType();
    QString GetActiveSubCellTitle() const;
    // New labels without a parent: the caller takes them.
    QLabel* GetSelectedSubCellIcon() const;
    QLabel* GetHeaderTitle() const;

    // Read-only view for the column and tests.
    bool IsExpanded() const { return expanded_; }
    // The header, then the sub-cells: the Tab order within the cell.
    QList<QWidget*> KeyboardOrder() const;
    QPushButton* HeaderButton() const { return header_.button; }

signals:
    void selectCellClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onExpandButtonClicked();

private:
    struct Header {
        QPushButton* button = nullptr;
        QHBoxLayout* layout = nullptr;
        QLabel* title = nullptr;
        QPushButton* expandButton = nullptr;
    };

    struct SubCell {
        // A value that names no kit until the sub-cell is filled.
        Core::InstallKitType type = static_cast<Core::InstallKitType>(7);
        QPushButton* button = nullptr;
        QVBoxLayout* layout = nullptr;
        QFrame* frame = nullptr;
        QVBoxLayout* frameLayout = nullptr;
        QLabel* icon = nullptr;
        QLabel* title = nullptr;
        QLabel* notRecommended = nullptr;
        QLabel* about = nullptr;
    };

    void SelectSubCell(SubCell* subCell);
    void Collapse();
    void UpdateExpandButton();
    // The pressed state and texts a screen reader gives the header and the
    // sub-cells, kept in step with what the styles show.
    void UpdateAccessibleState();
    void ShowFocusedHint();

    QVBoxLayout* layout_ = nullptr;
    QFrame* optionsFrame_ = nullptr;
    QHBoxLayout* optionsLayout_ = nullptr;
    Header header_;
    std::vector<std::unique_ptr<SubCell>> subCells_;
    bool expanded_ = false;
    SubCell* selectedSubCell_ = nullptr;
    bool selected_ = false;
    QTimer hintTimer_;
};

}  // namespace Kavrel::Branch
