/* Measures how long a program takes from exec to the first paint of one of
 * its windows, as the X server sees it: the window with the given title is
 * mapped, it draws (a damage report: until then the screen shows whatever
 * was there before), no other window covers it, and it shows drawn content:
 * pixels of several colours (a window background alone, or half filled,
 * does not count). The same measure works
 * for any program, so the product and a bare window are timed alike.
 *
 * usage: first_paint_probe --title TEXT [--timeout-ms N] [--hold] -- COMMAND [ARGS...]
 *
 * Prints one line, `mapped_ms=<n> painted_ms=<n>` (milliseconds after the
 * exec), then ends the command's process group (SIGTERM, SIGKILL after 5 s).
 * With --hold it also prints `pid=<n>` (the command's process) and leaves the
 * command running until its own standard input ends, so a caller can look at
 * the command once its window has painted; then it ends the group as above.
 * Exit status 0 when the paint was seen, 1 on a timeout or an early exit, 2 on
 * bad usage.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Windows come and go while the probe looks at them: a request on a window
 * that has just gone must not end the probe. */
static int ignore_x_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

static int has_title(Display* display, Window window, const char* title) {
    char* name = NULL;
    int same = 0;
    if (XFetchName(display, window, &name) && name != NULL) {
        same = strcmp(name, title) == 0;
        XFree(name);
    }
    if (!same) {
        XTextProperty text;
        if (XGetTextProperty(display, window, &text, XInternAtom(display, "_NET_WM_NAME", False)) && text.value) {
            same = strcmp((const char*)text.value, title) == 0;
            XFree(text.value);
        }
    }
    return same;
}

/* True when the window shows drawn content: at least `content_colours`
 * distinct colours among its pixels (every second one in each direction).
 * A background, or a window caught half filled with its background (the
 * unfilled part black), has one or two; antialiased text or a picture has
 * many more. */
enum { content_colours = 8 };

static int shows_content(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return 0;
    }
    XImage* image =
        XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
    if (image == NULL) {
        return 0;
    }
    unsigned long seen[content_colours];
    int distinct = 0;
    for (int y = 0; y < image->height && distinct < content_colours; y += 2) {
        for (int x = 0; x < image->width && distinct < content_colours; x += 2) {
            const unsigned long pixel = XGetPixel(image, x, y);
            int known = 0;
            for (int i = 0; i < distinct && !known; ++i) {
                known = seen[i] == pixel;
            }
            if (!known) {
                seen[distinct++] = pixel;
            }
        }
    }
    XDestroyImage(image);
    return distinct >= content_colours;
}

/* The child of the root that holds `window` (the window itself when no
 * window manager has framed it). */
static Window top_level_of(Display* display, Window window) {
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = NULL;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
            return window;
        }
        if (children != NULL) {
            XFree(children);
        }
        if (parent == root || parent == None) {
            return window;
        }
        window = parent;
    }
}

/* True when another shown window lies above `window` and overlaps it: what
 * the screen shows there is not this window's content (the pixels read back
 * would be the other window's). */
static int covered(Display* display, Window window) {
    const Window own = top_level_of(display, window);
    XWindowAttributes mine;
    if (!XGetWindowAttributes(display, own, &mine)) {
        return 0;
    }
    Window root = None;
    Window parent = None;
    Window* children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return 0;
    }
    int above = 0;
    int hidden = 0;
    for (unsigned int i = 0; i < count && !hidden; ++i) { /* bottom to top */
        if (children[i] == own) {
            above = 1;
            continue;
        }
        XWindowAttributes other;
        if (above && XGetWindowAttributes(display, children[i], &other) && other.map_state == IsViewable &&
            other.x < mine.x + mine.width && mine.x < other.x + other.width && other.y < mine.y + mine.height &&
            mine.y < other.y + other.height) {
            hidden = 1;
        }
    }
    if (children != NULL) {
        XFree(children);
    }
    return hidden;
}

