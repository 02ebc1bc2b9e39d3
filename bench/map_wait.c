/* map_wait TITLE PROGRAM [ARGUMENT...]: starts the program and prints, in
 * milliseconds, how long it took until a top-level window titled TITLE was
 * mapped on the display; then ends the program. Exit 1 after 60 s without. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int titled(Display* d, Window w, const char* title) {
    /* Both atoms are interned with False, so they are created if the server doesn't know them yet.
       The property is then asked for as UTF8_STRING, and Xlib ends the returned data with a zero
       byte, which lets strcmp read it. */
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    int match = 0;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success && data) {
        match = strcmp((char*)data, title) == 0;
        XFree(data);
    }
    return match;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: map_wait TITLE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "map_wait: no display\n");
        return 2;
    }
    /* Events are selected on the root and synced before the fork, so the server already reports
       mappings when the program opens its first window. */
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        /* _exit leaves the parent's copied stdio buffers and exit handlers alone when exec fails. */
        _exit(127);
    }
    int code = 1;
    struct pollfd entry = {ConnectionNumber(d), POLLIN, 0};
    while (now_ms() - start < 60000) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify && titled(d, event.xmap.window, argv[1])) {
                printf("%.1f\n", now_ms() - start);
                code = 0;
                goto done;
            }
        }
        /* Sleeps until the display sends something, at most 100 ms, so the 60 s limit is still
           checked while the display is quiet. */
        poll(&entry, 1, 100);
    }
done:
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(d);
    return code;
}
