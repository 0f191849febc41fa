/*
 * Keeps a private X connection and answers questions about other programs' windows through it:
 * which are on screen and in what order, which is active, whether a popup covers a point, and
 * which watched ones moved. The methods that ask the server return early without a display, and
 * they open an error trap before calling Impl's helpers, which set none themselves. toplevels()
 * turns the stacking list into descriptions, and find() filters its result. watch() records a
 * window with its ancestors, and movedWindows() later matches queued events against those records,
 * so the two share the watched map.
 */
#include "platform/accessibility/linux/X11WindowStack.h"

#include "platform/x11/WindowProperty.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/XPtr.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <map>

namespace kv::platform {

// Holds the connection and the lookups built on it. Apart from the constructor, its methods expect
// a non-null display and a trap opened by the caller, since windows can vanish between two
// requests.
struct X11WindowStack::Impl {
    XDisplayPtr connection;
    Display* display = nullptr;
    std::map<Window, std::vector<Window>> watched; // client window -> it and its ancestors below the root
    Atom clientListStacking = 0, wmPid = 0, netWmName = 0, utf8 = 0, wmState = 0, windowType = 0;
    std::map<Atom, X11WindowType> windowTypes; // _NET_WM_WINDOW_TYPE_* -> ours

    Impl() {
        connection.reset(XOpenDisplay(nullptr));
        display = connection.get();
        if (!display)
            return;
        clientListStacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
        wmPid = XInternAtom(display, "_NET_WM_PID", False);
        netWmName = XInternAtom(display, "_NET_WM_NAME", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        wmState = XInternAtom(display, "WM_STATE", False);
        windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
        const std::pair<const char*, X11WindowType> types[] = {
            {"_NET_WM_WINDOW_TYPE_NORMAL", X11WindowType::normal},
            {"_NET_WM_WINDOW_TYPE_DIALOG", X11WindowType::dialog},
            {"_NET_WM_WINDOW_TYPE_UTILITY", X11WindowType::utility},
            {"_NET_WM_WINDOW_TYPE_TOOLBAR", X11WindowType::toolbar},
            {"_NET_WM_WINDOW_TYPE_MENU", X11WindowType::menu},
            {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", X11WindowType::menu},
            {"_NET_WM_WINDOW_TYPE_POPUP_MENU", X11WindowType::menu},
            {"_NET_WM_WINDOW_TYPE_COMBO", X11WindowType::menu},
            {"_NET_WM_WINDOW_TYPE_SPLASH", X11WindowType::splash},
            {"_NET_WM_WINDOW_TYPE_DOCK", X11WindowType::dock},
            {"_NET_WM_WINDOW_TYPE_DESKTOP", X11WindowType::desktop},
            {"_NET_WM_WINDOW_TYPE_TOOLTIP", X11WindowType::tooltip},
            {"_NET_WM_WINDOW_TYPE_NOTIFICATION", X11WindowType::notification},
            {"_NET_WM_WINDOW_TYPE_DND", X11WindowType::popup},
        };
        for (const auto& [name, type] : types)
            windowTypes[XInternAtom(display, name, False)] = type;
    }

    X11WindowType typeOf(Window w, const XWindowAttributes& attrs, Window transientFor) {
        // Tested before the property, so a tooltip that bypasses the window manager is reported as
        // popup even if it names its type.
        if (attrs.override_redirect)
            return X11WindowType::popup;
        // The first known type wins: with an unknown type followed by dialog, the loop skips the
        // first and returns dialog. If no entry is known, the transient hint decides.
        if (auto types = property(w, windowType, XA_ATOM); types && types->format == 32)
            for (unsigned long atom : types->longs())
                if (auto known = windowTypes.find(Atom(atom)); known != windowTypes.end())
                    return known->second;
        return transientFor ? X11WindowType::dialog : X11WindowType::normal;
    }

    std::optional<WindowProperty> property(Window w, Atom name, Atom type) {
        return readWindowProperty(display, w, name, {.type = type, .maxLongs = 1 << 16});
    }

    bool hasWmState(Window w) {
        // Only the presence of WM_STATE counts, so any property type is accepted. Window managers
        // put it on the client windows they manage, not on their frames.
        auto state = property(w, wmState, AnyPropertyType);
        return state && state->hasItems();
    }

    // The children of w, bottom-most first; empty when w cannot be read.
    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0, *raw = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, w, &root, &parent, &raw, &n))
            return {};
        XPtr<Window> owned(raw);
        return raw ? std::vector<Window>(raw, raw + n) : std::vector<Window>{};
    }

