// The program as shipped, pointed at services on this machine for the
// end-to-end run and the demonstration. Never installed. Environment:
//   KAVREL_TEST_CONFIG_URL, KAVREL_TEST_LOG_URL  the two services
//   KAVREL_TEST_PUBLIC_KEY  the key the configuration document is signed with
//   KAVREL_TEST_CA        a CA file that this run, and only it, trusts
//   KAVREL_TEST_SETTINGS  the settings file in place of /etc/orvant-installer's
//                         (unset: none at all)
//   KAVREL_TEST_CPCONFIG, KAVREL_TEST_CERTMGR   stand-ins for the crypto tools
//   KAVREL_TEST_APT_CONFIG  a stand-in for apt-config, which the proxy choice asks
//   KAVREL_TEST_READINESS_ROOT  what stands for "/" to diagnose's checks (token
//                         libraries); SOFTHSM2_CONF is kept for a test token
//   KAVREL_TEST_STATE_DIR  root's state (signed documents' serials); unset:
//                         "orvant-state" under XDG_DATA_HOME when that is set
//   KAVREL_TEST_DUMP      a file that receives, several times a second, what
//                         the windows show (texts, buttons and where they are,
//                         the part of the screen each text belongs to, and the
//                         widget with the keyboard focus as a screen reader
//                         names it)
// As root the program rebuilds its environment from nothing; this build
// puts back the variables above and the test's own data and desktop
// directories (XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME,
// XDG_CONFIG_DIRS), QT_QPA_PLATFORM and QT_SCALE_FACTOR, so that a test can
// run it in a directory of its own.
#include <cstdlib>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include "branch/startup.h"
#include "platform/linux/tools.h"
#include "app/start.h"
#include "support/scoped_limits.h"

namespace {

QString AccessibleText(QWidget* w, QAccessible::Text which) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(which) : QString();
}

// The nearest named ancestor: the form's frame a text sits in.
QString Area(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (!p->objectName().isEmpty())
            return p->objectName();
    return QString();
}

QJsonObject Focus(QWidget* window) {
    QWidget* f = QApplication::focusWidget();
    if (!f || f->window() != window)
        return QJsonObject();
    return QJsonObject{{"name", AccessibleText(f, QAccessible::Name)},
                       {"description", AccessibleText(f, QAccessible::Description)},
                       {"class", f->metaObject()->className()},
                       {"object", f->objectName()}};
}

QJsonObject Describe(QWidget* window) {
    QJsonArray labels;
    QJsonArray buttons;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty())
                labels.append(QJsonObject{{"text", label->text()},
                                          {"enabled", label->isEnabled()},
                                          {"area", Area(label)}});
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            const QPoint c = button->mapToGlobal(button->rect().center());
            buttons.append(QJsonObject{{"text", button->text()},
                                       {"name", AccessibleText(button, QAccessible::Name)},
                                       {"enabled", button->isEnabled()},
                                       {"x", c.x()},
                                       {"y", c.y()}});
        }
    }
    return QJsonObject{{"title", window->windowTitle()},
                       {"class", window->metaObject()->className()},
                       {"labels", labels},
                       {"buttons", buttons},
                       {"focus", Focus(window)}};
}

void Dump(const QString& path) {
    QJsonArray windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            windows.append(Describe(w));
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{"windows", windows}}).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

}  // namespace

extern char** environ;

namespace {

bool IsTestVariable(const QByteArray& name) {
    static const QList<QByteArray> kNames = {"XDG_DATA_HOME",   "XDG_DATA_DIRS",
                                             "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                             "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                                             "SOFTHSM2_CONF"};
    return name.startsWith("KAVREL_TEST_") || kNames.contains(name);
}

std::vector<std::pair<QByteArray, QByteArray>> TestVariables() {
    std::vector<std::pair<QByteArray, QByteArray>> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const int equals = text.indexOf('=');
        if (equals > 0 && IsTestVariable(text.left(equals)))
            variables.emplace_back(text.left(equals), text.mid(equals + 1));
    }
    return variables;
}

}  // namespace

int main(int argc, char** argv) {
    TestSupport::ScopedLimits limits;
    Kavrel::App::ProgramHooks hooks;
    hooks.afterEnvironment = [variables = TestVariables()] {
        for (const auto& [name, value] : variables)
            qputenv(name.constData(), value);
    };
    hooks.beforePrepare = [&limits] {
        auto& urls = Kavrel::Branch::ServiceAddresses();
        if (qEnvironmentVariableIsSet("KAVREL_TEST_CONFIG_URL"))
            urls.config = qEnvironmentVariable("KAVREL_TEST_CONFIG_URL").toStdString();
        if (qEnvironmentVariableIsSet("KAVREL_TEST_PUBLIC_KEY"))
            urls.configPublicKey = qEnvironmentVariable("KAVREL_TEST_PUBLIC_KEY").toStdString();
        if (qEnvironmentVariableIsSet("KAVREL_TEST_LOG_URL"))
            urls.log = qEnvironmentVariable("KAVREL_TEST_LOG_URL").toStdString();
        const QString ca = qEnvironmentVariable("KAVREL_TEST_CA");
        if (!ca.isEmpty()) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.addCaCertificates(QSslCertificate::fromPath(ca));
            QSslConfiguration::setDefaultConfiguration(config);
        }
        const QString state = qEnvironmentVariableIsSet("KAVREL_TEST_STATE_DIR")
                                  ? qEnvironmentVariable("KAVREL_TEST_STATE_DIR")
                              : qEnvironmentVariableIsSet("XDG_DATA_HOME")
                                  ? qEnvironmentVariable("XDG_DATA_HOME") + "/orvant-state"
                                  : QString();
        if (!state.isEmpty())
            limits.StateDirAt(state.toStdString());
        // The machine's own settings never reach a test or the demonstration.
        limits.SettingsAt(qEnvironmentVariableIsSet("KAVREL_TEST_SETTINGS")
                              ? qEnvironmentVariable("KAVREL_TEST_SETTINGS").toStdString()
                              : "/nonexistent/orvant-installer-loopback/settings.conf");
        using Kavrel::Platform::Tools;
        if (qEnvironmentVariableIsSet("KAVREL_TEST_CPCONFIG"))
            limits.Redirect(Tools::kCpconfig_, qEnvironmentVariable("KAVREL_TEST_CPCONFIG"));
        if (qEnvironmentVariableIsSet("KAVREL_TEST_CERTMGR"))
            limits.Redirect(Tools::kCertmgr_, qEnvironmentVariable("KAVREL_TEST_CERTMGR"));
        if (qEnvironmentVariableIsSet("KAVREL_TEST_READINESS_ROOT"))
            limits.ReadinessRootAt(qEnvironmentVariable("KAVREL_TEST_READINESS_ROOT").toStdString());
        if (qEnvironmentVariableIsSet("KAVREL_TEST_APT_CONFIG"))
            limits.Redirect(Tools::kAptConfig_, qEnvironmentVariable("KAVREL_TEST_APT_CONFIG"));
        const QString dump = qEnvironmentVariable("KAVREL_TEST_DUMP");
        if (!dump.isEmpty()) {
            auto* timer = new QTimer(qApp);
            QObject::connect(timer, &QTimer::timeout, [dump] { Dump(dump); });
            timer->start(150);
        }
    };
    return Kavrel::App::Start(argc, argv, hooks);
}
