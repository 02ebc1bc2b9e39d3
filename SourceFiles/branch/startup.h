#pragma once

#include <string>

#include "core/service_addresses.h"

namespace Kavrel::Branch {

// The service addresses under the window's names; the start-up (app/)
// has set them before the window is made.
void LoadFonts();

using Core::CfgJsonUrlFor;
using Core::LogsSendingUrlFor;
using Core::ServiceAddresses;
using Core::ServiceUrls;

}  // namespace Kavrel::Branch
