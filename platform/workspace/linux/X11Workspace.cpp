/*
 * Answers questions about the windows and applications of an X11 desktop and starts applications
 * through GIO. Window queries run from clientWindows or activeWindowLocked through windowPid to
 * describe, which joins a process to its desktop entry. Launches run from launchApplication or
 * openURL into launch, which records the new pid and its entry in launched_ for describe to find
 * later. Public methods that use the connection or launched_ work under mutex_, and the private
 * helpers other than launch expect it to be held. Reads of a window open an X11ErrorTrap, because
 * another client can destroy it between two requests.
 */
#include "platform/workspace/linux/X11Workspace.h"

#include "platform/core/GObjectPtr.h"
#include "platform/workspace/linux/RendererAccessibility.h"
#include "platform/x11/WindowProperty.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/XPtr.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace kv::platform {
namespace {

// Picks the translated or the raw value in keyText. Names shown to people are read translated;
// values the code compares or runs, such as Type and Exec, are read raw.
enum class Localized { no, yes };

::Display* dpy(void* p) {
    return static_cast<::Display*>(p);
}

// A property of 32-bit items (windows, cardinals) as a list.
std::vector<unsigned long> longProperty(::Display* display, ::Window window, const char* name, Atom type) {
    // True asks only for an atom that already exists. If the server does not know the name, no
    // window can carry the property, so no read is needed.
    Atom property = XInternAtom(display, name, True);
    if (property == None)
        return {};
    // The window may be destroyed by its client before the read. Without the trap, BadWindow would
    // reach the previous handler, and Xlib's default one ends the process.
    X11ErrorTrap trap(display);
    auto read = readWindowProperty(display, window, property, {.type = type, .maxLongs = 65536});
    return read ? read->longs() : std::vector<unsigned long>{};
}

std::string stringProperty(::Display* display, ::Window window, const char* name, const char* typeName) {
    Atom property = XInternAtom(display, name, True);
    Atom type = XInternAtom(display, typeName, True);
    if (property == None || type == None)
        return {};
    X11ErrorTrap trap(display);
    // 4096 units of 32 bits hold 16384 bytes; a longer text is cut there.
    auto read = readWindowProperty(display, window, property, {.type = type, .maxLongs = 4096});
    return read ? read->text() : std::string{};
}

// Copies the strings, which info keeps owning, so the result may outlive it. A null value leaves
// its field as it was constructed.
AppInfo toAppInfo(GAppInfo* info) {
    AppInfo app;
    if (const char* id = g_app_info_get_id(info))
        app.id = id;
    if (const char* name = g_app_info_get_name(info))
        app.name = name;
    if (const char* exe = g_app_info_get_executable(info))
        app.executable = exe;
    return app;
}

// The desktop file GIO recorded in the child's environment when it launched the process.
std::string launchedDesktopFile(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "GIO_LAUNCHED_DESKTOP_FILE=";
    size_t start = 0;
    while (start < environ.size()) {
        // Entries end in a NUL byte. For "A=1", NUL, "B=2", NUL the first pass has start 0 and end
        // 3, the second start 4 and end 7, and start 8 ends the loop. An unreadable file gives an
        // empty string and no pass at all.
        size_t end = environ.find('\0', start);
        if (end == std::string::npos)
            end = environ.size();
        if (environ.compare(start, key.size(), key) == 0)
            return environ.substr(start + key.size(), end - start - key.size());
        start = end + 1;
    }
    return {};
}

// The kernel keeps at most 15 characters in comm, so a longer program name comes back cut. The
// result is empty when the process is gone.
std::string processName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// GIO calls this with the pid of a process it spawned; data must point to a GPid that lives until
// the launch call returns.
void pidCallback(GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<GPid*>(data) = pid;
}

// Sets the variables on the launch context, so they reach the started program while this process's
// own environment stays unchanged. It has to run before the launch.
void setAccessibilityEnvironment(GAppLaunchContext* context) {
    g_app_launch_context_setenv(context, "GNOME_ACCESSIBILITY", "1");
    g_app_launch_context_setenv(context, "ACCESSIBILITY_ENABLED", "1");
    g_app_launch_context_setenv(context, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    g_app_launch_context_setenv(context, "NO_AT_BRIDGE", "0");
}

struct GKeyFileUnref {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};

// The entry to start: for a program built on the Chromium engine, a copy of the entry whose command
// line carries the renderer accessibility switch; otherwise the entry itself. The copy has no file
// name, so the child learns its entry's file through the environment, as GIO tells it for the original.
GObjectPtr<GAppInfo> withLaunchSwitches(GAppInfo* info, GAppLaunchContext* context) {
    auto original = retainGObject(info);
    if (!G_IS_DESKTOP_APP_INFO(info))
        return original;
    // From here on, a step that cannot be completed falls back to the original entry, so the
    // program still starts, just without the switch.
    const char* program = g_app_info_get_executable(info);
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!program || !file || !isChromiumBased(program))
        return original;
    std::unique_ptr<GKeyFile, GKeyFileUnref> entry(g_key_file_new());
    // The flag keeps the translations of all languages; without it only those for the current
    // locale would reach the copy.
    if (!g_key_file_load_from_file(entry.get(), file, G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
        return original;
    std::string exec = takeGString(
        g_key_file_get_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    if (exec.empty())
        return original;
    g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                          withRendererAccessibility(exec).c_str());
    GAppInfo* changed = G_APP_INFO(g_desktop_app_info_new_from_keyfile(entry.get()));
    if (!changed)
        return original;
    // launchedDesktopFile reads this variable back from the child, which lets describe find the
    // entry for a pid that launched_ does not hold.
    g_app_launch_context_setenv(context, "GIO_LAUNCHED_DESKTOP_FILE", file);
    return adoptGObject(changed);
}

} // namespace

X11Workspace::X11Workspace(void* display) : display_(display) {}

X11Workspace::~X11Workspace() {
    XCloseDisplay(dpy(display_));
}

// A factory, since connecting can fail: an object exists only with an open connection, which it
// owns and its destructor closes. The null name makes Xlib use the DISPLAY variable.
WorkspaceResult<std::unique_ptr<X11Workspace>> X11Workspace::open() {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(WorkspaceFailure{WorkspaceError::noDisplay, ""});
    return std::unique_ptr<X11Workspace>(new X11Workspace(display));
}

std::vector<uint64_t> X11Workspace::clientWindows() {
    ::Display* display = dpy(display_);
    ::Window root = DefaultRootWindow(display);
    // EWMH orders this list from bottom to top, and activate relies on that when it takes the last
    // window. The plain client list, in order of mapping, serves when no stacking list is
    // published.
    auto list = longProperty(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (list.empty())
        list = longProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    std::vector<uint64_t> windows(list.begin(), list.end());
    if (!windows.empty())
        return windows;
    // No window manager: the mapped children of the root that carry a process id.
    ::Window rootReturn = 0, parent = 0, *rawChildren = nullptr;
    unsigned count = 0;
    X11ErrorTrap trap(display, X11Errors::ofVanishedWindows); // a child may vanish while it is read
    if (XQueryTree(display, root, &rootReturn, &parent, &rawChildren, &count)) {
        XPtr<::Window> children(rawChildren);
        // XQueryTree also lists children from bottom to top, so this path keeps the same order.
        // Override-redirect windows, such as menus and tooltips, are left out.
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children.get()[i], &attributes) &&
                attributes.map_state == IsViewable && !attributes.override_redirect &&
                windowPid(children.get()[i]))
                windows.push_back(children.get()[i]);
        }
    }
    return windows;
}

