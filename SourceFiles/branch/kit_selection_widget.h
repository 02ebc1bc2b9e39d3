#pragma once

#include <QIcon>
#include <QList>
#include <QWidget>

#include <map>

#include "core/configuration.h"

class QVBoxLayout;

namespace Kavrel::Branch {

class InstallKitWidget;

// The column of the three kit cells; exactly one of them is selected.
class KitSelectionWidget : public QWidget {
    Q_OBJECT
public:
    enum class KitCellType : int {
        CryptoProCell = 0,
        RutokenCell = 1,
        JacartaCell = 2,
    };

    explicit KitSelectionWidget(QWidget* parent = nullptr);

    Core::InstallKitType GetInstallKit();
    InstallKitWidget* GetSelectedCell();
    // Read-only view for tests.
    InstallKitWidget* GetCell(KitCellType type) const;
    // Every cell's header and sub-cells, top to bottom: the Tab order.
    QList<QWidget*> KeyboardOrder() const;

private slots:
    void onSelectCellClicked();

private:
    void CreateInstallKitWidget(QWidget* parent);

    QIcon rutokenIcon_;
    QIcon jacartaIcon_;
    std::map<KitCellType, InstallKitWidget*> cells_;
    KitCellType selectedCellType_ = KitCellType::CryptoProCell;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace Kavrel::Branch
