/* A library that leaves "<its own path>.loaded" behind when a process loads
 * it: proof that a caller-chosen library was loaded, by a process whose
 * environment the caller does not control. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

static const char kKavrelMarkerAnchor = 0;

__attribute__((constructor)) static void KavrelLeaveMarkerBesideMe(void) {
    Dl_info info;
    if (!dladdr(&kKavrelMarkerAnchor, &info) || !info.dli_fname)
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s.loaded", info.dli_fname);
    FILE* file = fopen(path, "a");
    if (file) {
        fputs("loaded\n", file);
        fclose(file);
    }
}
