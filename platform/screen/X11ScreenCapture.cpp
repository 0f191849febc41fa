/*
 * Reads pixels, window frames and the monitor layout from an X server over one connection, held in
 * State together with the mutex that serialises its use. open() connects and tries to set up a
 * shared-memory image as big as the screen; if that fails, reads go through XGetImage. Captures
 * pass through capture(), which clips the region to the screen, then State::read(), whose pixels
 * toImage() turns into RGBA. The mutex is not recursive, so a public method must not hold it while
 * calling another that locks.
 */
#include "platform/screen/X11ScreenCapture.h"

#include "platform/x11/WindowProperty.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/XPtr.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace kv::platform {
namespace {

// Position of a channel's lowest bit: 0xff00 gives 8. A zero mask is handled apart because
// __builtin_ctzl is undefined for 0.
int shiftOf(unsigned long mask) {
    return mask ? __builtin_ctzl(mask) : 0;
}

// Converts the server's pixels (any 24/32-bit true-colour layout) to RGBA.
Image toImage(XImage* image, int w, int h) {
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    uint8_t* out = rgba.data();
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    const bool bgrx =
        fast && image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int row = 0; row < h; ++row) {
        const auto* line =
            reinterpret_cast<const uint32_t*>(image->data + size_t(row) * image->bytes_per_line);
        if (bgrx) {
            for (int col = 0; col < w; ++col) {
                uint32_t p = line[col];
                // A pixel of 0x336699 is written as 0x33, 0x66, 0x99. The top byte of the word is
                // ignored and alpha is set to 255, so the picture is opaque.
                out[0] = uint8_t(p >> 16);
                out[1] = uint8_t(p >> 8);
                out[2] = uint8_t(p);
                out[3] = 255;
                out += 4;
            }
            continue;
        }
        for (int col = 0; col < w; ++col) {
            unsigned long p = fast ? line[col] : XGetPixel(image, col, row);
            *out++ = uint8_t((p & image->red_mask) >> rs);
            *out++ = uint8_t((p & image->green_mask) >> gs);
            *out++ = uint8_t((p & image->blue_mask) >> bs);
            *out++ = 255;
        }
    }
    return Image::fromRgba(w, h, std::move(rgba));
}

} // namespace

struct X11ScreenCapture::State {
    std::mutex mutex;
    ::Display* display = nullptr;
    // Shared-memory image of the whole screen; regions are read into its first rows.
    XImage* shmImage = nullptr;
    XShmSegmentInfo shm{};
    bool shmAttached = false;

    ~State() {
        // Set-up can stop at any point, so each resource has its own check. The detach needs the
        // connection, which is why closing it comes last.
        if (shmAttached)
            XShmDetach(display, &shm);
        if (shmImage)
            XDestroyImage(shmImage); // frees the header only: data points into the segment
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(shm.shmaddr);
        if (display)
            XCloseDisplay(display);
    }

    Size screenSize() const {
        int screen = DefaultScreen(display);
        return {double(DisplayWidth(display, screen)), double(DisplayHeight(display, screen))};
    }

