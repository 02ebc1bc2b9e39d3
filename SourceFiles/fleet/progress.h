#pragma once

#include <mutex>
#include <string>

namespace Kavrel::Fleet {

// A run's progress on standard error, one step at a time. On a terminal the
// step's line is rewritten in place as it goes (package, action,
// percentage); otherwise each change is a plain line of its own.
class Progress {
public:
    Progress();
    explicit Progress(bool terminal);

    void SetSteps(int total) { total_ = total; }
    // The step under way: what it is doing, with a percentage when >= 0.
    void Update(int step, const std::string& name, const std::string& action, int percent = -1);
    // The step's outcome; ends its line.
    void Finish(int step, const std::string& name, const std::string& outcome);

private:
    std::string Prefix(int step, const std::string& name) const;

    bool terminal_;
    int total_ = 0;
    std::mutex lock_;
    std::string last_;  // the plain line printed last, not repeated
};

}  // namespace Kavrel::Fleet