    std::vector<Window> stacking() {
        std::vector<Window> windows;
        // The property lists windows bottom-most first, so it is walked backwards: A, B, C comes
        // out as C, B, A. An absent or empty list falls through to the window tree.
        if (auto list = property(DefaultRootWindow(display), clientListStacking, XA_WINDOW);
            list && list->format == 32 && list->count) {
            auto ids = list->longs();
            for (auto id = ids.rbegin(); id != ids.rend(); ++id)
                windows.push_back(Window(*id));
            return windows;
        }
        // No window manager: the root's children, top-most last in XQueryTree's answer.
        auto below = children(DefaultRootWindow(display));
        for (auto child = below.rbegin(); child != below.rend(); ++child)
            windows.push_back(clientOf(*child));
        // A root child may be a frame around the client, so clientOf() looks inside it.
        return windows;
    }

    // The window carrying WM_STATE at or below w (the frame's client), else w itself.
    Window clientOf(Window w) {
        if (hasWmState(w))
            return w;
        for (Window child : children(w))
            if (hasWmState(child))
                return child;
        return w;
    }

    std::optional<X11Toplevel> describe(Window w) {
        XWindowAttributes attrs;
        // Viewable means that w and its ancestors are mapped, so a window in a hidden parent is
        // left out, as is one destroyed since it was listed.
        if (!XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable)
            return std::nullopt;
        X11Toplevel top;
        top.window = w;
        int x = 0, y = 0;
        Window child = 0;
        // attrs.x and attrs.y are relative to the parent, which may be a frame, so w's own origin
        // is translated to root coordinates. A client at (4, 24) in a borderless frame at (100,
        // 50) gives (104, 74).
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        top.frame = Rect(x, y, attrs.width, attrs.height);
        Window owner = 0;
        if (XGetTransientForHint(display, w, &owner))
            top.transientFor = owner;
        top.type = typeOf(w, attrs, owner);
        if (auto pid = property(w, wmPid, XA_CARDINAL); pid && pid->hasItems())
            if (auto first = pid->longAt(0))
                top.pid = pid_t(long(*first));
        auto name = property(w, netWmName, utf8);
        // The older WM_NAME is read only when the UTF-8 name is absent, empty or not in 8-bit
        // units. XFetchName allocates its string, which XPtr frees once the title is copied.
        if (name && name->hasItems() && name->format == 8)
            top.title = name->text();
        else if (char* raw = nullptr; XFetchName(display, w, &raw) && raw)
            top.title = XPtr<char>(raw).get();
        return top;
    }
};

const char* toString(X11WindowType type) {
    switch (type) {
    case X11WindowType::normal:
        return "normal";
    case X11WindowType::dialog:
        return "dialog";
    case X11WindowType::utility:
        return "utility";
    case X11WindowType::toolbar:
        return "toolbar";
    case X11WindowType::menu:
        return "menu";
    case X11WindowType::splash:
        return "splash";
    case X11WindowType::dock:
        return "dock";
    case X11WindowType::desktop:
        return "desktop";
    case X11WindowType::tooltip:
        return "tooltip";
    case X11WindowType::notification:
        return "notification";
    case X11WindowType::popup:
        return "popup";
    }
    return "normal";
}

X11WindowStack::X11WindowStack() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
X11WindowStack::~X11WindowStack() = default;

bool X11WindowStack::connected() const {
    return impl_->display != nullptr;
}

std::vector<X11Toplevel> X11WindowStack::toplevels() {
    std::vector<X11Toplevel> out;
    if (!impl_->display)
        return out;
    // The trap spans the listing and the descriptions: a window destroyed in between makes
    // describe() return nothing and is skipped, while the rest keep their order.
    X11ErrorTrap vanished(impl_->display, X11Errors::ofVanishedWindows);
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
        // An exact match wins at once; if several windows share the title, it is the top-most.
        if (!title.empty() && top.title == title)
            return top;
        mine.push_back(top);
    }
    // Without a match the answer must be unambiguous: a single window of pid is returned whatever
    // its title, two or more give nothing.
    if (mine.size() == 1)
        return mine.front();
    return std::nullopt;
}

} // namespace kv::platform