std::optional<int> X11Workspace::windowPid(uint64_t window) {
    auto pid = longProperty(dpy(display_), ::Window(window), "_NET_WM_PID", XA_CARDINAL);
    // Clients set this property themselves and may omit it. A 0 counts as missing, so callers do
    // not get 0 as a pid.
    if (pid.empty() || pid.front() == 0)
        return std::nullopt;
    return int(pid.front());
}

std::string X11Workspace::windowTitle(uint64_t window) {
    // The EWMH title is defined as UTF-8 and comes first; WM_NAME is the older property, read when
    // the first is missing or empty.
    std::string title = stringProperty(dpy(display_), ::Window(window), "_NET_WM_NAME", "UTF8_STRING");
    if (title.empty())
        title = stringProperty(dpy(display_), ::Window(window), "WM_NAME", "STRING");
    return title;
}

// Asks the window manager's property first and the server's input focus second. It takes no lock
// itself, because frontmostApplication and runningApplications call it with mutex_ held and a
// std::mutex cannot be locked twice by one thread.
std::optional<uint64_t> X11Workspace::activeWindowLocked() {
    ::Display* display = dpy(display_);
    auto active = longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A window manager reports 0 when no window is active; that case goes on to the input focus
    // too.
    if (!active.empty() && active.front() != 0)
        return active.front();
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return std::nullopt;
    // Walk up to the window that carries the process id.
    for (int depth = 0; focus && depth < 32; ++depth) {
        // The focus may be on an inner child window, while the process id is usually set on the
        // top-level window above it.
        if (windowPid(focus))
            return focus;
        ::Window root = 0, parent = 0, *rawChildren = nullptr;
        unsigned count = 0;
        X11ErrorTrap trap(display);
        const Status queried = XQueryTree(display, focus, &root, &parent, &rawChildren, &count);
        // Takes ownership before the checks below, so the list is freed on each way out of the
        // pass.
        XPtr<::Window> children(rawChildren);
        if (!queried || trap.failed())
            break;
        // A child of the root is the top of the application's tree, so no pid will be found higher
        // up. If the focus is the root itself, its parent is None, and the loop condition ends the
        // walk after the assignment.
        if (parent == root)
            break;
        focus = parent;
    }
    return std::nullopt;
}

