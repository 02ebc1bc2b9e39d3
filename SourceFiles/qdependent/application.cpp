#include "qdependent/application.h"

#include <cstdio>
#include <exception>

#include <QByteArray>
#include <QDebug>

#include "core/global_holder.h"
#include "core/logger.h"
#include "core/system_info_collector.h"
#include "core/web_browser.h"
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
    PrepareSystem();
    ResourceLoader::RegisterMetatypes();
    Core::Logger::Enable(true);
    LogSystem();

    if (std::unique_ptr<Core::WebBrowser> browser = Core::WebBrowser::Create()) {
        if (browser->Init(Core::WebBrowser::Type::None))
            Core::GlobalHolder::ChosenWebBrowser() = std::move(browser);
    }

    mainWindow_ = MainWindow::Create(nullptr, kWindowFlags_);
    if (mainWindow_ && mainWindow_->Init()) {
        mainWindow_->show();
        return 0;
    }
    return 1;
}

void PrepareSystem() {
    std::unique_ptr<Core::SystemInfoCollector> collector = Core::SystemInfoCollector::Create();
    if (!collector)
        return;
    Core::GlobalHolder::AdminRigths() = collector->AdminRights();
    Core::GlobalHolder::Guid() = collector->GenerateGuid();
    Core::GlobalHolder::Fingerprint() = collector->GetMachineFingerprint();
    const std::filesystem::path data = collector->GetAppDataDir() / "Kavrel";
    std::filesystem::create_directory(data);
    Core::GlobalHolder::DataDir() = data;
    const std::filesystem::path downloads = data / "Downloads";
    std::filesystem::create_directory(downloads);
    Core::GlobalHolder::DownloadDir() = downloads;
}

void LogSystem() {
    Core::Logger::Log("Guid: " + Core::GlobalHolder::Guid() + " Fingerprint: " +
                          Core::GlobalHolder::Fingerprint(),
                      Core::Logger::TraceLevel, false);
}

int RunProgram(int argc, char** argv, const std::function<void()>& beforePrepare) {
    try {
        CopyDisplayArguments(argc, argv);
        Application app(argc, argv);
        if (beforePrepare)
            beforePrepare();
        if (app.Prepare() != 0)
            return 2;
        const int code = app.exec();
        Core::Logger::EnableSending(false);
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvant-installer: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "orvant-installer: unexpected error\n");
        return 1;
    }
}

void CopyDisplayArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!argument.startsWith("DISPLAY=") && !argument.startsWith("XAUTHORITY="))
            continue;
        const QList<QByteArray> parts = argument.split('=');
        if (parts.size() != 2)
            continue;
        qDebug().noquote() << "adding to environment " + QString::fromUtf8(argument);
        qputenv(parts[0].constData(), parts[1]);
    }
}

}  // namespace Kavrel::QDependent
