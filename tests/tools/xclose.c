/* xclose TITLE [SECONDS]: waits for a top-level window titled TITLE and asks
 * it to close with WM_DELETE_WINDOW, the way a window manager does. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Searches the window tree for an exact title every tenth of a second and, on the first match,
   sends that window a close request and ends. A title is compared with _NET_WM_NAME first and, if
   that is absent or differs, with the older WM_NAME. */
static int title_is(Display* d, Window w, const char* title) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    int match = 0;
    /* Xlib puts a zero byte after the data it returns, so strcmp can be used on it. The length is
       in 32-bit units: 1024 means up to 4096 bytes. */
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success && data) {
        match = strcmp((char*)data, title) == 0;
        XFree(data);
    }
    if (!match) {
        char* name = NULL;
        if (XFetchName(d, w, &name) && name) {
            match = strcmp(name, title) == 0;
            XFree(name);
        }
    }
    return match;
}

/* Goes depth first and tests a window before its children, because a window manager may have put
   the titled window inside a frame of its own. The root itself is not tested; 0 means not found. */
static Window find(Display* d, Window root, const char* title) {
    Window r, p, *kids = NULL;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &r, &p, &kids, &n))
        return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        if (title_is(d, kids[i], title))
            found = kids[i];
        else
            found = find(d, kids[i], title);
    }
    if (kids)
        XFree(kids);
    return found;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: xclose TITLE [SECONDS]\n");
        return 2;
    }
    double seconds = argc > 2 ? atof(argv[2]) : 30;
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xclose: cannot open display\n");
        return 2;
    }
    /* Only the pauses are counted, not the time of the searches. With 0 seconds there is no search
       at all and the result is 1. */
    for (double waited = 0; waited < seconds; waited += 0.1) {
        Window w = find(d, DefaultRootWindow(d), argv[1]);
        if (w) {
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
            e.xclient.data.l[1] = CurrentTime;
            /* With an empty event mask the event goes to the client that created the window. Exit
               code 0 means the request was sent, not that the window has closed. */
            XSendEvent(d, w, False, NoEventMask, &e);
            XFlush(d);
            XCloseDisplay(d);
            return 0;
        }
        usleep(100000);
    }
    fprintf(stderr, "xclose: no window titled %s\n", argv[1]);
    XCloseDisplay(d);
    return 1;
}