RunningApp X11Workspace::describe(int pid, uint64_t window) {
    // Tries three sources for the desktop entry in turn: the one launch recorded for the pid, the
    // file named in the process's environment, and the GTK application id. Without an entry, the
    // GTK id or else the window class becomes bundleId, and the class or else the process name
    // becomes localizedName. It reads launched_, so the caller must hold mutex_.
    RunningApp app;
    app.pid = pid;
    GObjectPtr<GDesktopAppInfo> info;
    if (auto it = launched_.find(pid); it != launched_.end())
        info = adoptGObject(g_desktop_app_info_new(it->second.id.c_str()));
    if (!info) {
        std::string file = launchedDesktopFile(pid);
        if (!file.empty())
            info = adoptGObject(g_desktop_app_info_new_from_filename(file.c_str()));
    }
    std::string appId = stringProperty(dpy(display_), ::Window(window), "_GTK_APPLICATION_ID", "UTF8_STRING");
    if (!info && !appId.empty())
        info = adoptGObject(g_desktop_app_info_new((appId + ".desktop").c_str()));
    XClassHint hint{};
    std::string wmClass;
    X11ErrorTrap trap(dpy(display_), X11Errors::ofVanishedWindows); // the window may be gone by now
    if (XGetClassHint(dpy(display_), ::Window(window), &hint)) {
        // Xlib allocates both strings; name is held only so that it is freed.
        XPtr<char> name(hint.res_name), resClass(hint.res_class);
        if (resClass)
            wmClass = resClass.get();
    }
    if (info) {
        AppInfo entry = toAppInfo(G_APP_INFO(info.get()));
        app.localizedName = entry.name;
        // Drops the 8 characters of the suffix: "editor.desktop" has 14, so substr(0, 6) leaves
        // "editor".
        app.bundleId = entry.id.ends_with(".desktop") ? entry.id.substr(0, entry.id.size() - 8) : entry.id;
    }
    if (app.bundleId.empty())
        app.bundleId = !appId.empty() ? appId : wmClass;
    if (app.localizedName.empty())
        app.localizedName = !wmClass.empty() ? wmClass : processName(pid);
    app.terminated = !isRunning(pid);
    return app;
}

std::optional<uint64_t> X11Workspace::activeWindow() {
    std::lock_guard lock(mutex_);
    return activeWindowLocked();
}

std::optional<RunningApp> X11Workspace::frontmostApplication() {
    std::lock_guard lock(mutex_);
    auto window = activeWindowLocked();
    // Both an active window and its pid are needed; a window that names no process gives no
    // application.
    if (!window)
        return std::nullopt;
    auto pid = windowPid(*window);
    if (!pid)
        return std::nullopt;
    RunningApp app = describe(*pid, *window);
    app.active = true;
    return app;
}

