/*
 * Finds which key and modifiers produce a symbol, then sends synthetic key, button and pointer
 * events to the X server through XTEST. locate searches a cached XKB map, and when no key carries
 * the symbol, remapSpare binds it to an empty keycode for a while. typeSymbol sends a complete
 * tap, whereas keyDown and keyUp record what is held so that the destructor can release it. The
 * private helpers expect mutex_ to be held already, apart from button, which takes it itself. Call
 * endTyping after a run of typed symbols, as it gives the borrowed keycodes back.
 */
#include "platform/input/linux/X11InputSink.h"

#include "platform/input/PointerActions.h"
#include "platform/x11/XPtr.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace kv::platform {
namespace {

::Display* dpy(void* p) {
    return static_cast<::Display*>(p);
}
XkbDescPtr desc(void* p) {
    return static_cast<XkbDescPtr>(p);
}

// With four spares in use, a fifth symbol missing from the layout takes over the keycode of the
// first and costs a settling wait.
constexpr size_t kMaxSpares = 4;
// Programs fetch the changed key map when they handle the key event, so a remap must stay in place
// until they have done so.
constexpr std::chrono::milliseconds kRemapSettle{60};

unsigned buttonNumber(MouseButton button) {
    switch (button) {
    case MouseButton::left:
        return 1;
    case MouseButton::middle:
        return 2;
    case MouseButton::right:
        return 3;
    }
    // Reached when the value is none of the three above; it then counts as the left button.
    return 1;
}

int popcount(unsigned v) {
    return __builtin_popcount(v);
}

} // namespace

X11InputSink::X11InputSink(void* display) : display_(display) {}

// A failed XKB open and a missing XTEST extension both give noDisplay; the text tells them apart.
// Until the sink exists the connection has to be closed by hand, afterwards the sink's destructor
// closes it.
std::expected<std::unique_ptr<X11InputSink>, InputFailure> X11InputSink::open(const char* displayName) {
    int major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0, event = 0, error = 0;
    ::Display* display =
        XkbOpenDisplay(const_cast<char*>(displayName), &event, &error, &major, &minor, nullptr);
    if (!display)
        return inputFailure(InputError::noDisplay, "XKB");
    int tEvent = 0, tError = 0, tMajor = 0, tMinor = 0;
    if (!XTestQueryExtension(display, &tEvent, &tError, &tMajor, &tMinor)) {
        XCloseDisplay(display);
        return inputFailure(InputError::noDisplay, "XTEST");
    }
    (void)opcode;
    XTestGrabControl(display, True); // input still flows while another client grabs the server
    std::unique_ptr<X11InputSink> sink(new X11InputSink(display));
    // Spare keys: codes with no symbols at all, taken from the top of the range.
    XkbDescPtr map = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (map) {
        // If 255 and 253 are empty and 254 is not, the list starts 255, 253, and remapSpare hands
        // them out in that order.
        for (int kc = map->max_key_code; kc >= map->min_key_code && sink->spareKeycodes_.size() < kMaxSpares;
             --kc) {
            if (XkbKeyNumGroups(map, kc) == 0)
                sink->spareKeycodes_.push_back(unsigned(kc));
        }
        // The same map becomes locate's first cache. Without a map the sink still opens, but it
        // has no spares, and locate tries the fetch again.
        sink->xkb_ = map;
    }
    return sink;
}

X11InputSink::~X11InputSink() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [keycode, count] : keyDownCount_) {
            for (int i = 0; i < count; ++i)
                XTestFakeKeyEvent(dpy(display_), keycode, False, CurrentTime);
        }
        // releaseRepeat does nothing for a keycode that is still counted, so the counts have to go
        // first.
        keyDownCount_.clear();
        // releaseRepeat erases the entry it is given, so the set shrinks on each pass and the loop
        // ends.
        while (!repeatOff_.empty())
            releaseRepeat(*repeatOff_.begin());
        XSync(dpy(display_), False);
        // Follows the releases because a held key may itself be a spare, which should go up while
        // its symbol is still mapped.
        restoreSpares();
        if (xkb_)
            XkbFreeKeyboard(desc(xkb_), XkbAllComponentsMask, True);
    }
    XCloseDisplay(dpy(display_));
}

