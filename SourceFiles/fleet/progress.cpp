/*
 * Writes numbered progress lines to standard error, rewriting one line in place on a terminal and
 * printing plain lines without immediate repeats elsewhere. The mutex keeps lines from mixing and
 * guards the remembered last line.
 */
#include "fleet/progress.h"

#include <unistd.h>

#include <cstdio>

namespace Kavrel::Fleet {

// Asks about standard error, so redirecting the report on standard output does not change the
// style.
Progress::Progress() : Progress(::isatty(STDERR_FILENO) == 1) {}

Progress::Progress(bool terminal) : terminal_(terminal) {}

std::string Progress::Prefix(int step, const std::string& name) const {
    // The total is known once the configuration document is read.
    const std::string total = total_ > 0 ? std::to_string(total_) : "?";
    return "[" + std::to_string(step) + "/" + total + "] " + name + ": ";
}

void Progress::Update(int step, const std::string& name, const std::string& action, int percent) {
    std::string line = Prefix(step, name) + action;
    std::lock_guard<std::mutex> guard(lock_);
    if (terminal_) {
        if (percent >= 0)
            line += " " + std::to_string(percent) + "%";
        // Returns to the line's start and clears it, so a shorter text leaves no remains.
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        return;
    }
    // Percentages would flood a log: a plain line only when the action changes.
    if (line == last_)
        return;
    last_ = line;
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Progress::Finish(int step, const std::string& name, const std::string& outcome) {
    const std::string line = Prefix(step, name) + outcome;
    std::lock_guard<std::mutex> guard(lock_);
    if (terminal_)
        std::fprintf(stderr, "\r\033[K%s\n", line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // Forgets the last line, so the next update is printed even if it repeats it.
    last_.clear();
}

}  // namespace Kavrel::Fleet
