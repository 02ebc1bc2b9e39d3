#pragma once

#include <vector>

#include "app/start.h"

namespace Kavrel::App {

// The program's commands beside its window, in the order --help lists them.
const std::vector<Subcommand>& Commands();

}  // namespace Kavrel::App