// Picks the key that gives the symbol in the active group with the fewest modifiers; among equals
// the lowest keycode wins. The result is empty when no key gives the symbol, when only Caps Lock
// reaches it, or when the map cannot be read.
std::optional<X11InputSink::KeyLocation> X11InputSink::locate(Keysym keysym) {
    if (!xkb_)
        xkb_ = XkbGetMap(dpy(display_), XkbAllClientInfoMask, XkbUseCoreKbd);
    XkbDescPtr map = desc(xkb_);
    if (!map)
        return std::nullopt;
    // The group is asked for on every call, so switching groups takes effect although the map
    // itself is cached.
    XkbStateRec state{};
    XkbGetState(dpy(display_), XkbUseCoreKbd, &state);
    std::optional<KeyLocation> best;
    for (int kc = map->min_key_code; kc <= map->max_key_code; ++kc) {
        const int groups = XkbKeyNumGroups(map, kc);
        if (groups == 0)
            continue;
        // A key may have fewer groups than the keyboard: with group 1 active, a key that has a
        // single group is read in its group 0.
        const int group = state.group < groups ? state.group : 0;
        XkbKeyTypePtr type = XkbKeyKeyType(map, kc, group);
        for (int level = 0; level < type->num_levels; ++level) {
            if (XkbKeySymEntry(map, kc, level, group) != keysym)
                continue;
            // Empty means no active entry leads to this level, which differs from 0, meaning no
            // modifier is needed.
            std::optional<unsigned> mods;
            if (level == 0) {
                mods = 0;
            } else {
                // Several modifier combinations can select one level. Shift alone (mask 0x01, one
                // bit) wins over Shift with Mod5 (0x81, two bits).
                for (int i = 0; i < type->map_count; ++i) {
                    const XkbKTMapEntryRec& entry = type->map[i];
                    if (entry.active && entry.level == level &&
                        (!mods || popcount(entry.mods.mask) < popcount(*mods)))
                        mods = entry.mods.mask;
                }
            }
            // Caps Lock is never used to reach a level: it would stay locked.
            if (!mods || (*mods & LockMask))
                continue;
            if (!best || popcount(*mods) < popcount(best->modifiers))
                best = KeyLocation{unsigned(kc), *mods};
            if (*mods == 0)
                return best;
        }
    }
    return best;
}

// A symbol that is already mapped keeps its keycode, so typing it again costs neither a remap nor
// a wait.
std::optional<unsigned> X11InputSink::remapSpare(Keysym keysym) {
    if (auto it = remapped_.find(keysym); it != remapped_.end())
        return it->second;
    if (spareKeycodes_.empty())
        return std::nullopt;
    unsigned keycode = 0;
    // The number of mappings doubles as the index of the next unused spare: with two symbols
    // mapped, spareKeycodes_[2] is next. This holds because mappings are removed singly only once
    // all spares are taken, and otherwise all together in restoreSpares.
    if (remapped_.size() < spareKeycodes_.size()) {
        keycode = spareKeycodes_[remapped_.size()];
    } else {
        // All spares in use: reuse the oldest once programs have had time to read it.
        XSync(dpy(display_), False);
        std::this_thread::sleep_for(kRemapSettle);
        Keysym oldest = remapOrder_.front();
        remapOrder_.pop_front();
        keycode = remapped_[oldest];
        remapped_.erase(oldest);
    }
    // The symbol fills both the plain and the shifted position, so a Shift that happens to be down
    // does not change what the key gives.
    KeySym syms[2] = {KeySym(keysym), KeySym(keysym)};
    XChangeKeyboardMapping(dpy(display_), int(keycode), 2, syms, 1);
    XSync(dpy(display_), False);
    remapped_[keysym] = keycode;
    remapOrder_.push_back(keysym);
    // The cached map predates the change. Dropping it makes the next locate fetch a new one, in
    // which the spare carries the symbol.
    if (xkb_) {
        XkbFreeKeyboard(desc(xkb_), XkbAllComponentsMask, True);
        xkb_ = nullptr;
    }
    return keycode;
}

