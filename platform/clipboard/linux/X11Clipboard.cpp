/*
 * Offers this program's clipboard contents to other X clients and reads theirs. A thread started
 * by open() has one connection and one window for the offering; callers hand it work through
 * run(), and it answers requests in handle(), sending large contents step by step as the requestor
 * deletes each property. Reading returns our own contents from memory while we own the selection,
 * and otherwise asks the owner over a connection opened for that one call. The offered contents
 * and the task list are shared under a mutex, while the offering connection is used by the thread
 * alone for as long as it runs.
 */
#include "platform/clipboard/linux/X11Clipboard.h"

#include "platform/x11/WindowProperty.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/XPtr.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

struct Atoms {
    Atom clipboard, targets, utf8, text, plainUtf8, plain, png, incr, multiple, timestamp;
    explicit Atoms(::Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)), targets(XInternAtom(d, "TARGETS", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)), text(XInternAtom(d, "TEXT", False)),
          plainUtf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
          plain(XInternAtom(d, "text/plain", False)), png(XInternAtom(d, "image/png", False)),
          incr(XInternAtom(d, "INCR", False)), multiple(XInternAtom(d, "MULTIPLE", False)),
          timestamp(XInternAtom(d, "TIMESTAMP", False)) {}
};

enum class Kind { none, text, png };

// Contents above this size are refused: a clipboard holding more is a mistake, not a use.
constexpr std::size_t kLargestContents = 64u << 20;
// Contents above this size go out in steps of this size (the INCR protocol of the conventions between
// X clients): one property of any size fits a server with big requests, but a requestor's server
// connection may not have them, and other owners step at this size too.
constexpr std::size_t kStepBytes = 256u << 10;
// A requestor that takes no step for this long has given up; its transfer is dropped.
constexpr auto kStalledTransfer = std::chrono::seconds(10);

// One incremental transfer to a requestor: the next step goes out when it deletes the property.
struct Transfer {
    ::Window requestor = 0;
    Atom property = None;
    Atom type = None;
    // A copy, so that replacing or losing the clipboard halfway does not change the bytes of a
    // running transfer.
    std::vector<uint8_t> data;
    std::size_t offset = 0;
    // The set these bytes came from. Finishing an old transfer then does not count as reading
    // contents that were set since.
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point lastStep;
};

} // namespace

// State of the offering side. The contents are changed on the owner thread only; the mutex is
// needed because read() and waitUntilRead() look at them from the callers' threads, which also
// queue the tasks.
struct X11Clipboard::Owner {
    ::Display* display = nullptr;
    ::Window window = 0;
    std::unique_ptr<Atoms> atoms;
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;
    std::size_t stepBytes = kStepBytes;
    std::vector<Transfer> transfers; // owner thread only

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> tasks; // run on the owner thread
    bool stopping = false;
    // What we offer; touched under the mutex.
    Kind kind = Kind::none;
    std::vector<uint8_t> data;
    bool owned = false;
    uint64_t generation = 0;     // increases with every set
    uint64_t readGeneration = 0; // the generation another program last read

    ~Owner() {
        // The thread has to end before the display and the pipe are closed, since loop() uses
        // both. The checks below matter when open() gives up halfway: no thread runs then, and
        // some handles are still unset.
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            wake();
            thread.join();
        }
        if (display) {
            if (window)
                XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        if (wakeRead >= 0)
            ::close(wakeRead);
        if (wakeWrite >= 0)
            ::close(wakeWrite);
    }

    // A byte in the pipe makes poll() in loop() return at once; without it a new task or the stop
    // flag could wait up to a second.
    void wake() {
        char byte = 1;
        (void)!::write(wakeWrite, &byte, 1);
    }

    // Runs fn on the owner thread and waits for it.
    void run(std::function<void()> fn) {
        // Must be called from another thread and without the mutex: on the owner thread the wait
        // would never end, because the loop could not reach the task, and queuing it locks the
        // mutex.
        std::promise<void> done;
        auto future = done.get_future();
        {
            std::lock_guard lock(mutex);
            tasks.push_back([&] {
                fn();
                done.set_value();
            });
        }
        wake();
        future.wait();
    }

