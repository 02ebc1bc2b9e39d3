#pragma once

#include <vector>

#include "privilege/command_line.h"
#include "privilege/session.h"

namespace Kavrel::App {

// "bundle --kit KIT --out DIR [--family deb|rpm|pacman] [--config-url URL]":
// saves the document and every file the kit needs for that family in DIR,
// with a manifest, for "apply --from DIR" on a machine with no network.
int RunBundle(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes);

}  // namespace Kavrel::App
