#pragma once

#include "qdependent/main_window.h"

namespace Kavrel::Branch {

// The branded main window.
class MainWindow : public QDependent::MainWindow {
    Q_OBJECT
public:
    MainWindow(QWidget* parent, Qt::WindowFlags flags);
    bool Init() override;
};

}  // namespace Kavrel::Branch
