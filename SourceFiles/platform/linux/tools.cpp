#include "platform/linux/tools.h"

#include <map>

#include <QCoreApplication>
#include <string>

namespace Kavrel::Platform {
namespace {

// Written by tests before any run, read-only afterwards.
std::map<std::string, QString>& Redirects() {
    static std::map<std::string, QString> redirects;
    return redirects;
}

}  // namespace

QString Tools::Program(const char* tool) {
    const auto found = Redirects().find(tool);
    if (found != Redirects().end())
        return found->second;
    if (std::string(tool) == kSelf_)
        return QCoreApplication::applicationFilePath();
    return QString::fromUtf8(tool);
}

QProcessEnvironment Tools::CLocaleEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANG", "C");
    environment.insert("LC_ALL", "C");
    return environment;
}

void Tools::RedirectForTests(const char* tool, const QString& program) {
    Redirects()[tool] = program;
}

void Tools::ResetForTests() {
    Redirects().clear();
}

}  // namespace Kavrel::Platform
