// Draws the readiness block, alone and in the window after a configuration
// (at the window's opening size and made taller), to PNG files for a person
// to look at: render_readiness OUTDIR
// Run it on a real X display (Xvfb will do). The rows are given results
// (the checks themselves are the readiness tests' business); the window is
// the program's own, driven through a connector double. OUTDIR/text_fit.json
// tells which shown texts do not fit (see support/text_fit.h).
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "branch/check_pc_screen.h"
#include "branch/main_window_orvant.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/readiness_widget.h"
#include "branch/startup.h"
#include "support/connector_double.h"
#include "qdependent/application.h"
#include "qdependent/resource_loader.h"
#include "support/scripted_package.h"
#include "support/check_screen_widgets.h"
#include "support/text_fit.h"

using namespace Kavrel;
using Readiness::CheckResult;
using Readiness::CheckStatus;

namespace {

void Settle() {
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

CheckResult Result(const char* id, const char* title, CheckStatus status, const char* reason,
                   bool fix = false) {
    CheckResult result;
    result.id = id;
    result.titleRu = title;
    result.status = status;
    result.reasonRu = reason;
    if (fix)
        result.fix.kind = Readiness::Fix::Kind::WriteManifest;
    return result;
}

// A CryptoPro CSP and Rutoken workstation with Google Chrome and Chromium:
// one browser not wired yet, a licence with a term.
std::vector<CheckResult> Results() {
    return {
        Result("smartcard_service", "Служба смарт-карт", CheckStatus::Ok,
               "Служба смарт-карт pcscd включена и работает."),
        Result("smartcard_readers", "Считыватели", CheckStatus::Ok,
               "Найден считыватель с картой: Aktiv Rutoken ECP 00 00."),
        Result("token_library", "Библиотека токена", CheckStatus::Ok,
               "Библиотека Рутокен librtpkcs11ecp.so загружается, версия 2.17 (Aktiv Co.)."),
        Result("crypto_provider", "Криптопровайдер", CheckStatus::Warn,
               "КриптоПро CSP 5.0.13000: временная лицензия, до окончания 23 дней."),
        Result("browser_plugin.chrome", "Плагин в браузере Google Chrome", CheckStatus::Ok,
               "Плагин подключён к браузеру Google Chrome."),
        Result("browser_plugin.chromium", "Плагин в браузере Chromium", CheckStatus::Fail,
               "Плагин не подключён к браузеру Chromium — нажмите «Исправить».",
               true),
        Result("browser_extension.chrome", "Расширение плагина в браузере Google Chrome",
               CheckStatus::Ok,
               "Расширение плагина установлено и включено в браузере Google Chrome (в 2 "
               "профилях)."),
        Result("browser_extension.chromium", "Расширение плагина в браузере Chromium",
               CheckStatus::Warn,
               "Расширение плагина установится в браузере Chromium при его следующем запуске — "
               "перезапустите браузер."),
        Result("root_certificates", "Корневые сертификаты", CheckStatus::Ok,
               "Корневые сертификаты установлены (2 из 2)."),
        Result("trusted_sites", "Доверенные сайты", CheckStatus::Ok,
               "Доверенные сайты плагина КриптоПро добавлены (3)."),
    };
}

// The user's certificates on the token: the window names their owner, the
// reasons (log, report) only the thumbprint prefix and the organisation.
CheckResult Certificate(const char* id, CheckStatus status, const char* shown, const char* masked,
                        bool fix = false) {
    CheckResult result = Result(id, "Сертификат", status, masked);
    result.shownRu = shown;
    if (fix)
        result.fix.kind = Readiness::Fix::Kind::AddIntermediateCertificates;
    return result;
}

std::vector<CheckResult> CertificateResults() {
    return {
        Certificate("user_certificate.3fa1c2d9", CheckStatus::Ok,
                    "Сертификат Иванов И. И.: действует до 12.03.2027.",
                    "Сертификат 3fa1c2d9 (ООО Ромашка): действует до 12.03.2027."),
        Certificate("user_certificate.8b02e4f1", CheckStatus::Warn,
                    "Сертификат Петрова А. С.: истекает через 12 дней — продлите его в "
                    "удостоверяющем центре.",
                    "Сертификат 8b02e4f1 (ООО Ромашка): истекает через 12 дней — продлите его в "
                    "удостоверяющем центре."),
        Certificate("user_certificate.c71d5a60", CheckStatus::Fail,
                    "Сертификат Сидоров П. П.: цепочка не построена — нет промежуточного "
                    "сертификата «УЦ Тестовый 2024»; он есть в настройках — нажмите "
                    "«Исправить», чтобы установить его.",
                    "Сертификат c71d5a60 (АО Тест): цепочка не построена — нет промежуточного "
                    "сертификата «УЦ Тестовый 2024»; он есть в настройках — нажмите "
                    "«Исправить», чтобы установить его.",
                    true),
    };
}

void Feed(Branch::ReadinessWidget* block, const std::vector<CheckResult>& results = Results()) {
    QStringList ids;
    QStringList titles;
    for (const CheckResult& result : results) {
        ids << QString::fromStdString(result.id);
        titles << QString::fromStdString(result.titleRu);
    }
    block->onPlanned(ids, titles);
    for (const CheckResult& result : results)
        block->onChecked(result);
    block->onFinished();
}

TestSupport::TextFitReport report;

bool Save(QWidget* widget, const QString& out, const QString& name) {
    Settle();
    report.Add(name, widget);
    const QString path = out + "/" + name + ".png";
    if (widget->grab().save(path))
        return true;
    qWarning("cannot write %s", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(application);
    // Set by the window too, but the block alone is drawn before it exists.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    const QString out = app.arguments().value(1);
    if (out.isEmpty() || !QDir().mkpath(out)) {
        qWarning("usage: render_readiness OUTDIR");
        return 2;
    }
    QDependent::ResourceLoader::RegisterMetatypes();
    Branch::LoadFonts();
    bool ok = true;

    // The block by itself, as wide as the window's left column.
    {
        QFrame host;
        host.setStyleSheet("QFrame {background: white;} * {font-family: Ubuntu;}");
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(24, 8, 24, 24);
        auto* block = new Branch::ReadinessWidget(&host);
        block->setFixedWidth(523);
        layout->addWidget(block);
        Feed(block);
        host.resize(571, 420);
        host.show();
        ok = Save(&host, out, "readiness_block") && ok;
    }
    {
        QFrame host;
        host.setStyleSheet("QFrame {background: white;} * {font-family: Ubuntu;}");
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(24, 8, 24, 24);
        auto* block = new Branch::ReadinessWidget(&host);
        block->setFixedWidth(523);
        layout->addWidget(block);
        Feed(block, CertificateResults());
        host.resize(571, 300);
        host.show();
        ok = Save(&host, out, "readiness_certificates") && ok;
    }

    // The window at the end of a configuration of CryptoPro CSP with
    // Rutoken's drivers (the worker is not started: only given results
    // reach the block).
    {
        auto connector = std::make_shared<ConnectorDouble>();
        Branch::MainWindow window(nullptr, QDependent::Application::kWindowFlags_, connector);
        window.Init();
        window.show();
        Settle();
        auto* screen = window.findChild<Branch::CheckPCScreen*>();
        QTest::mouseClick(TestSupport::CheckScreenWidgets(screen).startCheckingButton,
                          Qt::LeftButton);
        connector->cfg = std::make_shared<Core::Configuration>();
        Core::Packages packages;
        for (const char* name : {"КриптоПро CSP", "Плагин ЭЦП", "Драйверы Рутокен"})
            packages.push_back(std::make_shared<ScriptedPackage>(name, Core::Status::Ok));
        connector->cfg->SetCryptoProRutokenPackages(packages);
        connector->EmitCfgDownloaded();
        Settle();
        for (const char* name : {"КриптоПро CSP", "Плагин ЭЦП", "Драйверы Рутокен"})
            connector->EmitPkgStatusUpdated(name, Core::Status::NotFound, 0);
        connector->EmitPkgsChecked(false);
        Settle();
        QTest::mouseClick(TestSupport::CheckScreenWidgets(screen).startConfigureButton,
                          Qt::LeftButton);
        for (const char* name : {"КриптоПро CSP", "Плагин ЭЦП", "Драйверы Рутокен"})
            connector->EmitPkgStatusUpdated(name, Core::Status::Ok, 0);
        connector->PlayConfigured(true);
        connector->PlayCertificates(true);
        Settle();
        if (!screen->Readiness()) {
            qWarning("no readiness block after the configuration");
            return 1;
        }
        Feed(screen->Readiness());
        ok = Save(&window, out, "window_readiness") && ok;
        // Made taller, as a user would to see every check.
        window.resize(800, 900);
        ok = Save(&window, out, "window_readiness_resized") && ok;
        if (screen->Readiness()->RowsArea()->verticalScrollBar()->maximum() > 0) {
            qWarning("the taller window still scrolls the readiness rows");
            ok = false;
        }
        // Maximised on a wide screen: the column takes the room, up to a
        // readable line.
        window.resize(1600, 900);
        ok = Save(&window, out, "window_readiness_wide") && ok;
        if (screen->findChild<QWidget*>("bodyWidgetFrame")->width() < 700) {
            qWarning("the wide window keeps the narrow column");
            ok = false;
        }
        // Left on screen for a screenshot of the whole display, if asked.
        if (qEnvironmentVariableIsSet("KAVREL_RENDER_HOLD_MS")) {
            QTimer::singleShot(qEnvironmentVariableIntValue("KAVREL_RENDER_HOLD_MS"), &app,
                               &QApplication::quit);
            app.exec();
        }
    }
    if (!report.Write(out + "/text_fit.json")) {
        qWarning("cannot write %s/text_fit.json", qPrintable(out));
        ok = false;
    }
    return ok ? 0 : 1;
}