    void loop() {
        for (;;) {
            std::vector<std::function<void()>> pending;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                // The tasks are taken out first and run without the lock, because those of take()
                // lock the same mutex themselves.
                pending.swap(tasks);
            }
            for (auto& task : pending)
                task();
            // Emptied before poll(), because Xlib may already have moved events from the socket to
            // its own queue, where poll() cannot see them. XPending also sends buffered requests.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            dropStalledTransfers();
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeRead, POLLIN, 0}};
            // The one-second limit lets stalled transfers be dropped even if nothing arrives.
            poll(fds, 2, 1000);
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                (void)!::read(wakeRead, buffer, sizeof buffer);
            }
        }
    }

    void dropStalledTransfers() {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(transfers, [&](const Transfer& t) { return now - t.lastStep > kStalledTransfer; });
    }

    // The requestor deleted the property: the next step, or the empty property that ends the transfer.
    void continueTransfer(const XPropertyEvent& event) {
        auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
            return t.requestor == event.window && t.property == event.atom;
        });
        if (it == transfers.end())
            return;
        // With steps of 262144 bytes, 614400 bytes go out as 262144, 262144 and 90112; the next
        // deletion finds nothing left, so step is 0 and the empty property marks the end.
        const std::size_t step = std::min(stepBytes, it->data.size() - it->offset);
        X11ErrorTrap trap(display, X11Errors::ofVanishedWindows);
        XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                        it->data.data() + it->offset, int(step));
        XFlush(display);
        it->offset += step;
        it->lastStep = std::chrono::steady_clock::now();
        // Only the closing empty property counts as a complete read; a failed write drops the
        // transfer without telling waitUntilRead().
        if (step == 0 || trap.failed()) {
            if (step == 0 && !trap.failed()) {
                std::lock_guard lock(mutex);
                readGeneration = it->generation;
                changed.notify_all();
            }
            transfers.erase(it);
        }
    }

    // Answers a request for our contents: in one property, or announced as INCR and sent in steps.
    void offerContents(const XSelectionRequestEvent& request, Atom property, Atom type) {
        // Called with the mutex held by handle(), since it reads data and generation and may set
        // readGeneration.
        if (data.size() <= stepBytes) {
            XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace, data.data(),
                            int(data.size()));
            // Contents sent in one property count as read once written, before the requestor has
            // fetched them.
            readGeneration = generation;
            changed.notify_all();
            return;
        }
        // Selected before the announcement is written, so that its deletion, which asks for the
        // first step, is not missed.
        XSelectInput(display, request.requestor, PropertyChangeMask);
        // Xlib takes 32-bit property items as an array of C long, also where long has 64 bits.
        const long size = long(data.size());
        XChangeProperty(display, request.requestor, property, atoms->incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        // A new request for the same window and property replaces the old transfer; with two
        // entries, continueTransfer() would keep feeding the older one, which it finds first.
        std::erase_if(transfers, [&](const Transfer& t) {
            return t.requestor == request.requestor && t.property == property;
        });
        transfers.push_back(
            {request.requestor, property, type, data, 0, generation, std::chrono::steady_clock::now()});
    }

    void handle(const XEvent& event) {
        if (event.type == PropertyNotify) {
            if (event.xproperty.state == PropertyDelete)
                continueTransfer(event.xproperty);
            return;
        }
        // Another client has taken the clipboard. Running transfers go on from their own copies,
        // and waitUntilRead() is woken because there is nothing left to wait for.
        if (event.type == SelectionClear) {
            std::lock_guard lock(mutex);
            owned = false;
            kind = Kind::none;
            data.clear();
            changed.notify_all();
            return;
        }
        if (event.type != SelectionRequest)
            return;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        // The requestor's window may be gone, or refuse the property: that fails this answer only.
        X11ErrorTrap trap(display);
        // The reply starts as a refusal, with property None, and stays one if we do not own the
        // clipboard or do not offer the target.
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Obsolete clients send no property: the target names it.
        Atom property = request.property == None ? request.target : request.property;
        std::unique_lock lock(mutex);
        const Atoms& a = *atoms;
        if (owned && request.selection == a.clipboard) {
            std::vector<Atom> offered = {a.targets};
            if (kind == Kind::text)
                offered.insert(offered.end(), {a.utf8, a.plainUtf8, a.text, XA_STRING, a.plain});
            else if (kind == Kind::png)
                offered.push_back(a.png);
            const bool isText = request.target == a.utf8 || request.target == a.plainUtf8 ||
                                request.target == a.text || request.target == XA_STRING ||
                                request.target == a.plain;
            if (request.target == a.targets) {
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
                reply.property = property;
            } else if ((kind == Kind::text && isText) || (kind == Kind::png && request.target == a.png)) {
                // TEXT lets the owner choose the encoding, so the property has to carry a concrete
                // type, here UTF8_STRING; other targets are answered with their own name as type.
                offerContents(request, property, request.target == a.text ? a.utf8 : request.target);
                reply.property = property;
            }
        }
        lock.unlock();
        // Sent after the property is written: the notice tells the requestor that it can read it
        // now.
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Owner> owner, std::chrono::milliseconds readTimeout)
    : owner_(std::move(owner)), readTimeout_(readTimeout) {}

