#pragma once

#include <string>

#include "core/service_addresses.h"
#include "qdependent/startup.h"

namespace Kavrel::Branch {

// The start record and the service addresses are shared with the commands
// that run without the window.
using QDependent::LogStartInfo;
void LoadFonts();

using Core::CfgJsonUrlFor;
using Core::LogsSendingUrlFor;
using Core::ServiceAddresses;
using Core::ServiceUrls;

}  // namespace Kavrel::Branch
