#pragma once

#include <vector>

#include "privilege/session.h"

// What every kind of run does first, window or not: identifiers, rights,
// directories and the log file. Needs no toolkit beyond Qt Core.
namespace Kavrel::QDependent {

void PrepareSystem();
void LogSystem();
// The start record: program, version, system, user and rights, one INFO line.
void LogStartInfo();

// Data directory, log file and the start-up lines gathered before the log
// was open.
void PrepareCore(const std::vector<Privilege::Note>& notes);

}  // namespace Kavrel::QDependent