X11Clipboard::~X11Clipboard() = default;

std::expected<std::unique_ptr<X11Clipboard>, ClipboardError>
X11Clipboard::open(std::chrono::milliseconds readTimeout) {
    auto owner = std::make_unique<Owner>();
    owner->display = XOpenDisplay(nullptr);
    if (!owner->display)
        return std::unexpected(ClipboardError::noDisplay);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::unexpected(ClipboardError::noDisplay);
    owner->wakeRead = pipeFds[0];
    owner->wakeWrite = pipeFds[1];
    owner->atoms = std::make_unique<Atoms>(owner->display);
    owner->window =
        XCreateSimpleWindow(owner->display, DefaultRootWindow(owner->display), 0, 0, 1, 1, 0, 0, 0);
    // Sizes are in units of 4 bytes, and 0 means that there are no big requests. With a limit of
    // 65535 units, 262140 - 1024 = 261116 bytes remain for a step, below kStepBytes; the 1024
    // leave room for the request's header.
    long maxRequest = XExtendedMaxRequestSize(owner->display);
    if (maxRequest == 0)
        maxRequest = XMaxRequestSize(owner->display);
    owner->stepBytes = std::min(kStepBytes, std::size_t(maxRequest) * 4 - 1024);
    XFlush(owner->display);
    // Started last, as the thread uses what is set above without a lock. Moving the unique_ptr
    // afterwards leaves the Owner at the same address, so raw stays valid until the destructor
    // joins the thread.
    Owner* raw = owner.get();
    owner->thread = std::thread([raw] { raw->loop(); });
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(owner), readTimeout));
}

namespace {

std::expected<void, ClipboardError> take(X11Clipboard::Owner& owner, Kind kind, std::vector<uint8_t> bytes) {
    if (bytes.size() > kLargestContents)
        return std::unexpected(ClipboardError::tooLarge);
    bool owned = false;
    owner.run([&] {
        {
            std::lock_guard lock(owner.mutex);
            owner.kind = kind;
            owner.data = std::move(bytes);
            ++owner.generation;
            owner.owned = true;
        }
        XSetSelectionOwner(owner.display, owner.atoms->clipboard, owner.window, CurrentTime);
        // XSetSelectionOwner gives no verdict, so the server is asked who owns the selection now;
        // if it is not our window, the claim made above is withdrawn.
        owned = XGetSelectionOwner(owner.display, owner.atoms->clipboard) == owner.window;
        if (!owned) {
            std::lock_guard lock(owner.mutex);
            owner.owned = false;
        }
    });
    if (!owned)
        return std::unexpected(ClipboardError::noAnswer);
    return {};
}

} // namespace

std::expected<void, ClipboardError> X11Clipboard::setText(const std::string& text) {
    return take(*owner_, Kind::text, std::vector<uint8_t>(text.begin(), text.end()));
}

std::expected<void, ClipboardError> X11Clipboard::setImage(const Image& image) {
    // Encoded before take(), so an image that cannot be encoded leaves the present contents in
    // place.
    auto png = image.encodePng();
    if (!png)
        return std::unexpected(ClipboardError::conversionFailed);
    return take(*owner_, Kind::png, std::move(*png));
}

void X11Clipboard::clear() {
    // Taking ownership with nothing to offer leaves other programs an empty clipboard.
    (void)take(*owner_, Kind::none, {});
}

bool X11Clipboard::waitUntilRead(std::chrono::milliseconds timeout) {
    std::unique_lock lock(owner_->mutex);
    // Also true at once if nothing was ever set, because owned is false then. Reading our own
    // contents back through read() does not touch readGeneration and so does not end the wait.
    return owner_->changed.wait_for(
        lock, timeout, [this] { return !owner_->owned || owner_->readGeneration == owner_->generation; });
}

