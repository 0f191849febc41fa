/*
 * Keeps a mutex-guarded list of traps and matches X errors against it. open appends a trap and
 * hands back its id, claim offers an error to the whole list, and firstError reads what a trap
 * recorded. firstError has to be asked before close, since close drops the record together with
 * the trap.
 */
#include "platform/x11/X11TrapRegistry.h"

#include <X11/X.h>

#include <algorithm>

namespace kv::platform {
namespace {

bool takes(X11Errors kinds, unsigned char code) {
    switch (kinds) {
    case X11Errors::any:
        return true;
    case X11Errors::ofVanishedWindows:
        return code == BadWindow || code == BadMatch || code == BadDrawable;
    }
    return false;
}

} // namespace

X11TrapRegistry::TrapId X11TrapRegistry::open(const void* display, unsigned long firstSerial,
                                              X11Errors kinds) {
    std::lock_guard lock(mutex_);
    const TrapId id = next_++;
    traps_.push_back({id, display, firstSerial, kinds, std::nullopt});
    return id;
}

void X11TrapRegistry::close(TrapId trap) {
    std::lock_guard lock(mutex_);
    std::erase_if(traps_, [&](const Trap& t) { return t.id == trap; });
}

bool X11TrapRegistry::claim(const void* display, unsigned long serial, unsigned char errorCode) {
    std::lock_guard lock(mutex_);
    bool taken = false;
    for (Trap& trap : traps_) {
        if (trap.display != display || serial < trap.firstSerial || !takes(trap.takes, errorCode))
            continue;
        // Later errors still count as taken but leave the recorded code alone: BadWindow followed
        // by BadAtom keeps BadWindow.
        if (!trap.firstError)
            trap.firstError = errorCode;
        taken = true;
    }
    return taken;
}

std::optional<unsigned char> X11TrapRegistry::firstError(TrapId trap) const {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(traps_.begin(), traps_.end(), [&](const Trap& t) { return t.id == trap; });
    return it == traps_.end() ? std::nullopt : it->firstError;
}

} // namespace kv::platform
