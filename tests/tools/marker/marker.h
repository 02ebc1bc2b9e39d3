#pragma once

// A plug-in that does nothing but leave a file behind when a process loads
// it: proof that a caller-chosen library was loaded.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void KavrelLeaveMarker() {
    const char* path = std::getenv("KAVREL_TEST_MARKER");
    if (!path)
        return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs("loaded\n", file);
        std::fclose(file);
    }
}