namespace {

// The next event of this type for window; false when the deadline passes first.
bool nextEvent(::Display* d, ::Window window, int type, std::chrono::steady_clock::time_point deadline,
               XEvent& event) {
    for (;;) {
        if (XCheckTypedWindowEvent(d, window, type, &event))
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // Rounded up: with 0.4 ms left the cast gives 0, and without the added 1 the loop would
        // spin until the deadline.
        poll(&fd, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1);
    }
}

// The steps of an INCR transfer, each put in the property and taken out by deleting it, until an empty
// one; the time-out runs from the last step.
std::expected<std::vector<uint8_t>, ClipboardError> readSteps(::Display* d, ::Window window, Atom property,
                                                              std::chrono::milliseconds timeout) {
    std::vector<uint8_t> bytes;
    for (;;) {
        XEvent event;
        if (!nextEvent(d, window, PropertyNotify, std::chrono::steady_clock::now() + timeout, event))
            return std::unexpected(ClipboardError::noAnswer);
        // Deleting the property after each read causes a notice too; only new values carry a step.
        if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
            continue;
        // The limit of 536870911 longs, just under 2 GiB, takes each property whole. Deleting it
        // tells the owner to send the next step.
        auto step = readWindowProperty(d, window, property,
                                       {.maxLongs = 0x7fffffff / 4, .after = AfterRead::deleteProperty});
        if (!step)
            return std::unexpected(ClipboardError::conversionFailed);
        if (step->type == None)
            continue; // the notice of the announcement, whose property is gone already
        if (!step->hasItems())
            return bytes;
        auto part = step->bytes();
        if (bytes.size() + part.size() > kLargestContents)
            return std::unexpected(ClipboardError::tooLarge);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
}

} // namespace

std::expected<std::vector<uint8_t>, ClipboardError> X11Clipboard::read(const char* targetName) {
    bool mine = false;
    {
        std::lock_guard lock(owner_->mutex);
        mine = owner_->owned;
    }
    // Another client may have taken the clipboard a moment ago: the server knows at once, our own
    // flag only once its notice has arrived.
    if (mine)
        owner_->run(
            [&] { mine = XGetSelectionOwner(owner_->display, owner_->atoms->clipboard) == owner_->window; });
    if (mine) {
        std::lock_guard lock(owner_->mutex);
        // Checked again because the lock was released in between; if the clipboard was lost
        // meanwhile, the read goes on to the new owner below.
        if (owner_->owned) {
            const bool wantText = std::string(targetName) != "image/png";
            if ((wantText && owner_->kind == Kind::text) || (!wantText && owner_->kind == Kind::png))
                return owner_->data;
            return std::unexpected(ClipboardError::empty);
        }
    }
    // A connection of its own, since the owner thread uses the other one and the wait below must
    // not hold up its answers. Closing it on return also removes the window and its property.
    XDisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return std::unexpected(ClipboardError::noDisplay);
    ::Display* d = display.get();
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (XGetSelectionOwner(d, clipboard) == None)
        return std::unexpected(ClipboardError::empty);
    Atom target = XInternAtom(d, targetName, False);
    Atom property = XInternAtom(d, "KV_CLIPBOARD_READ", False);
    ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask); // the steps of an incremental transfer
    XConvertSelection(d, clipboard, target, property, window, CurrentTime);
    XFlush(d);
    XEvent event;
    if (!nextEvent(d, window, SelectionNotify, std::chrono::steady_clock::now() + readTimeout_, event))
        return std::unexpected(ClipboardError::noAnswer);
    if (event.xselection.property == None)
        return std::unexpected(ClipboardError::empty);
    auto answer = readWindowProperty(d, window, property,
                                     {.maxLongs = 0x7fffffff / 4, .after = AfterRead::deleteProperty});
    if (!answer)
        return std::unexpected(ClipboardError::conversionFailed);
    if (answer->type == XInternAtom(d, "INCR", False))
        return readSteps(d, window, property, readTimeout_); // deleting the announcement started it
    return answer->bytes();
}

std::expected<std::string, ClipboardError> X11Clipboard::text() {
    auto bytes = read("UTF8_STRING");
    if (!bytes)
        return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

std::expected<Image, ClipboardError> X11Clipboard::image() {
    auto bytes = read("image/png");
    if (!bytes)
        return std::unexpected(bytes.error());
    // Bytes that are offered as PNG but cannot be decoded give conversionFailed, not empty.
    auto image = Image::decode(*bytes);
    if (!image)
        return std::unexpected(ClipboardError::conversionFailed);
    return std::move(*image);
}

} // namespace kv::platform