    bool setUpSharedMemory() {
        // Each early return leaves shmAttached false, so read() uses XGetImage; an image header
        // already made is released by the destructor.
        if (!XShmQueryExtension(display))
            return false;
        int screen = DefaultScreen(display);
        Size size = screenSize();
        shmImage =
            XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                            ZPixmap, nullptr, &shm, unsigned(size.width), unsigned(size.height));
        if (!shmImage)
            return false;
        shm.shmid =
            shmget(IPC_PRIVATE, size_t(shmImage->bytes_per_line) * shmImage->height, IPC_CREAT | 0600);
        if (shm.shmid < 0)
            return false;
        shm.shmaddr = shmImage->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm.shmid, IPC_RMID, nullptr);
            return false;
        }
        shm.readOnly = False;
        X11ErrorTrap trap(display); // a remote server refuses the attach
        XShmAttach(display, &shm);
        // XShmAttach only queues a request. The sync makes the server handle it, so a refusal
        // reaches the trap before failed() is asked, and the server has attached before the
        // segment is marked for removal below.
        XSync(display, False);
        shmAttached = !trap.failed();
        // Marked for removal now: the segment goes away with the last detach, even after a crash.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        return shmAttached;
    }

    std::expected<Image, CaptureError> read(int x, int y, int w, int h) {
        ::Window root = DefaultRootWindow(display);
        if (shmAttached) {
            // Read the region into the top of the segment by narrowing the image header.
            const int fullWidth = shmImage->width, fullHeight = shmImage->height,
                      fullStride = shmImage->bytes_per_line;
            // XShmGetImage takes the size to read from the image header. With w = 100 and 32-bit
            // pixels a row takes 400 bytes, so the region lies packed at the start of the segment;
            // it fits because capture() has clipped it. The full-screen values go back on failure
            // too, so the header describes the whole segment between calls.
            shmImage->width = w;
            shmImage->height = h;
            shmImage->bytes_per_line = w * (shmImage->bits_per_pixel / 8);
            Bool ok = XShmGetImage(display, root, shmImage, x, y, AllPlanes);
            Image image = ok ? toImage(shmImage, w, h) : Image{};
            shmImage->width = fullWidth;
            shmImage->height = fullHeight;
            shmImage->bytes_per_line = fullStride;
            if (!ok)
                return std::unexpected(CaptureError::captureFailed);
            return image;
        }
        XImagePtr image(XGetImage(display, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap));
        if (!image)
            return std::unexpected(CaptureError::captureFailed);
        return toImage(image.get(), w, h);
    }

    std::optional<long> cardinal(::Window window, const char* name, long index) {
        // True asks for an existing atom only: if the server has no such name, no window can carry
        // the property.
        Atom property = XInternAtom(display, name, True);
        if (property == None)
            return std::nullopt;
        auto read = readWindowProperty(display, window, property, {.type = XA_CARDINAL, .maxLongs = 1024});
        if (!read || index < 0)
            return std::nullopt;
        if (auto value = read->longAt(static_cast<unsigned long>(index)))
            return static_cast<long>(*value);
        return std::nullopt;
    }

    std::optional<Rect> workArea() {
        ::Window root = DefaultRootWindow(display);
        // _NET_WORKAREA holds x, y, width and height for each desktop in turn, so desktop 2 starts
        // at index 8. Without a current desktop the first one is used.
        long desktop = cardinal(root, "_NET_CURRENT_DESKTOP", 0).value_or(0);
        auto x = cardinal(root, "_NET_WORKAREA", desktop * 4),
             y = cardinal(root, "_NET_WORKAREA", desktop * 4 + 1);
        auto w = cardinal(root, "_NET_WORKAREA", desktop * 4 + 2),
             h = cardinal(root, "_NET_WORKAREA", desktop * 4 + 3);
        if (!x || !y || !w || !h)
            return std::nullopt;
        return Rect{double(*x), double(*y), double(*w), double(*h)};
    }
};

X11ScreenCapture::X11ScreenCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, as unique_ptr needs. A move hands over the pointer, so
// the mutex and connection stay where they are; the moved-from object has no State and may only be
// destroyed or assigned to.
X11ScreenCapture::X11ScreenCapture(X11ScreenCapture&&) noexcept = default;
X11ScreenCapture& X11ScreenCapture::operator=(X11ScreenCapture&&) noexcept = default;
X11ScreenCapture::~X11ScreenCapture() = default;

std::expected<X11ScreenCapture, CaptureError> X11ScreenCapture::open(CaptureMethod method) {
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(nullptr);
    if (!state->display)
        return std::unexpected(CaptureError::noDisplay);
    if (method == CaptureMethod::sharedMemory)
        state->setUpSharedMemory();
    return X11ScreenCapture(std::move(state));
}