std::vector<RunningApp> X11Workspace::runningApplications() {
    std::lock_guard lock(mutex_);
    std::optional<int> activePid;
    if (auto active = activeWindowLocked())
        activePid = windowPid(*active);
    std::vector<RunningApp> apps;
    for (uint64_t window : clientWindows()) {
        auto pid = windowPid(window);
        // A process may own several windows. The first one in the list describes it, and later
        // ones are skipped, so each pid appears once.
        if (!pid || std::any_of(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == *pid; }))
            continue;
        RunningApp app = describe(*pid, window);
        // pid holds a value here, so an absent activePid compares unequal and marks nothing
        // active.
        app.active = activePid == pid;
        apps.push_back(std::move(app));
    }
    return apps;
}

std::vector<AppWindow> X11Workspace::windows(std::optional<int> pid) {
    std::lock_guard lock(mutex_);
    ::Display* display = dpy(display_);
    std::vector<AppWindow> result;
    for (uint64_t window : clientWindows()) {
        auto owner = windowPid(window);
        // Windows without a process id are left out even when the caller gives no pid to filter
        // by.
        if (!owner || (pid && *owner != *pid))
            continue;
        AppWindow entry{window, *owner, windowTitle(window), {}};
        X11ErrorTrap trap(display);
        XWindowAttributes attributes{};
        int x = 0, y = 0;
        ::Window child = 0;
        // The attributes give a position relative to the parent, which may be a window manager's
        // frame. Translating the window's own origin gives root coordinates: a client at (0, 30)
        // in a frame at (100, 50) without borders yields (100, 80).
        if (XGetWindowAttributes(display, ::Window(window), &attributes) &&
            XTranslateCoordinates(display, ::Window(window), DefaultRootWindow(display), 0, 0, &x, &y,
                                  &child))
            entry.frame = Rect{double(x), double(y), double(attributes.width), double(attributes.height)};
        // A window destroyed since the list was read is dropped here, instead of being returned
        // with an unset frame.
        if (!trap.failed())
            result.push_back(std::move(entry));
    }
    return result;
}

WorkspaceResult<> X11Workspace::activateWindow(uint64_t window) {
    std::lock_guard lock(mutex_);
    ::Display* display = dpy(display_);
    ::Window root = DefaultRootWindow(display);
    X11ErrorTrap trap(display);
    XWindowAttributes attributes{};
    // Testing the window first keeps a missing window (notFound) apart from a refused request
    // (activationFailed).
    if (!XGetWindowAttributes(display, ::Window(window), &attributes) || trap.failed())
        return std::unexpected(WorkspaceFailure{WorkspaceError::notFound, std::to_string(window)});
    // An EWMH window manager keeps this property on the root. Without one, nobody would act on the
    // message, so the window is raised and focused directly.
    const bool haveWindowManager =
        !longProperty(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
    if (haveWindowManager) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = ::Window(window);
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            2; // source: a pager, which window managers obey without focus-stealing checks
        event.xclient.data.l[1] = CurrentTime;
        // Window managers listen on the root with these masks. Success below means the server
        // accepted the event, not that the window is active already.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Mapping comes first, because XSetInputFocus fails with BadMatch on a window that is not
        // viewable.
        XMapRaised(display, ::Window(window));
        XSetInputFocus(display, ::Window(window), RevertToParent, CurrentTime);
    }
    if (trap.failed())
        return std::unexpected(WorkspaceFailure{WorkspaceError::activationFailed, std::to_string(window)});
    return {};
}

WorkspaceResult<> X11Workspace::activate(int pid) {
    // mutex_ is not taken here: windows and activateWindow each lock it, and holding it across
    // them would deadlock.
    auto list = windows(pid);
    if (list.empty())
        return std::unexpected(WorkspaceFailure{WorkspaceError::notFound, "pid " + std::to_string(pid)});
    // In stacking order the last window is the topmost one of this process.
    return activateWindow(list.back().id);
}

