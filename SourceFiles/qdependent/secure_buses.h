#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "privilege/environment.h"
#include "privilege/session.h"

namespace Kavrel::QDependent {

// As root, before the application object exists: the session bus and the
// accessibility bus the window's toolkit will use. Each is the starting
// user's own socket or none at all; a bus is never started on the program's
// behalf and an address published by someone else is never followed.
// owner: the account whose sockets are accepted. When the display publishes
// the owner's accessibility bus, the toolkit gets it as its session bus too.
// Returns the owner's session bus, for the owner's own programs; empty for
// none.
std::string SecureBuses(const Privilege::CallerEnvironment& caller, const std::string& display,
                        uid_t owner, std::vector<Privilege::Note>& notes);

// The accessibility bus address the display publishes on its root window
// (AT_SPI_BUS), or empty.
std::string PublishedAccessibilityBus(const std::string& display);

}  // namespace Kavrel::QDependent
