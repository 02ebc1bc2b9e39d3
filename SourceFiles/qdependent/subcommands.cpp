/*
 * Holds the table that ties each subcommand word to the Fleet function running it and to its help
 * text.
 */
#include "qdependent/application.h"

#include "fleet/kit_run.h"

namespace Kavrel::QDependent {

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> kCommands = {
        {"check", &Fleet::RunCheck, "check a kit without changing anything"},
        {"apply", &Fleet::RunApply, "install and configure what a kit is missing"},
    };
    return kCommands;
}

}  // namespace Kavrel::QDependent
