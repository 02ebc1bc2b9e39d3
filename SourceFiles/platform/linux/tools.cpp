#include "platform/linux/tools.h"

#include <string>

#include <QCoreApplication>

#include "core/limits.h"

namespace Kavrel::Platform {

QString Tools::Program(const char* tool) {
    const Core::Limits limits = Core::Limits::Current();
    const auto found = limits.tools.find(tool);
    if (found != limits.tools.end())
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

}  // namespace Kavrel::Platform