// Empties the borrowed keycodes again. The settling wait comes first, or a program could look up
// the last typed key after its symbol is gone; with nothing mapped there is no wait.
void X11InputSink::restoreSpares() {
    if (remapped_.empty())
        return;
    XSync(dpy(display_), False);
    std::this_thread::sleep_for(kRemapSettle);
    for (auto& [sym, keycode] : remapped_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(dpy(display_), int(keycode), 2, none, 1);
    }
    XSync(dpy(display_), False);
    remapped_.clear();
    remapOrder_.clear();
    if (xkb_) {
        XkbFreeKeyboard(desc(xkb_), XkbAllComponentsMask, True);
        xkb_ = nullptr;
    }
}

// The modifiers that locate found are dropped here: keyDown and keyUp act on the bare key, and the
// caller holds Shift or others itself. keyUp passes false for allowRemap, since a release should
// not create a mapping.
std::optional<unsigned> X11InputSink::keycodeFor(Keysym keysym, bool allowRemap) {
    if (auto location = locate(keysym))
        return location->keycode;
    if (allowRemap)
        return remapSpare(keysym);
    return std::nullopt;
}

std::vector<unsigned> X11InputSink::modifierKeycodes(unsigned mask) {
    std::vector<unsigned> keys;
    XModifierKeymapPtr modmap(XGetModifierMapping(dpy(display_)));
    if (!modmap)
        return keys;
    // The table holds one row of max_keypermod keycodes per modifier, from Shift at 0 to Mod5 at
    // 7. For mask 0x81 and rows of 4, the rows start at entries 0 and 28. The first nonzero code
    // of a row is enough, as one key sets the modifier.
    for (int index = 0; index < 8; ++index) {
        if (!(mask & (1u << index)))
            continue;
        for (int k = 0; k < modmap->max_keypermod; ++k) {
            KeyCode code = modmap->modifiermap[index * modmap->max_keypermod + k];
            if (code) {
                keys.push_back(code);
                break;
            }
        }
    }
    return keys;
}

// Leaves the event in Xlib's output buffer; callers flush once their whole sequence is queued.
void X11InputSink::sendKey(unsigned keycode, bool down) {
    XTestFakeKeyEvent(dpy(display_), keycode, down ? True : False, CurrentTime);
}