bool X11Workspace::isRunning(int pid) {
    // kill reads 0 and negative numbers as process groups, so they must not reach it.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for the process. Another error, such as EPERM for
    // another user's process, still shows that it exists.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // A child that exited but is not reaped yet (a zombie) is gone too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the name in parentheses, and the name may contain ")" itself, hence
    // the search from the end. In "42 (sh) Z 1" close is 6 and position 8 holds Z. A line that
    // cannot be read counts as running.
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::vector<AppInfo> X11Workspace::installedApplications() {
    std::vector<AppInfo> apps;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        if (g_app_info_should_show(info))
            apps.push_back(toAppInfo(info));
    }
    // The caller owns the list and a reference to each element; apps holds copies of the strings.
    g_list_free_full(all, g_object_unref);
    return apps;
}

WorkspaceResult<LaunchedApp> X11Workspace::launch(void* gAppInfo, const std::vector<std::string>& uris) {
    // The entry stays the caller's. mutex_ is locked only to record the pid, so a slow launch does
    // not hold up window queries, and callers must not hold it.
    auto* entry = static_cast<GAppInfo*>(gAppInfo);
    auto context = adoptGObject(g_app_launch_context_new());
    setAccessibilityEnvironment(context.get());
    auto started = withLaunchSwitches(entry, context.get());
    GAppInfo* info = started.get();
    GList* uriList = nullptr;
    // The list borrows the characters of uris, which is why g_list_free later releases only the
    // list cells.
    for (const auto& uri : uris)
        uriList = g_list_append(uriList, const_cast<char*>(uri.c_str()));
    GPid pid = 0;
    GErrorSlot error;
    gboolean ok = FALSE;
    // The desktop entry call can report the child's pid through pidCallback. On the other path pid
    // stays 0 and nothing is recorded in launched_.
    if (G_IS_DESKTOP_APP_INFO(info)) {
        ok = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(info), uriList, context.get(),
                                                       G_SPAWN_SEARCH_PATH, nullptr, nullptr, pidCallback,
                                                       &pid, error.out());
    } else {
        ok = g_app_info_launch_uris(info, uriList, context.get(), error.out());
    }
    g_list_free(uriList);
    if (!ok)
        return std::unexpected(WorkspaceFailure{WorkspaceError::launchFailed, error.message()});
    // Uses entry, not info: a copy made by withLaunchSwitches has no id, and describe needs the id
    // to load the entry again.
    LaunchedApp launched{toAppInfo(entry), int(pid)};
    if (pid > 0) {
        std::lock_guard lock(mutex_);
        launched_[int(pid)] = launched.app;
    }
    return launched;
}

WorkspaceResult<LaunchedApp> X11Workspace::launchApplication(const std::string& name) {
    auto match = matchApplication(installedApplications(), name);
    if (!match)
        return std::unexpected(WorkspaceFailure{WorkspaceError::notFound, name});
    // The match holds only strings, so the entry is loaded again by its id; this can fail if it
    // was removed meanwhile.
    auto info = adoptGObject(g_desktop_app_info_new(match->id.c_str()));
    if (!info)
        return std::unexpected(WorkspaceFailure{WorkspaceError::notFound, match->id});
    return launch(info.get(), {});
}

namespace {

struct KeyFileUnref {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileUnref>;

struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

bool keyIsTrue(GKeyFile* file, const char* key) {
    return g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
}

std::string keyText(GKeyFile* file, const char* key, Localized localized) {
    return takeGString(
        localized == Localized::yes
            ? g_key_file_get_locale_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr, nullptr)
            : g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr));
}

// The program an entry starts: TryExec when present, else the first word of Exec.
std::string entryProgram(GKeyFile* file) {
    if (std::string tryExec = keyText(file, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, Localized::no); !tryExec.empty())
        return tryExec;
    const std::string exec = keyText(file, G_KEY_FILE_DESKTOP_KEY_EXEC, Localized::no);
    gchar** raw = nullptr;
    // Parsing as a shell would removes the quotes: "/opt/my app/run" %U, with the path quoted,
    // gives /opt/my app/run as its first word. Unbalanced quotes fail and give an empty program.
    if (exec.empty() || !g_shell_parse_argv(exec.c_str(), nullptr, &raw, nullptr))
        return "";
    StrvPtr words(raw);
    return words.get()[0] ? words.get()[0] : "";
}

