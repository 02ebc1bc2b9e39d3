#include "qdependent/application.h"

namespace Kavrel::QDependent {

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> kCommands = {};
    return kCommands;
}

}  // namespace Kavrel::QDependent
