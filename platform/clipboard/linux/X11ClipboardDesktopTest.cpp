// Long clipboard contents between separate X clients: the other side of each transfer is a small
// client written here, which takes or sends the contents in steps (INCR) as other programs do.

// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform/clipboard/linux/X11Clipboard.h"
#include "platform/x11/WindowProperty.h"
#include "platform/x11/XPtr.h"
#include "tests/support/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kv::platform {
namespace {

using Clock = std::chrono::steady_clock;
// Limit for each single event awaited, not for a whole transfer: a long text in many steps may
// take longer in total, but one silent gap of five seconds ends the wait.
constexpr auto kStepWait = std::chrono::seconds(5);

// Text that differs everywhere, so a lost, doubled or reordered step shows.
std::string numberedText(std::size_t size) {
    // Whole numbered lines are added until the size is reached, then the surplus is cut. For 100
    // bytes, three lines of 34 make 102, and resize drops the last two.
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + " of the long clipboard text\n";
    text.resize(size);
    return text;
}

// Takes only events of the given type for the given window; others stay queued in their order for
// a later call. Returns false once kStepWait has passed without a match.
bool nextEvent(::Display* d, ::Window window, int type, XEvent& event) {
    const auto deadline = Clock::now() + kStepWait;
    while (!XCheckTypedWindowEvent(d, window, type, &event)) {
        if (Clock::now() >= deadline)
            return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // Wakes as soon as the server sends something, and after 20 ms at the latest so that the
        // deadline is checked again.
        poll(&fd, 1, 20);
    }
    return true;
}

// Another client that owns CLIPBOARD and sends UTF8_STRING contents in steps of stepBytes.
class SteppingOwner {
public:
    // The window, the atoms and the ownership are set up before the thread starts; from then on
    // only serve() uses the connection.
    SteppingOwner(std::string contents, std::size_t stepBytes)
        : contents_(std::move(contents)), stepBytes_(stepBytes), display_(XOpenDisplay(nullptr)) {
        ::Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        utf8_ = XInternAtom(d, "UTF8_STRING", False);
        incr_ = XInternAtom(d, "INCR", False);
        XSetSelectionOwner(d, clipboard_, window_, CurrentTime);
        // Asking for the owner is a round trip, so the server has handled the claim before a
        // reader on another connection can look for it.
        owns_ = XGetSelectionOwner(d, clipboard_) == window_;
        thread_ = std::thread([this] { serve(); });
    }
    // serve() sees the flag after at most one 20 ms poll once its queue is empty. The join comes
    // before the members go, so the connection is still open while the thread uses it.
    ~SteppingOwner() {
        stop_ = true;
        thread_.join();
    }
    bool owns() const { return owns_; }
    // Counts the empty step that ends a transfer too, unlike ReadByAnotherClient::steps.
    int stepsSent() const { return steps_; }

private:
    void serve() {
        ::Display* d = display_.get();
        ::Window requestor = 0;
        Atom property = None;
        std::size_t offset = 0;
        bool sending = false;
        while (!stop_) {
            // The queue is emptied before polling, because events Xlib has already read no longer
            // make the socket readable.
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == SelectionRequest) {
                    const auto& request = event.xselectionrequest;
                    XSelectionEvent reply{};
                    reply.type = SelectionNotify;
                    reply.requestor = request.requestor;
                    reply.selection = request.selection;
                    reply.target = request.target;
                    reply.time = request.time;
                    // None tells the requestor that the conversion was refused. It stays so for
                    // any target but UTF8_STRING, and for a request that arrives during a
                    // transfer.
                    reply.property = None;
                    if (request.target == utf8_ && !sending) {
                        requestor = request.requestor;
                        property = request.property;
                        offset = 0;
                        sending = true;
                        // Must come before the reply, or the requestor's first deletion could be
                        // missed and the transfer would stall. Event masks are kept per client, so
                        // the requestor's own selection is untouched.
                        XSelectInput(d, requestor, PropertyChangeMask);
                        // Xlib takes format 32 data as an array of long, even where long has 64
                        // bits.
                        const long size = long(contents_.size());
                        XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&size), 1);
                        reply.property = property;
                    }
                    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
                } else if (event.type == PropertyNotify && sending && event.xproperty.window == requestor &&
                           event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
                    // A deletion means the requestor has taken the last value; the first one is
                    // for the INCR marker. With 1 MiB in steps of 64 KiB, the 17th deletion finds
                    // offset equal to the size, so step is 0 and an empty property is written.
                    const std::size_t step = std::min(stepBytes_, contents_.size() - offset);
                    XChangeProperty(d, requestor, property, utf8_, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(contents_.data() + offset),
                                    int(step));
                    offset += step;
                    ++steps_;
                    // The empty property ends the transfer, so its own deletion is ignored and a
                    // new request can be accepted.
                    sending = step > 0;
                }
                XFlush(d);
            }
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 20);
        }
    }

    std::string contents_;
    std::size_t stepBytes_;
    XDisplayPtr display_;
    ::Window window_ = 0;
    Atom clipboard_ = None, utf8_ = None, incr_ = None;
    bool owns_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> steps_{0};
    std::thread thread_;
};

