#include <cstdio>
#include <exception>

#include "core/logger.h"
#include "qdependent/application.h"

int main(int argc, char** argv) {
    try {
        Kavrel::QDependent::CopyDisplayArguments(argc, argv);
        Kavrel::QDependent::Application app(argc, argv);
        if (app.Prepare() != 0)
            return 2;
        const int code = app.exec();
        Kavrel::Core::Logger::EnableSending(false);
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvant-installer: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "orvant-installer: unexpected error\n");
        return 1;
    }
}
