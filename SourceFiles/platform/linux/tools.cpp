#include "platform/linux/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <QCoreApplication>

#include "core/limits.h"
#include "core/text.h"
#include "privilege/environment.h"

namespace Kavrel::Platform {

QString Tools::Program(const char* tool) {
    const Core::Limits limits = Core::Limits::Current();
    const auto found = limits.tools.find(tool);
    if (found != limits.tools.end())
        return found->second;
    // Checked before Resolve, which would look for the bare name in the system directories and
    // miss a copy running from elsewhere.
    if (std::string(tool) == kSelf_)
        return QCoreApplication::applicationFilePath();
    return QString::fromStdString(Resolve(tool));
}

std::string Tools::Resolve(const std::string& tool) {
    if (!tool.empty() && tool.front() == '/')
        return tool;
    // The fixed directories only: the caller's PATH never chooses what runs
    // as root. A tool found nowhere keeps the first directory's path, so the
    // failure names a real place.
    const std::vector<std::string> directories = Core::Split(Privilege::kFixedPath, ':');
    for (const std::string& directory : directories) {
        const std::string candidate = directory + "/" + tool;
        struct stat info {};
        // Directories can pass the X_OK test too, hence the regular file check. stat follows
        // symbolic links, so a link to an executable is accepted.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return directories.front() + "/" + tool;
}

QProcessEnvironment Tools::ChildEnvironment() {
    QProcessEnvironment environment;
    for (const std::string& entry : Privilege::ChildEnvironment()) {
        const std::size_t equals = entry.find('=');
        // Split at the first equals sign only, so "OPTS=a=b" gives OPTS the value "a=b"; an entry
        // without a name is skipped.
        if (equals != std::string::npos && equals > 0)
            environment.insert(QString::fromLocal8Bit(entry.data(), int(equals)),
                               QString::fromLocal8Bit(entry.data() + equals + 1,
                                                      int(entry.size() - equals - 1)));
    }
    return environment;
}

QProcessEnvironment Tools::CLocaleEnvironment() {
    QProcessEnvironment environment = ChildEnvironment();
    environment.insert("LANG", "C");
    environment.insert("LC_ALL", "C");
    return environment;
}

}  // namespace Kavrel::Platform
