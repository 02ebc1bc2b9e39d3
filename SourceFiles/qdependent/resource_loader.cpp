#include "qdependent/resource_loader.h"

#include <QFontDatabase>
#include <QMetaType>

#include "core/logger.h"

// The resource collection lives in the static library; registering it from a
// static initialiser here keeps the linker from dropping it.
static void RegisterApplicationResources() {
    Q_INIT_RESOURCE(application);
}
namespace {
const bool kResourcesRegistered = (RegisterApplicationResources(), true);
}

namespace Kavrel::QDependent::ResourceLoader {

void RegisterMetatypes() {
    (void)kResourcesRegistered;
    qRegisterMetaType<MetaTypes::CoreStatus>("::Kavrel::QDependent::MetaTypes::CoreStatus");
}

void LoadFont(const QString& path) {
    if (QFontDatabase::addApplicationFont(path) == -1) {
        const std::string message =
            ("QFontDatabase::addApplicationFont(" + path + ") returned -1").toStdString();
        Core::Logger::FuncFailed("LoadFont", message.c_str());
    }
}

}  // namespace Kavrel::QDependent::ResourceLoader
