/* Publishes bus addresses on an X display the way a desktop session does,
 * for tests of what root does with them:
 *   publish_bus DISPLAY SESSION-ADDRESS ACCESSIBILITY-ADDRESS
 * The session address goes where dbus-launch's autolaunch looks for it (the
 * owner of "_DBUS_SESSION_BUS_SELECTION_<user>_<machine id>" for user root,
 * property "_DBUS_SESSION_BUS_ADDRESS"); the accessibility address into the
 * root window's "AT_SPI_BUS", where toolkits look when they run as root.
 * Prints "ready" once both are set and keeps them until it is ended. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

static int ReadMachineId(char* id, size_t size) {
    const char* files[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        FILE* file = fopen(files[i], "r");
        if (!file)
            continue;
        const int got = fgets(id, (int)size, file) != NULL;
        fclose(file);
        if (got) {
            id[strcspn(id, "\n")] = '\0';
            return id[0] != '\0';
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: publish_bus DISPLAY SESSION-ADDRESS ACCESSIBILITY-ADDRESS\n");
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        fprintf(stderr, "publish_bus: cannot open display %s\n", argv[1]);
        return 1;
    }
    char machine[128];
    if (!ReadMachineId(machine, sizeof machine)) {
        fprintf(stderr, "publish_bus: no machine id\n");
        return 1;
    }
    char selection[256];
    snprintf(selection, sizeof selection, "_DBUS_SESSION_BUS_SELECTION_root_%s", machine);
    const Window root = DefaultRootWindow(display);
    const Window owner = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const long pid = (long)getpid();
    XChangeProperty(display, owner, XInternAtom(display, "_DBUS_SESSION_BUS_ADDRESS", False),
                    XA_STRING, 8, PropModeReplace, (const unsigned char*)argv[2],
                    (int)strlen(argv[2]));
    XChangeProperty(display, owner, XInternAtom(display, "_DBUS_SESSION_BUS_PID", False),
                    XA_CARDINAL, 32, PropModeReplace, (const unsigned char*)&pid, 1);
    XSetSelectionOwner(display, XInternAtom(display, selection, False), owner, CurrentTime);
    XChangeProperty(display, root, XInternAtom(display, "AT_SPI_BUS", False), XA_STRING, 8,
                    PropModeReplace, (const unsigned char*)argv[3], (int)strlen(argv[3]));
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