/* The window shows drawn content on the screen, not under another window. */
static int painted_now(Display* display, Window window) {
    return !covered(display, window) && shows_content(display, window);
}

static void end_group(pid_t child) {
    kill(-child, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(child, NULL, WNOHANG) == child) {
            kill(-child, SIGKILL); /* anything left of its group */
            return;
        }
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
}

/* Waits until standard input ends (the caller is done with the command) or
 * the command ends by itself; true in the second case (it has been waited
 * for). */
static int hold_until_input_ends(pid_t child) {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    char buffer[256];
    for (;;) {
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr, "first_paint_probe: the command ended while it was held\n");
            return 1;
        }
        const int ready = poll(&input, 1, 100);
        if (ready < 0 && errno != EINTR) {
            return 0;
        }
        if (ready > 0 && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            return 0;
        }
    }
}

int main(int argc, char** argv) {
    const char* title = NULL;
    double timeout_ms = 30000;
    int hold = 0;
    int command = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            command = i + 1;
            break;
        }
        if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = argv[++i];
        } else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            timeout_ms = atof(argv[++i]);
        } else if (strcmp(argv[i], "--hold") == 0) {
            hold = 1;
        } else {
            command = 0;
            break;
        }
    }
    if (title == NULL || command == 0 || command >= argc) {
        fprintf(stderr, "usage: first_paint_probe --title TEXT [--timeout-ms N] [--hold] -- COMMAND [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "first_paint_probe: no X display\n");
        return 1;
    }
    int damage_event = 0;
    int damage_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        fprintf(stderr, "first_paint_probe: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double started = now_ms();
    const pid_t child = fork();
    if (child < 0) {
        perror("first_paint_probe: fork");
        return 1;
    }
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[command], argv + command);
        perror("first_paint_probe: exec");
        _exit(127);
    }
    setpgid(child, child);

    Window target = None;
    Damage damage = None;
    double mapped = -1;
    double painted = -1;
    struct pollfd x_connection = {ConnectionNumber(display), POLLIN, 0};
    while (painted < 0) {
        const double left = timeout_ms - (now_ms() - started);
        if (left <= 0) {
            fprintf(stderr, "first_paint_probe: no paint of \"%s\" within %.0f ms\n", title, timeout_ms);
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr, "first_paint_probe: the command ended before its window painted\n");
            return 1;
        }
        if (XPending(display) == 0) {
            const int wait = left < 50 ? (int)left + 1 : 50;
            if (poll(&x_connection, 1, wait) < 0 && errno != EINTR) {
                break;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && target == None && has_title(display, event.xmap.window, title)) {
            target = event.xmap.window;
            mapped = now_ms() - started;
            /* No look at its pixels yet: a window that has not drawn shows
             * what the screen held there before (another window's picture,
             * say). Only what it draws itself, reported as damage, counts. */
            damage = XDamageCreate(display, target, XDamageReportNonEmpty);
        } else if (event.type == damage_event + XDamageNotify && damage != None &&
                   ((XDamageNotifyEvent*)&event)->damage == damage) {
            XDamageSubtract(display, damage, None, None);
            if (painted_now(display, target)) {
                painted = now_ms() - started;
            }
        } else if (event.type == UnmapNotify && event.xunmap.window == target) {
            /* Shown, then hidden again before it painted: wait for the next map. */
            if (damage != None) {
                XDamageDestroy(display, damage);
            }
            damage = None;
            target = None;
        }
    }
    int ended = 0;
    if (painted >= 0) {
        printf("mapped_ms=%.1f painted_ms=%.1f\n", mapped, painted);
        fflush(stdout);
        if (hold) {
            printf("pid=%ld\n", (long)child);
            fflush(stdout);
            ended = hold_until_input_ends(child);
        }
    }
    if (ended) {
        kill(-child, SIGKILL); /* anything left of its group */
    } else {
        end_group(child);
    }
    XCloseDisplay(display);
    return painted >= 0 && !ended ? 0 : 1;
}
