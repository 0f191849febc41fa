#pragma once
// The desktop devices the agent's keyboard, pointer and perception code works through: input, time,
// clipboard, screen capture, text recognition, the platform workspace (launching, opening addresses,
// activation) and the keyboard layout. One process-wide set; tests install fakes, the application
// installs the X11 devices. A missing device makes the operations that need it fail softly (no event
// posted, no image), never crash.

#include "agent/element/Workspace.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/input/InputSink.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/input/MacKeyTable.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/screen/ScreenCapture.h"
#include "platform/workspace/Workspace.h"

#include <memory>

namespace kv::agent {

struct DeviceServices {
    std::shared_ptr<platform::InputSink> input;
    std::shared_ptr<platform::Clock> clock; // the system clock when unset
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::ScreenCapture> screen;
    std::shared_ptr<platform::TextRecognizer> textRecognizer;
    std::shared_ptr<platform::Workspace> desktop;
    std::shared_ptr<platform::KeyboardLayout> keyboardLayout;
    platform::ModifierMapping modifiers;
    double pixelsPerWheelClick = 50.0;
    // The run's cancellation, which the user's takeover raises (the shared agent's isCancelling):
    // input steps check its token and raise it when they see a takeover. Unset, nothing cancels.
    platform::CancellationFlag* cancellation = nullptr;

    // The token of the run in progress; never cancelled without a flag.
    platform::CancellationToken runToken() const {
        return cancellation ? cancellation->token() : platform::CancellationToken();
    }
    // Raises the run's cancellation: the user took the controls back.
    void cancelRun() const {
        if (cancellation)
            cancellation->store(true);
    }
};

// A copy of the installed set, with the clock filled in.
DeviceServices devices();
void setDevices(DeviceServices services);

// Opens the X11 devices of $DISPLAY (and the Tesseract recogniser); a device that cannot be opened
// stays unset.
DeviceServices openDesktopDevices();

// Installs the devices and, when they hold a platform workspace, the element layer's workspace over it.
void installDevices(DeviceServices services);

} // namespace kv::agent
