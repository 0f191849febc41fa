/*
 * Holds one process-wide set of devices behind a mutex and hands out copies of it, so a caller
 * keeps its devices alive even when another set is installed meanwhile. openDesktopDevices() only
 * builds a set; nothing uses it until installDevices() or setDevices() stores it. installDevices()
 * also puts the element layer's workspace over the same desktop and screen objects.
 */
#include "agent/element/DeviceServices.h"

#include "agent/element/PlatformWorkspace.h"

#include "platform/clipboard/linux/X11Clipboard.h"
#include "platform/input/linux/X11InputSink.h"
#include "platform/input/linux/X11KeyboardLayout.h"
#include "platform/ocr/linux/TesseractRecognizer.h"
#include "platform/screen/X11ScreenCapture.h"
#include "platform/workspace/linux/X11Workspace.h"

#include <mutex>

namespace kv::agent {
namespace {

std::mutex& servicesMutex() {
    static std::mutex mutex;
    return mutex;
}

DeviceServices& installed() {
    static DeviceServices services;
    return services;
}

std::shared_ptr<platform::Clock> systemClockPtr() {
    // The system clock is not owned here, so the deleter does nothing.
    static std::shared_ptr<platform::Clock> clock(&platform::systemClock(), [](platform::Clock*) {});
    return clock;
}

} // namespace

DeviceServices devices() {
    std::lock_guard lock(servicesMutex());
    // The default clock goes into the copy alone; the installed set keeps its clock unset.
    DeviceServices copy = installed();
    if (!copy.clock)
        copy.clock = systemClockPtr();
    return copy;
}

void setDevices(DeviceServices services) {
    std::lock_guard lock(servicesMutex());
    installed() = std::move(services);
}

DeviceServices openDesktopDevices() {
    DeviceServices services;
    // Each device is opened independently, so one that fails leaves its pointer null and the
    // others are still tried.
    if (auto sink = platform::X11InputSink::open())
        services.input = std::shared_ptr<platform::InputSink>(std::move(*sink));
    if (auto capture = platform::X11ScreenCapture::open())
        services.screen = std::make_shared<platform::X11ScreenCapture>(std::move(*capture));
    if (auto clipboard = platform::X11Clipboard::open())
        services.clipboard = std::shared_ptr<platform::Clipboard>(std::move(*clipboard));
    if (auto desktop = platform::X11Workspace::open())
        services.desktop = std::shared_ptr<platform::Workspace>(std::move(*desktop));
    services.keyboardLayout = std::make_shared<platform::X11KeyboardLayout>();
    services.textRecognizer = std::make_shared<platform::TesseractRecognizer>();
    return services;
}

void installDevices(DeviceServices services) {
    // This comes before the move below, which empties services. Without a desktop the element
    // layer's workspace stays as it was.
    if (services.desktop)
        setWorkspace(std::make_shared<PlatformWorkspace>(services.desktop, services.screen));
    setDevices(std::move(services));
}

} // namespace kv::agent
