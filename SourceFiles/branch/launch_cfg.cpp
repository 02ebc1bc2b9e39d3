#include "branch/launch_cfg.h"

namespace Kavrel::Branch {

void LaunchCfg::Init(const QStringList& arguments) {
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--started-user"))
            continue;
        if (i + 1 >= arguments.size())
            break;
        startedUser_ = arguments[i + 1].toStdString();
        ++i;  // the value is never read as an option
    }
}

}  // namespace Kavrel::Branch
