#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/web_browser.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Kavrel::Branch {

// The row of installed browsers; a click makes that browser the chosen one
// of the global state.
class BrowserSelectionWidget : public QWidget {
    Q_OBJECT
public:
    explicit BrowserSelectionWidget(QWidget* parent = nullptr,
                                    Qt::WindowFlags flags = Qt::WindowFlags());

    // A new button for a browser of the table, null for any other type.
    static QPushButton* CreateBrowserPushButton(Core::WebBrowser::Type type);

    // New labels without a parent for the summary card: the caller takes them.
    // Without a selected browser the icon label is hidden and the title says so.
    QLabel* GetBrowserIcon();
    QLabel* GetBrowserTitle();

    // The browser buttons, left to right: the Tab order.
    QList<QWidget*> KeyboardOrder() const;

    // Read-only view for tests.
    std::vector<Core::WebBrowser::Type> ButtonTypes() const;
    std::optional<Core::WebBrowser::Type> SelectedType() const;

private:
    struct BrowserButton {
        Core::WebBrowser::Type type;
        QPushButton* button;
    };

    static const std::map<Core::WebBrowser::Type, std::pair<QString, QString>> browserIconTitle_;

    void DrawBrowsers();
    void onBrowserClicked(size_t index);
    // The pressed state a screen reader reads follows the selected style.
    void UpdateChecked();

    QVBoxLayout* layout_ = nullptr;
    QFrame* buttonsPanel_ = nullptr;
    QHBoxLayout* buttonsLayout_ = nullptr;
    std::vector<BrowserButton> buttons_;
    std::optional<size_t> selectedButton_;
};

}  // namespace Kavrel::Branch
