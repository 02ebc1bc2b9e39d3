#pragma once

#include <string>

namespace Kavrel::Branch {

void LogStartInfo();
void LoadFonts();

// The configuration document's address for a product type.
std::string CfgJsonUrlFor(const std::string& serviceBase, const std::string& productType);
std::string LogsSendingUrlFor(const std::string& serviceBase);

}  // namespace Kavrel::Branch
