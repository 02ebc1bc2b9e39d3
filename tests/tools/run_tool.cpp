// Runs one command through the program's process runner and prints what it
// came to; lets a test kill the runner itself mid-command.
#include <cstdio>

#include <QStringList>

#include "platform/linux/process_runner.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_tool MSECS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    QStringList arguments;
    for (int i = 3; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto result = Kavrel::Platform::RunProcess(
        {QString::fromLocal8Bit(argv[2]), arguments, QString::fromLatin1(argv[1]).toInt()});
    std::printf("%s\n", result.FailureTail().c_str());
    return result.Ok() ? 0 : 1;
}
