// SPDX-License-Identifier: MIT
// Looks at a real X display for the desktop tests and the headless run:
//   xprobe find TITLE [MS]      waits for a window whose title contains TITLE, prints its id
//   xprobe geometry WINDOW      prints x y width height of its client area
//   xprobe frame WINDOW         the same of the top-level window holding it (a frame, or itself)
//   xprobe class WINDOW         prints the class part of its WM_CLASS
//   xprobe close WINDOW         asks it to close, as its close box does
//   xprobe grab WINDOW FILE [MS] saves its client area as a PNG, with MS once it is painted
//   xprobe focus                prints the window that has the keyboard focus
//   xprobe transient WINDOW     prints the window it belongs to (0 for none)
//   xprobe other TITLE          stands for another program: shows a window of
//                               its own, gives it the focus, prints its id and
//                               stays until it is killed
//   xprobe watch WINDOW X Y MS  for MS, prints "TIME RRGGBB" for the pixel at X,Y of
//                               the window at the start and at each change; TIME is
//                               the monotonic clock's (std::chrono::steady_clock) in ms
//   xprobe keyrepeat            prints 1 when the server repeats a key held down, else 0
//   xprobe popup [MS]           waits for a menu or other popup that has taken the keyboard, prints its id
#include <QImage>
#include <X11/Xatom.h>
#include <cstdint>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window findByTitle(Display *dpy, Window w, const char *title)
{
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = std::strstr(name, title) != nullptr;
        XFree(name);
        XWindowAttributes attrs;
        if (match && XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = findByTitle(dpy, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

QImage grabWindow(Display *dpy, Window w, const XWindowAttributes &attrs)
{
    XImage *image = XGetImage(dpy, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage out(attrs.width, attrs.height, QImage::Format_RGB32);
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            out.setPixel(x, y, qRgb((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff));
        }
    XDestroyImage(image);
    return out;
}

bool isUniform(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
    return true;
}

void printGeometry(Display *dpy, Window w, const XWindowAttributes &attrs)
{
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    std::printf("%d %d %d %d\n", x, y, attrs.width, attrs.height);
}

} // namespace

int run(Display *dpy, int argc, char *argv[]);

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    const int code = run(dpy, argc, argv);
    XCloseDisplay(dpy);
    return code;
}

int run(Display *dpy, int argc, char *argv[])
{
    const std::string command = argv[1];
    if (command == "cursor") {
        // The cursor on screen: its name, where it has one, and a digest of its picture.
        XFixesCursorImage *cursor = XFixesGetCursorImage(dpy);
        if (!cursor)
            return 1;
        std::uint64_t digest = 1469598103934665603ull;
        for (int i = 0; i < cursor->width * cursor->height; ++i)
            digest = (digest ^ std::uint64_t(cursor->pixels[i] & 0xFFFFFFFF)) * 1099511628211ull;
        std::printf("%s %llx\n", cursor->name && *cursor->name ? cursor->name : "-", static_cast<unsigned long long>(digest));
        XFree(cursor);
        return 0;
    }
    if (command == "focus") {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        std::printf("%lu\n", focus);
        return 0;
    }
    if (command == "popup") {
        // Menus and the like are override-redirect windows at the top, and
        // take the keyboard: until then keys sent would go elsewhere. Whether
        // another client holds it shows by trying to grab it.
        const int ms = argc > 2 ? std::atoi(argv[2]) : 10000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Window root, parent, *children = nullptr;
            unsigned int count = 0;
            Window found = 0;
            if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
                for (unsigned int i = 0; i < count && !found; ++i) {
                    XWindowAttributes attrs;
                    if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable
                        && attrs.override_redirect && attrs.width > 3 && attrs.height > 3)
                        found = children[i];
                }
                if (children)
                    XFree(children);
            }
            if (found) {
                const int grab = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
                if (grab == GrabSuccess) {
                    XUngrabKeyboard(dpy, CurrentTime);
                    XFlush(dpy);
                } else if (grab == AlreadyGrabbed) {
                    std::printf("%lu\n", found);
                    return 0;
                }
            }
            if (std::chrono::steady_clock::now() >= until)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (command == "keyrepeat") {
        XKeyboardState state{};
        XGetKeyboardControl(dpy, &state);
        std::printf("%d\n", state.global_auto_repeat == AutoRepeatModeOn ? 1 : 0);
        return 0;
    }
    if (argc < 3)
        return 2;
    if (command == "other") {
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1300, 850, 200, 100, 0, 0, 0xffffff);
        XStoreName(dpy, w, argv[2]);
        XSelectInput(dpy, w, StructureNotifyMask);
        XMapWindow(dpy, w);
        XEvent event;
        do
            XNextEvent(dpy, &event);
        while (event.type != MapNotify);
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XSync(dpy, False);
        std::printf("%lu\n", w);
        std::fflush(stdout);
        for (;;)
            XNextEvent(dpy, &event);
    }
    if (command == "find") {
        const int ms = argc > 3 ? std::atoi(argv[3]) : 10000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (Window w = findByTitle(dpy, DefaultRootWindow(dpy), argv[2])) {
                std::printf("%lu\n", w);
                return 0;
            }
            if (std::chrono::steady_clock::now() >= until)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const Window w = std::stoul(argv[2]);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs))
        return 1;
    if (command == "transient") {
        Window owner = 0;
        if (!XGetTransientForHint(dpy, w, &owner))
            owner = 0;
        std::printf("%lu\n", owner);
        return 0;
    }
    if (command == "geometry") {
        printGeometry(dpy, w, attrs);
        return 0;
    }
    if (command == "frame") {
        Window top = w;
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(dpy, top, &root, &parent, &children, &count))
                return 1;
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            top = parent;
        }
        XWindowAttributes frame;
        if (!XGetWindowAttributes(dpy, top, &frame))
            return 1;
        printGeometry(dpy, top, frame);
        return 0;
    }
    if (command == "class") {
        XClassHint hint{};
        if (!XGetClassHint(dpy, w, &hint))
            return 1;
        std::printf("%s\n", hint.res_class ? hint.res_class : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
        return 0;
    }
    if (command == "close") {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &event);
        XSync(dpy, False);
        return 0;
    }
    if (command == "watch" && argc > 5) {
        const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[5]));
        long last = -1;
        while (std::chrono::steady_clock::now() < until) {
            XImage *image = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
            const auto now = std::chrono::steady_clock::now();
            if (!image)
                return 1;
            const long pixel = long(XGetPixel(image, 0, 0) & 0xFFFFFF);
            XDestroyImage(image);
            if (pixel != last) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
                std::printf("%lld %06lx\n", static_cast<long long>(ms), pixel);
                std::fflush(stdout);
                last = pixel;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    if (command == "grab" && argc > 3) {
        // With MS: once the window is painted, that is not of one colour and
        // the same in two grabs in a row, or when MS have passed.
        const int ms = argc > 4 ? std::atoi(argv[4]) : 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        QImage shot = grabWindow(dpy, w, attrs);
        while (ms > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QImage next = grabWindow(dpy, w, attrs);
            const bool painted = !next.isNull() && next == shot && !isUniform(next);
            shot = next;
            if (painted)
                break;
        }
        return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
    }
    return 2;
}
