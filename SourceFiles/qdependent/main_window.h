#pragma once

#include <memory>

#include <QMainWindow>

namespace Kavrel::QDependent {

// The window the application object shows; the branded window derives from it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static std::unique_ptr<MainWindow> Create(QWidget* parent, Qt::WindowFlags flags);

    using QMainWindow::QMainWindow;
    ~MainWindow() override = default;

    // All branded start-up work; true when the window is to be shown.
    virtual bool Init() = 0;
};

}  // namespace Kavrel::QDependent
