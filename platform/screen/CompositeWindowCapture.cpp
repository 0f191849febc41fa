/*
 * Captures one X11 window's own content, even where other windows cover it, by redirecting the
 * window off screen and reading its pixmap through shared memory. CompositeWindowCapture::open
 * checks the extensions, redirects the window, lets State::prepare build the pixmap and shared
 * image, and waits for a repaint. Each grab prepares anew if the window's size has changed, then
 * copies the pixels out and blends the pointer on top. State owns the display connection and what
 * is made on it, so its destructor also cleans up when open fails halfway.
 */
#include "platform/screen/CompositeWindowCapture.h"

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/XPtr.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

namespace kv::platform {

struct CompositeWindowCapture::State {
    ::Display* display = nullptr;
    ::Window window = 0;
    // Set once the redirect has succeeded, so the destructor undoes only what was done.
    bool redirected = false;
    bool hasFixes = false;
    // Names the window's storage at one size. A resize gives the window new storage, so prepare
    // has to name it again.
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shmAttached = false;

    // The connection closes last, because detaching the segment, freeing the pixmap and ending the
    // redirect all still need it. The inner scope ends the error trap before that.
    ~State() {
        releaseImage();
        if (!display)
            return;
        {
            X11ErrorTrap trap(display); // the window may be gone already
            if (pixmap)
                XFreePixmap(display, pixmap);
            if (redirected)
                XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
        }
        XCloseDisplay(display);
    }

    // Copes with a half-built image, since each part is released only if it was obtained, and
    // resets the fields so that a second call does nothing.
    void releaseImage() {
        if (shmAttached)
            XShmDetach(display, &shm);
        shmAttached = false;
        if (image)
            XDestroyImage(image); // the header only: data points into the segment
        image = nullptr;
        // shmat reports failure as -1 rather than null, and neither value may go to shmdt.
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(shm.shmaddr);
        shm = {};
    }

    // The window's pixmap and a shared image of its size; false when the window is gone.
    bool prepare(const XWindowAttributes& attributes) {
        releaseImage();
        X11ErrorTrap trap(display);
        if (pixmap)
            XFreePixmap(display, pixmap);
        pixmap = XCompositeNameWindowPixmap(display, window);
        // Returning here leaves image null, which makes the next grab prepare again.
        if (trap.failed()) {
            pixmap = 0;
            return false;
        }
        width = attributes.width;
        height = attributes.height;
        image = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                                &shm, unsigned(width), unsigned(height));
        if (!image)
            return false;
        // Sized by the row length Xlib chose for the image: 1280 pixels of 32 bits take 5120 bytes
        // a row, so 800 rows need 4,096,000 bytes.
        shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (shm.shmid < 0)
            return false;
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm.shmid, IPC_RMID, nullptr);
            return false;
        }
        shm.readOnly = False;
        XShmAttach(display, &shm);
        // The server must have handled the attach before the segment is marked for removal. Once
        // marked, the memory lasts until both sides have detached, so it does not outlive the
        // processes.
        XSync(display, False);
        shmctl(shm.shmid, IPC_RMID, nullptr);
        shmAttached = !trap.failed();
        // grab and drawPointer both count on four bytes per pixel.
        return shmAttached && image->bits_per_pixel == 32;
    }

    // Draws the pointer's image over the frame where it stands over the window.
    void drawPointer(BgrxFrame& frame) {
        if (!hasFixes)
            return;
        XPtr<XFixesCursorImage> cursor(XFixesGetCursorImage(display));
        if (!cursor)
            return;
        int originX = 0, originY = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
        // The cursor position is that of its hot spot on the root window. With the hot spot at
        // 500, 4 pixels into the image, and the window at 300, the image starts at window x = 196.
        const int left = cursor->x - cursor->xhot - originX;
        const int top = cursor->y - cursor->yhot - originY;
        for (int cy = 0; cy < cursor->height; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= frame.height)
                continue;
            for (int cx = 0; cx < cursor->width; ++cx) {
                const int x = left + cx;
                if (x < 0 || x >= frame.width)
                    continue;
                // Premultiplied ARGB, one pixel per unsigned long.
                const unsigned long argb = cursor->pixels[std::size_t(cy) * cursor->width + cx];
                const unsigned alpha = (argb >> 24) & 0xff;
                if (alpha == 0)
                    continue;
                std::uint8_t* pixel =
                    frame.pixels.data() + std::size_t(y) * frame.stride + std::size_t(x) * 4;
                // Blue, green, red: the byte order of the frame's pixels.
                const unsigned channels[3] = {unsigned(argb & 0xff), unsigned((argb >> 8) & 0xff),
                                              unsigned((argb >> 16) & 0xff)};
                // The colour is already multiplied by alpha, so only the frame's share is scaled.
                // At alpha 128, channel 100 over 200 gives 100 + 200 * 127 / 255 = 199.
                for (int c = 0; c < 3; ++c)
                    pixel[c] = std::uint8_t(std::min(255u, channels[c] + pixel[c] * (255 - alpha) / 255));
            }
        }
    }
};

