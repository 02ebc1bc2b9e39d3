#include "qdependent/application.h"

#include "core/global_holder.h"
#include "qdependent/browser_discovery.h"
#include "qdependent/resource_loader.h"

namespace Kavrel::QDependent {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    Core::GlobalHolder::GetWorker().Start();
}

Application::~Application() {
    Core::GlobalHolder::GetWorker().Stop();
    mainWindow_.reset();
}

int Application::Prepare() {
    ResourceLoader::RegisterMetatypes();

    mainWindow_ = MainWindow::Create(nullptr, kWindowFlags_);
    if (mainWindow_ && mainWindow_->Init()) {
        // The browser search runs while the window is up; the desktop's
        // default becomes the chosen browser when it ends.
        BrowserDiscovery::Instance().Start(true);
        mainWindow_->show();
        return 0;
    }
    return 1;
}

namespace {

QStringList& Checked() {
    static QStringList arguments;
    return arguments;
}

}  // namespace

QStringList CheckedArguments() {
    return Checked();
}

void SetCheckedArguments(const QStringList& arguments) {
    Checked() = arguments;
}

}  // namespace Kavrel::QDependent
