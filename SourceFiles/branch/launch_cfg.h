#pragma once

#include <string>

#include <QStringList>

namespace Kavrel::Branch {

// Reads the starting user from the command line.
class LaunchCfg {
public:
    LaunchCfg() = default;
    void Init(const QStringList& arguments);
    std::string GetStartedUser() const { return startedUser_; }

private:
    std::string startedUser_;
};

}  // namespace Kavrel::Branch