struct ReadByAnotherClient {
    bool answered = false;
    bool inSteps = false;
    int steps = 0;
    std::string text;
};

// Another client that asks for UTF8_STRING and takes an INCR answer step by step.
ReadByAnotherClient readAsAnotherClient() {
    ReadByAnotherClient out;
    XDisplayPtr display(XOpenDisplay(nullptr));
    ::Display* d = display.get();
    ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request, so that no step written by the owner goes unnoticed.
    XSelectInput(d, window, PropertyChangeMask);
    Atom property = XInternAtom(d, "KV_TEST_READ", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False), property,
                      window, CurrentTime);
    XFlush(d);
    XEvent event;
    if (!nextEvent(d, window, SelectionNotify, event) || event.xselection.property == None)
        return out;
    // Deleting the property on reading is also the signal for an INCR owner to write its first
    // step.
    auto first =
        readWindowProperty(d, window, property, {.maxLongs = 1 << 24, .after = AfterRead::deleteProperty});
    if (!first)
        return out;
    if (first->type != XInternAtom(d, "INCR", False)) {
        out.answered = true;
        out.text = first->text();
        return out;
    }
    out.inSteps = true;
    while (nextEvent(d, window, PropertyNotify, event)) {
        if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
            continue;
        auto step = readWindowProperty(d, window, property,
                                       {.maxLongs = 1 << 24, .after = AfterRead::deleteProperty});
        // The event for the INCR marker may still be queued here. It can find the property gone,
        // or already holding the first step, whose own event then finds nothing. Neither case may
        // count as the end.
        if (!step || step->type == None)
            continue;
        // A property that exists but has no items ends the transfer; only then is the text
        // complete.
        if (!step->hasItems()) {
            out.answered = true;
            return out;
        }
        ++out.steps;
        out.text += step->text();
    }
    return out; // stalled: not answered
}

TEST(X11ClipboardDesktop, ReadsLongContentsThatAnotherClientSendsInSteps) {
    KV_REQUIRE_DESKTOP();
    const std::string text = numberedText(1 << 20);
    SteppingOwner owner(text, 64 << 10);
    ASSERT_TRUE(owner.owns());
    auto reader = X11Clipboard::open();
    ASSERT_TRUE(reader);
    auto back = (*reader)->text();
    ASSERT_TRUE(back) << toString(back.error());
    EXPECT_EQ(back->size(), text.size());
    // Compared inside EXPECT_TRUE, so a failure does not print a megabyte of text.
    EXPECT_TRUE(*back == text);
    EXPECT_EQ(owner.stepsSent(), 17); // 16 steps of 64 KiB and the empty one that ends the transfer
}

TEST(X11ClipboardDesktop, SendsLongContentsInStepsToAnotherClient) {
    KV_REQUIRE_DESKTOP();
    auto owner = X11Clipboard::open();
    auto reader = X11Clipboard::open();
    ASSERT_TRUE(owner && reader);
    struct Case {
        const char* name;
        std::size_t size;
        bool inSteps;
    };
    // The sizes lie on both sides of the 262144 byte limit up to which the contents are expected
    // in a single property.
    const Case cases[] = {
        {"short", 100, false},
        {"exactly one step", 256 << 10, false},
        {"one byte more than a step", (256 << 10) + 1, true},
        {"a megabyte", 1 << 20, true},
        {"four megabytes", 4 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = numberedText(c.size);
        ASSERT_TRUE((*owner)->setText(text));
        auto read = readAsAnotherClient();
        ASSERT_TRUE(read.answered);
        EXPECT_EQ(read.inSteps, c.inSteps);
        EXPECT_EQ(read.text.size(), text.size());
        EXPECT_TRUE(read.text == text);
        EXPECT_TRUE((*owner)->waitUntilRead(std::chrono::seconds(1)));
        // And through this system's own reader in another client.
        auto back = (*reader)->text();
        ASSERT_TRUE(back) << toString(back.error());
        EXPECT_TRUE(*back == text);
    }
}

} // namespace
} // namespace kv::platform
