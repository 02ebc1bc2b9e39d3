#pragma once

#include <memory>

#include <QApplication>
#include <QStringList>

#include "qdependent/main_window.h"

namespace Kavrel::QDependent {

class Application : public QApplication {
    Q_OBJECT
public:
    static constexpr Qt::WindowFlags kWindowFlags_ = Qt::CustomizeWindowHint |
                                                     Qt::WindowTitleHint |
                                                     Qt::WindowMinimizeButtonHint |
                                                     Qt::WindowMaximizeButtonHint |
                                                     Qt::WindowCloseButtonHint;

    Application(int& argc, char** argv);
    ~Application() override;

    // The main window, once the start-up has run; 0 when it was initialised
    // and shown.
    int Prepare();

private:
    std::unique_ptr<MainWindow> mainWindow_;
};

// The program's own arguments once checked ("--started-user" and its
// account), for the window's launch configuration.
QStringList CheckedArguments();
void SetCheckedArguments(const QStringList& arguments);

}  // namespace Kavrel::QDependent
