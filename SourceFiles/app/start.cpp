#include "app/start.h"

#include "app/commands.h"

namespace Kavrel::App {

int Start(int argc, char** argv, const QDependent::ProgramHooks& hooks) {
    return QDependent::RunProgram(argc, argv, Commands(), hooks);
}

}  // namespace Kavrel::App