namespace kv::platform {

bool X11WindowStack::hasPopupAt(pid_t pid, Point p) {
    if (!impl_->display)
        return false;
    X11ErrorTrap vanished(impl_->display, X11Errors::ofVanishedWindows);
    for (Window w : impl_->children(DefaultRootWindow(impl_->display))) {
        XWindowAttributes attrs;
        // Children of the root have x and y in root coordinates already, so no translation is
        // needed here.
        if (!XGetWindowAttributes(impl_->display, w, &attrs) || !attrs.override_redirect ||
            attrs.map_state != IsViewable || !Rect(attrs.x, attrs.y, attrs.width, attrs.height).contains(p))
            continue;
        auto owner = impl_->property(w, impl_->wmPid, XA_CARDINAL);
        auto first = owner && owner->hasItems() ? owner->longAt(0) : std::nullopt;
        // A window that names no process counts as a hit, and so does any window when pid is 0 or
        // negative. With pid 500, a popup of 501 is passed over.
        if (!first || pid <= 0 || pid_t(long(*first)) == pid)
            return true;
    }
    return false;
}

bool X11WindowStack::activate(unsigned long window) {
    Display* display = impl_->display;
    if (!display)
        return false;
    X11ErrorTrap vanished(display, X11Errors::ofVanishedWindows);
    const Window root = DefaultRootWindow(display);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    // _NET_SUPPORTED on the root lists what the window manager implements; if it is missing, the
    // loop has nothing to visit and the direct requests below are used.
    auto atoms = impl_->property(root, supported, XA_ATOM);
    bool ewmh = false;
    for (unsigned long atom : atoms ? atoms->longs() : std::vector<unsigned long>{})
        ewmh = ewmh || Atom(atom) == active;
    if (ewmh) {
        // A request from a pager (source 2), so the window manager does not second-guess it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window);
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with the substructure masks, because that is where a window manager
        // listens for such requests.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display, Window(window));
        XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
    }
    // No reply is awaited, so the request could otherwise stay in Xlib's buffer. True therefore
    // means sent, not that the window became active.
    XFlush(display);
    return true;
}

unsigned long X11WindowStack::activeWindow() {
    Display* display = impl_->display;
    if (!display)
        return 0;
    X11ErrorTrap vanished(display, X11Errors::ofVanishedWindows);
    auto active = impl_->property(DefaultRootWindow(display),
                                  XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    if (auto window = active ? active->longAt(0) : std::nullopt)
        return *window;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Focus values 0 (None) and 1 (PointerRoot) are not windows, so only larger ids are looked up.
    return focus > PointerRoot ? impl_->clientOf(focus) : 0;
}

} // namespace kv::platform

namespace kv::platform {

std::optional<Point> X11WindowStack::watch(unsigned long window) {
    Display* display = impl_->display;
    if (!display)
        return std::nullopt;
    X11ErrorTrap vanished(display, X11Errors::ofVanishedWindows);
    const Window root = DefaultRootWindow(display);
    // Moving a frame need not change the client's position inside it, so the frame and other
    // ancestors are watched as well.
    std::vector<Window> chain;
    for (Window w = Window(window); w && w != root;) {
        chain.push_back(w);
        // Our selection of structure events is our own: it leaves the owner's and the window
        // manager's selections alone.
        XSelectInput(display, w, StructureNotifyMask);
        Window rootOut = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, w, &rootOut, &parent, &kids, &n))
            return std::nullopt;
        XPtr<Window> owned(kids);
        w = parent;
    }
    impl_->watched[Window(window)] = std::move(chain);
    int x = 0, y = 0;
    Window child = 0;
    // This round trip also confirms that the window still exists; if it does not, the record just
    // made is taken back.
    if (!XTranslateCoordinates(display, Window(window), root, 0, 0, &x, &y, &child)) {
        impl_->watched.erase(Window(window));
        return std::nullopt;
    }
    return Point{double(x), double(y)};
}

std::vector<unsigned long> X11WindowStack::movedWindows() {
    std::vector<unsigned long> moved;
    Display* display = impl_->display;
    if (!display)
        return moved;
    // False keeps the queued events: the call waits until the server has handled earlier requests,
    // which also brings in the events it sent before that.
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case ConfigureNotify:
        case UnmapNotify:
        case DestroyNotify:
        case ReparentNotify:
        case GravityNotify:
            break;
        default:
            continue;
        }
        const Window about = event.xany.window; // the window the selection was made on
        for (auto it = impl_->watched.begin(); it != impl_->watched.end();) {
            const auto& chain = it->second;
            // Several watched windows may share an ancestor, so one event can concern more than
            // one record.
            if (std::find(chain.begin(), chain.end(), about) != chain.end()) {
                moved.push_back(it->first);
                X11ErrorTrap vanished(display, X11Errors::ofVanishedWindows);
                for (Window w : chain)
                    XSelectInput(display, w, NoEventMask);
                // Once the record is gone, further queued events for the same window add no second
                // entry.
                it = impl_->watched.erase(it);
            } else {
                ++it;
            }
        }
    }
    return moved;
}

} // namespace kv::platform