namespace {

// Redirecting a window copies what the screen showed into its new pixmap, the pixels of windows that
// covered parts of it included, and its program repaints those parts only once told. Tells it to
// repaint the whole window and waits, within a bound, until its drawing has covered the window: no
// frame then shows another window's content.
void repaintAfterRedirect(::Display* display, ::Window window, int width, int height) {
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError))
        return;
    X11ErrorTrap trap(display);
    // Declared after the trap and so destroyed before it, which keeps errors from a vanished
    // window trapped during the clean-up too. It must also exist before the repaint is requested,
    // or early drawing would go unreported.
    struct DamageWatch {
        ::Display* display;
        Damage damage;
        ~DamageWatch() {
            XDamageDestroy(display, damage);
            XSync(display, True); // the damage reports still queued are of no use
        }
    } watch{display, XDamageCreate(display, window, XDamageReportRawRectangles)};
    // Zero width and height reach to the window's far edges, and the final True asks for Expose
    // events.
    XClearArea(display, window, 0, 0, 0, 0, True);
    XFlush(display);
    const std::unique_ptr<std::remove_pointer_t<Region>, decltype(&XDestroyRegion)> region(XCreateRegion(),
                                                                                           &XDestroyRegion);
    Region drawn = region.get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // RectangleIn means full cover, so partial repaints add up in the region until no gap is left.
    // Passing the deadline is no error: the capture simply goes ahead.
    while (XRectInRegion(drawn, 0, 0, unsigned(width), unsigned(height)) != RectangleIn &&
           std::chrono::steady_clock::now() < deadline) {
        // XNextEvent would block on an empty queue and overrun the deadline, hence the polling.
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damageEvent + XDamageNotify) {
            XRectangle area = reinterpret_cast<const XDamageNotifyEvent*>(&event)->area;
            XUnionRectWithRegion(&area, drawn, drawn);
        }
    }
}

} // namespace

CompositeWindowCapture::CompositeWindowCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because deleting State needs its complete type.
CompositeWindowCapture::~CompositeWindowCapture() = default;

std::expected<std::unique_ptr<CompositeWindowCapture>, CaptureError>
CompositeWindowCapture::open(WindowId window) {
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(nullptr);
    if (!state->display)
        return std::unexpected(CaptureError::noDisplay);
    state->window = ::Window(window);
    // Naming a window's pixmap needs Composite 0.2. The query takes the wanted version in these
    // variables and overwrites them with the server's.
    int event = 0, error = 0, major = 0, minor = 2;
    if (!XCompositeQueryExtension(state->display, &event, &error) ||
        !XCompositeQueryVersion(state->display, &major, &minor) || (major == 0 && minor < 2) ||
        !XShmQueryExtension(state->display))
        return std::unexpected(CaptureError::captureFailed);
    // Not required: without XFixes the frames just lack the pointer.
    state->hasFixes = XFixesQueryExtension(state->display, &event, &error);
    XWindowAttributes attributes{};
    {
        X11ErrorTrap trap(state->display);
        const Status found = XGetWindowAttributes(state->display, state->window, &attributes);
        if (trap.failed() || !found || attributes.map_state != IsViewable)
            return std::unexpected(CaptureError::noSuchWindow);
        // Automatic redirection leaves the server to keep drawing the window on screen.
        XCompositeRedirectWindow(state->display, state->window, CompositeRedirectAutomatic);
        state->redirected = !trap.failed();
    }
    if (!state->redirected || !state->prepare(attributes))
        return std::unexpected(CaptureError::captureFailed);
    repaintAfterRedirect(state->display, state->window, attributes.width, attributes.height);
    return std::unique_ptr<CompositeWindowCapture>(new CompositeWindowCapture(std::move(state)));
}

Size CompositeWindowCapture::size() const {
    return {double(state_->width), double(state_->height)};
}

std::expected<void, CaptureError> CompositeWindowCapture::grab(BgrxFrame& frame) {
    State& s = *state_;
    XWindowAttributes attributes{};
    {
        X11ErrorTrap trap(s.display);
        const Status found = XGetWindowAttributes(s.display, s.window, &attributes);
        if (trap.failed() || !found)
            return std::unexpected(CaptureError::noSuchWindow);
    }
    // Without this, a resized window would still be read through its old pixmap.
    if (attributes.width != s.width || attributes.height != s.height || !s.image)
        if (!s.prepare(attributes))
            return std::unexpected(CaptureError::captureFailed);
    {
        X11ErrorTrap trap(s.display);
        const Bool read = XShmGetImage(s.display, s.pixmap, s.image, 0, 0, AllPlanes);
        if (trap.failed() || !read)
            return std::unexpected(CaptureError::captureFailed);
    }
    frame.width = s.width;
    frame.height = s.height;
    frame.stride = s.width * 4;
    frame.pixels.resize(std::size_t(frame.stride) * frame.height);
    // Copied row by row, since the shared image's rows may be longer than the frame's tightly
    // packed ones.
    for (int y = 0; y < s.height; ++y)
        std::memcpy(frame.pixels.data() + std::size_t(y) * frame.stride,
                    s.image->data + std::size_t(y) * s.image->bytes_per_line, std::size_t(frame.stride));
    s.drawPointer(frame);
    return {};
}

} // namespace kv::platform
