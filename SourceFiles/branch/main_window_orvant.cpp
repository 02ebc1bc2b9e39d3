#include "branch/main_window_orvant.h"

#include <QCoreApplication>
#include <QSysInfo>

#include "branch/launch_cfg.h"
#include "branch/service_addresses.h"
#include "branch/startup.h"
#include "core/global_holder.h"
#include "core/logger.h"

namespace Kavrel::QDependent {

std::unique_ptr<MainWindow> MainWindow::Create(QWidget* parent, Qt::WindowFlags flags) {
    return std::make_unique<Branch::MainWindow>(parent, flags);
}

}  // namespace Kavrel::QDependent

namespace Kavrel::Branch {

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QDependent::MainWindow(parent, flags) {}

bool MainWindow::Init() {
    Core::GlobalHolder::CfgJsonUrl() =
        CfgJsonUrlFor(KAVREL_CONFIG_SERVICE_URL, QSysInfo::productType().toStdString());
    Core::GlobalHolder::LogsSendingUrl() = LogsSendingUrlFor(KAVREL_LOG_SERVICE_URL);
    Core::Logger::EnableSending(true);
    LogStartInfo();
    LoadFonts();
    setFixedSize(800, 610);
    setWindowTitle(QStringLiteral("Кавриль"));
    LaunchCfg launch;
    launch.Init(QCoreApplication::arguments());
    if (!launch.GetStartedUser().empty())
        Core::GlobalHolder::StartedUser() = launch.GetStartedUser();
    return true;
}

}  // namespace Kavrel::Branch
