#pragma once

#include "qdependent/application.h"

namespace Kavrel::App {

// The program: its window, or one of its commands. A build may add steps
// of its own through hooks.
int Start(int argc, char** argv, const QDependent::ProgramHooks& hooks = {});

}  // namespace Kavrel::App
