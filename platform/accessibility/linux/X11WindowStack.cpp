#include "platform/accessibility/linux/X11WindowStack.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kv::platform {

struct X11WindowStack::Impl {
    Display* display = nullptr;
    Atom clientListStacking = 0, wmPid = 0, netWmName = 0, utf8 = 0, wmState = 0;

    Impl() {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        clientListStacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
        wmPid = XInternAtom(display, "_NET_WM_PID", False);
        netWmName = XInternAtom(display, "_NET_WM_NAME", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        wmState = XInternAtom(display, "WM_STATE", False);
    }
    ~Impl() {
        if (display)
            XCloseDisplay(display);
    }

    // Reads a property as raw items; empty on failure.
    std::vector<unsigned char> property(Window w, Atom name, Atom type, int& format, unsigned long& count) {
        Atom actualType = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        count = 0;
        if (XGetWindowProperty(display, w, name, 0, 1 << 16, False, type, &actualType, &format, &count,
                               &after, &data) != Success ||
            !data)
            return {};
        std::size_t unit = format == 32 ? sizeof(long) : format / 8;
        std::vector<unsigned char> bytes(data, data + count * unit);
        XFree(data);
        return bytes;
    }

    std::vector<Window> stacking() {
        int format = 0;
        unsigned long count = 0;
        auto bytes = property(DefaultRootWindow(display), clientListStacking, XA_WINDOW, format, count);
        std::vector<Window> windows;
        if (format == 32 && count) {
            const long* ids = reinterpret_cast<const long*>(bytes.data());
            for (unsigned long i = count; i-- > 0;)
                windows.push_back(Window(ids[i]));
            return windows;
        }
        // No window manager: the root's children, top-most last in XQueryTree's answer.
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) {
            for (unsigned int i = n; i-- > 0;)
                windows.push_back(clientOf(children[i]));
            if (children)
                XFree(children);
        }
        return windows;
    }

    // The window carrying WM_STATE at or below w (the frame's client), else w itself.
    Window clientOf(Window w) {
        int format = 0;
        unsigned long count = 0;
        if (!property(w, wmState, AnyPropertyType, format, count).empty())
            return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        Window found = w;
        if (XQueryTree(display, w, &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                if (!property(children[i], wmState, AnyPropertyType, format, count).empty()) {
                    found = children[i];
                    break;
                }
            }
            if (children)
                XFree(children);
        }
        return found;
    }

    std::optional<X11Toplevel> describe(Window w) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable)
            return std::nullopt;
        X11Toplevel top;
        top.window = w;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        top.frame = Rect(x, y, attrs.width, attrs.height);
        int format = 0;
        unsigned long count = 0;
        auto pidBytes = property(w, wmPid, XA_CARDINAL, format, count);
        if (format == 32 && count)
            top.pid = pid_t(reinterpret_cast<const long*>(pidBytes.data())[0]);
        auto name = property(w, netWmName, utf8, format, count);
        if (format == 8 && count)
            top.title.assign(name.begin(), name.end());
        else if (char* legacy = nullptr; XFetchName(display, w, &legacy) && legacy) {
            top.title = legacy;
            XFree(legacy);
        }
        return top;
    }
};

namespace {

// While one of our calls runs, errors that only say a window vanished between listing and reading it
// (BadWindow, BadMatch, BadDrawable on our own connection) are expected and dropped; every other error
// goes to the handler that was installed before, which is put back afterwards.
class ExpectVanishingWindows {
public:
    explicit ExpectVanishingWindows(Display* display) : display_(display) {
        std::lock_guard lock(mutex());
        XSync(display_, False);
        if (depth()++ == 0) {
            ours() = display_;
            previous() = XSetErrorHandler(&ExpectVanishingWindows::handle);
        }
    }
    ~ExpectVanishingWindows() {
        std::lock_guard lock(mutex());
        XSync(display_, False); // errors of our requests arrive before the handler goes
        if (--depth() == 0) {
            XSetErrorHandler(previous());
            ours() = nullptr;
        }
    }
    ExpectVanishingWindows(const ExpectVanishingWindows&) = delete;
    ExpectVanishingWindows& operator=(const ExpectVanishingWindows&) = delete;

private:
    static int handle(Display* display, XErrorEvent* error) {
        const bool vanished = error->error_code == BadWindow || error->error_code == BadMatch ||
                              error->error_code == BadDrawable;
        if (display == ours() && vanished)
            return 0;
        if (auto chained = previous())
            return chained(display, error);
        return 0;
    }
    static std::recursive_mutex& mutex() {
        static std::recursive_mutex m;
        return m;
    }
    static int& depth() {
        static int d = 0;
        return d;
    }
    static Display*& ours() {
        static Display* d = nullptr;
        return d;
    }
    static XErrorHandler& previous() {
        static XErrorHandler h = nullptr;
        return h;
    }

    Display* display_;
};

} // namespace

X11WindowStack::X11WindowStack() : impl_(std::make_unique<Impl>()) {}

X11WindowStack::~X11WindowStack() = default;

bool X11WindowStack::connected() const {
    return impl_->display != nullptr;
}

std::vector<X11Toplevel> X11WindowStack::toplevels() {
    std::vector<X11Toplevel> out;
    if (!impl_->display)
        return out;
    ExpectVanishingWindows expect(impl_->display);
    for (Window w : impl_->stacking())
        if (auto top = impl_->describe(w))
            out.push_back(*top);
    return out;
}

std::optional<X11Toplevel> X11WindowStack::find(pid_t pid, const std::string& title) {
    std::vector<X11Toplevel> mine;
    for (auto& top : toplevels()) {
        if (top.pid != pid)
            continue;
        if (!title.empty() && top.title == title)
            return top;
        mine.push_back(top);
    }
    if (mine.size() == 1)
        return mine.front();
    return std::nullopt;
}

} // namespace kv::platform

namespace kv::platform {

bool X11WindowStack::activate(unsigned long window) {
    Display* display = impl_->display;
    if (!display)
        return false;
    ExpectVanishingWindows expect(display);
    const Window root = DefaultRootWindow(display);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    int format = 0;
    unsigned long count = 0;
    auto atoms = impl_->property(root, supported, XA_ATOM, format, count);
    bool ewmh = false;
    for (unsigned long i = 0; format == 32 && i < count; ++i)
        ewmh = ewmh || Atom(reinterpret_cast<const long*>(atoms.data())[i]) == active;
    if (ewmh) {
        // A request from a pager (source 2), so the window manager does not second-guess it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window);
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display, Window(window));
        XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
    }
    XFlush(display);
    return true;
}

unsigned long X11WindowStack::activeWindow() {
    Display* display = impl_->display;
    if (!display)
        return 0;
    ExpectVanishingWindows expect(display);
    int format = 0;
    unsigned long count = 0;
    auto bytes = impl_->property(DefaultRootWindow(display),
                                 XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, format, count);
    if (format == 32 && count)
        return static_cast<unsigned long>(reinterpret_cast<const long*>(bytes.data())[0]);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus > PointerRoot ? impl_->clientOf(focus) : 0;
}

} // namespace kv::platform