// Why the entry at path cannot start; absent when it is no visible application or can start.
std::optional<std::string> unlaunchableReason(const std::string& path, AppInfo& app) {
    // The caller sets app.id; the name and program are filled in from the file, since GIO yields
    // no object for an entry whose program is missing.
    KeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    if (keyText(file.get(), G_KEY_FILE_DESKTOP_KEY_TYPE, Localized::no) !=
            G_KEY_FILE_DESKTOP_TYPE_APPLICATION ||
        keyIsTrue(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN) ||
        keyIsTrue(file.get(), G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY))
        return std::nullopt;
    app.name = keyText(file.get(), G_KEY_FILE_DESKTOP_KEY_NAME, Localized::yes);
    app.executable = entryProgram(file.get());
    if (app.name.empty() || app.executable.empty())
        return std::nullopt;
    // A bare name is searched for in PATH, while an absolute path is tested as it stands.
    if (GCharPtr found(g_find_program_in_path(app.executable.c_str())); found)
        return std::nullopt;
    return "its program \"" + app.executable + "\" is not found on PATH";
}

// Desktop entries of one applications folder and its subfolders, by desktop id ("sub-name.desktop").
void collectEntries(const std::string& folder, const std::string& idPrefix,
                    std::vector<std::pair<std::string, std::string>>& entries, int depth = 0) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir)
        return;
    while (const char* name = g_dir_read_name(dir)) {
        const std::string path = folder + "/" + name;
        const std::string file = name;
        // A "calc.desktop" in the subfolder "tools" gets the id "tools-calc.desktop". Depth starts
        // at 0 and subfolders are followed at most 4 levels down, which also ends a loop of
        // symbolic links.
        if (file.ends_with(".desktop"))
            entries.emplace_back(idPrefix + file, path);
        else if (depth < 4 && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
            collectEntries(path, idPrefix + file + "-", entries, depth + 1);
    }
    g_dir_close(dir);
}

} // namespace

std::vector<UnlaunchableApp> X11Workspace::unlaunchableApplications() {
    // The user's folder goes first and the system folders follow in their order of preference,
    // which decides the winner among equal ids.
    std::vector<std::string> folders{std::string(g_get_user_data_dir()) + "/applications"};
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        folders.push_back(std::string(*dir) + "/applications");
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& folder : folders)
        collectEntries(folder, "", entries);
    std::vector<UnlaunchableApp> out;
    std::set<std::string> seen; // an entry in an earlier folder hides one of the same id in a later
    for (const auto& [id, path] : entries) {
        // The id is marked before its entry is examined, so a user's entry with Hidden set still
        // covers a system entry of the same id.
        if (!seen.insert(id).second)
            continue;
        AppInfo app{.id = id};
        auto reason = unlaunchableReason(path, app);
        if (!reason)
            continue;
        // GIO may still take it (a program found through another entry of the same id); then it is no
        // hidden entry.
        if (auto loaded = adoptGObject(g_desktop_app_info_new(id.c_str())))
            continue;
        out.push_back({std::move(app), std::move(*reason)});
    }
    return out;
}

WorkspaceResult<LaunchedApp> X11Workspace::openURL(const std::string& url) {
    auto checked = checkWebURL(url);
    if (!checked)
        return std::unexpected(checked.error());
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    // The scheme picks the handler; a url that does not parse falls back to https. The string is
    // copied because uri owns the original, which is released next.
    std::string scheme = uri && g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "https";
    if (uri)
        g_uri_unref(uri);
    auto handler = adoptGObject(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    if (!handler)
        return std::unexpected(WorkspaceFailure{WorkspaceError::noHandler, scheme});
    return launch(handler.get(), {*checked});
}

std::optional<AppInfo> X11Workspace::defaultBrowser() {
    auto handler = adoptGObject(g_app_info_get_default_for_uri_scheme("https"));
    if (!handler)
        return std::nullopt;
    return toAppInfo(handler.get());
}

} // namespace kv::platform
