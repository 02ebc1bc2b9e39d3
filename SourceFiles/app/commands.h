#pragma once

#include <vector>

#include "qdependent/application.h"

namespace Kavrel::App {

// The program's commands beside its window, in the order --help lists them.
const std::vector<QDependent::Subcommand>& Commands();

}  // namespace Kavrel::App