void X11InputSink::holdWithoutRepeat(unsigned keycode) {
    // A key that is already in the set must keep its entry: its repeat now reads as off, though it
    // was on before we touched it. The server's bitmap covers keycodes 0 to 255.
    if (repeatOff_.contains(keycode) || keycode > 255)
        return;
    // The key's setting is read anew for each hold: the user may change it between our keys.
    XKeyboardState state{};
    XGetKeyboardControl(dpy(display_), &state);
    // One bit per keycode: for 38 that is byte 4, bit 6. A key that did not repeat beforehand is
    // left out of the set, so releaseRepeat will not switch its repeat on.
    const bool repeats = state.global_auto_repeat == AutoRepeatModeOn &&
                         (state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
    if (!repeats)
        return;
    XKeyboardControl control{};
    control.key = int(keycode);
    control.auto_repeat_mode = AutoRepeatModeOff;
    XChangeKeyboardControl(dpy(display_), KBKey | KBAutoRepeatMode, &control);
    repeatOff_.insert(keycode);
}

void X11InputSink::releaseRepeat(unsigned keycode) {
    // The order of the tests matters: while the key is still held, the entry must stay for its
    // last release to find.
    if (keyDownCount_.contains(keycode) || !repeatOff_.erase(keycode))
        return;
    // Sent after the release on the same connection, so the server reads the release first.
    XKeyboardControl control{};
    control.key = int(keycode);
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(dpy(display_), KBKey | KBAutoRepeatMode, &control);
}

InputResult<> X11InputSink::keyDown(Keysym keysym) {
    std::lock_guard lock(mutex_);
    auto keycode = keycodeFor(keysym, true);
    if (!keycode)
        return inputFailure(InputError::unknownKey, keysymName(keysym));
    // Repeat goes off before the press is queued, so the server handles the change first.
    holdWithoutRepeat(*keycode);
    sendKey(*keycode, true);
    XFlush(dpy(display_));
    // Counted by keycode because different symbols can sit on the same key.
    ++keyDownCount_[*keycode];
    downKeycode_[keysym] = *keycode;
    return {};
}

InputResult<> X11InputSink::keyUp(Keysym keysym) {
    std::lock_guard lock(mutex_);
    std::optional<unsigned> keycode;
    // The keycode from the press is preferred, since the layout or a remap may have changed
    // meanwhile and a fresh lookup could release another key.
    if (auto it = downKeycode_.find(keysym); it != downKeycode_.end())
        keycode = it->second;
    else
        keycode = keycodeFor(keysym, false);
    if (!keycode)
        return inputFailure(InputError::unknownKey, keysymName(keysym));
    sendKey(*keycode, false);
    if (auto it = keyDownCount_.find(*keycode); it != keyDownCount_.end() && --it->second <= 0) {
        keyDownCount_.erase(it);
        downKeycode_.erase(keysym);
    }
    releaseRepeat(*keycode);
    XFlush(dpy(display_));
    return {};
}

InputResult<> X11InputSink::typeSymbol(Keysym keysym) {
    std::lock_guard lock(mutex_);
    std::optional<KeyLocation> location = locate(keysym);
    // The Unicode form is 0x1000000 plus the code point, so U+20AC becomes 0x10020AC. A symbol
    // already in that form is not looked up twice.
    if (!location) {
        // Some layouts carry the Unicode form of a symbol that has a legacy name, or the other way round.
        if (char32_t ch = characterForKeysym(keysym); ch && Keysym(0x1000000 | ch) != keysym)
            location = locate(0x1000000 | ch);
    }
    if (!location) {
        auto spare = remapSpare(keysym);
        if (!spare)
            return inputFailure(InputError::cannotType, keysymName(keysym) + ": no spare key to map it to");
        location = KeyLocation{*spare, 0};
    }
    std::vector<unsigned> modifiers = modifierKeycodes(location->modifiers);
    for (unsigned m : modifiers)
        sendKey(m, true);
    holdWithoutRepeat(location->keycode);
    sendKey(location->keycode, true);
    sendKey(location->keycode, false);
    // If keyDown also holds this key, its count keeps the repeat off past this tap.
    releaseRepeat(location->keycode);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        sendKey(*it, false);
    XFlush(dpy(display_));
    return {};
}

void X11InputSink::endTyping() {
    std::lock_guard lock(mutex_);
    restoreSpares();
}

// Locks here rather than in buttonDown and buttonUp, as mutex_ cannot be taken twice by one
// thread.
InputResult<> X11InputSink::button(MouseButton which, bool down) {
    std::lock_guard lock(mutex_);
    XTestFakeButtonEvent(dpy(display_), buttonNumber(which), down ? True : False, CurrentTime);
    XFlush(dpy(display_));
    return {};
}

InputResult<> X11InputSink::buttonDown(MouseButton which) {
    return button(which, true);
}
InputResult<> X11InputSink::buttonUp(MouseButton which) {
    return button(which, false);
}

InputResult<> X11InputSink::postMotion(Point point) {
    if (!isUsableCoordinate(point))
        return inputFailure(InputError::invalidArgument, toString(point));
    std::lock_guard lock(mutex_);
    // Screen -1 means the one the pointer is on. Halves round away from zero, so 10.5 becomes 11.
    XTestFakeMotionEvent(dpy(display_), -1, int(std::lround(point.x)), int(std::lround(point.y)),
                         CurrentTime);
    XFlush(dpy(display_));
    return {};
}

InputResult<> X11InputSink::wheel(WheelDirection direction) {
    unsigned number = 4;
    switch (direction) {
    case WheelDirection::up:
        number = 4;
        break;
    case WheelDirection::down:
        number = 5;
        break;
    case WheelDirection::left:
        number = 6;
        break;
    case WheelDirection::right:
        number = 7;
        break;
    }
    std::lock_guard lock(mutex_);
    // X reports wheel steps as buttons 4 to 7; a press with its release is one step.
    XTestFakeButtonEvent(dpy(display_), number, True, CurrentTime);
    XTestFakeButtonEvent(dpy(display_), number, False, CurrentTime);
    XFlush(dpy(display_));
    return {};
}

InputResult<Point> X11InputSink::pointerPosition() {
    std::lock_guard lock(mutex_);
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    // The query waits for the server's reply, so motion sent earlier on this connection is already
    // included.
    if (!XQueryPointer(dpy(display_), DefaultRootWindow(dpy(display_)), &root, &child, &rootX, &rootY, &winX,
                       &winY, &mask))
        return inputFailure(InputError::pointerUnavailable);
    return Point{double(rootX), double(rootY)};
}

} // namespace kv::platform