Size X11ScreenCapture::screenSize() const {
    return state_->screenSize();
}

// Tells what is in use, not what was asked for: getImage after a failed shared-memory set-up.
CaptureMethod X11ScreenCapture::method() const {
    return state_->shmAttached ? CaptureMethod::sharedMemory : CaptureMethod::getImage;
}

std::expected<Image, CaptureError> X11ScreenCapture::captureScreen() {
    Size size = screenSize();
    return capture({0, 0, size.width, size.height});
}

std::expected<Image, CaptureError> X11ScreenCapture::capture(const Rect& region) {
    std::lock_guard lock(state_->mutex);
    Size size = state_->screenSize();
    // A region with x = -10 and width 100 becomes x = 0 and width 90. Fractions are then cut off,
    // so a width of 0.5 counts as empty.
    Rect clipped = region.standardized().intersection({0, 0, size.width, size.height});
    int x = int(clipped.minX()), y = int(clipped.minY());
    int w = int(clipped.width()), h = int(clipped.height());
    if (w <= 0 || h <= 0)
        return std::unexpected(CaptureError::emptyRegion);
    return state_->read(x, y, w, h);
}

std::expected<Rect, CaptureError> X11ScreenCapture::windowFrame(WindowId window) {
    std::lock_guard lock(state_->mutex);
    ::Display* display = state_->display;
    // By default an X error ends the program; the trap catches the one for a window that is gone.
    // It is asked again after the translation because the window can vanish between the two
    // requests.
    X11ErrorTrap trap(display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, ::Window(window), &attributes) || trap.failed())
        return std::unexpected(CaptureError::noSuchWindow);
    int x = 0, y = 0;
    ::Window child = 0;
    // Turns the window's own origin into root coordinates, since attributes.x and attributes.y are
    // relative to its parent, which need not be the root.
    XTranslateCoordinates(display, ::Window(window), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    if (trap.failed())
        return std::unexpected(CaptureError::noSuchWindow);
    return Rect{double(x), double(y), double(attributes.width), double(attributes.height)};
}

std::expected<Image, CaptureError> X11ScreenCapture::captureWindow(WindowId window) {
    auto frame = windowFrame(window);
    if (!frame)
        return std::unexpected(frame.error());
    return capture(*frame);
}

std::vector<Monitor> X11ScreenCapture::monitors() {
    std::lock_guard lock(state_->mutex);
    ::Display* display = state_->display;
    std::vector<Monitor> result;
    std::optional<Rect> workArea = state_->workArea();
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        int count = 0;
        XRRMonitorInfo* infos = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; infos && i < count; ++i) {
            Monitor m;
            if (char* name = infos[i].name ? XGetAtomName(display, infos[i].name) : nullptr) {
                m.name = name;
                XFree(name);
            }
            m.bounds =
                Rect{double(infos[i].x), double(infos[i].y), double(infos[i].width), double(infos[i].height)};
            m.primary = infos[i].primary;
            // One work area spans the desktop, so each monitor gets its overlap. With two
            // 1920x1080 monitors side by side and an area of 3840x1040 at y = 40, the second gets
            // 1920x1040 at x = 1920, y = 40. A monitor outside the area falls back to its full
            // bounds.
            m.workArea = workArea ? m.bounds.intersection(*workArea) : m.bounds;
            if (m.workArea.isEmpty())
                m.workArea = m.bounds;
            result.push_back(m);
        }
        if (infos)
            XRRFreeMonitors(infos);
    }
    // Reached without RandR or when it lists no monitors: the whole screen then counts as one
    // primary monitor, so the result is never empty.
    if (result.empty()) {
        Size size = state_->screenSize();
        Rect all{0, 0, size.width, size.height};
        result.push_back(Monitor{"screen", all, workArea ? all.intersection(*workArea) : all, true});
    }
    return result;
}

} // namespace kv::platform
