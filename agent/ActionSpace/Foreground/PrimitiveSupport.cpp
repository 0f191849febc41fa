/*
 * Carries out desktop steps for the foreground primitives: pressing shortcuts, capturing images to
 * a file or the clipboard, and looking for concepts on the screen. Results leave in two ways. The
 * capture functions return an outcome, while the shortcut and concept checks throw an early-return
 * record that ends the calling primitive. Waits and scrolling go through the environment's clock
 * and run token.
 */
#include "agent/ActionSpace/Foreground/PrimitiveSupport.h"

#include "agent/ActionSpace/Foreground/ForegroundSupport.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/Control/ElementMotion.h"
#include "agent/Control/Keyboard.h"
#include "agent/Control/Mouse.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ValueText.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Perception/Grounding/ConceptsInView.h"
#include "agent/Perception/Grounding/ElementProposal.h"
#include "agent/Perception/Grounding/ROIDetection.h"
#include "agent/Perception/Screenshot.h"
#include "agent/Utilities/FileProcessor.h"
#include "llm/Log.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

namespace kv::agent {

namespace {

using namespace std::chrono_literals;

// Compares whole path components, not characters: /home/u/Desktop2 is not under /home/u/Desktop,
// while a path equal to the root is. Both paths should be canonical already, because ".." is not
// resolved here.
bool isUnder(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r)
            return false;
    return true;
}

std::optional<std::filesystem::path> userFolder(GUserDirectory which) {
    // GLib owns this string and returns null for a folder that is not configured; the path made
    // below is a copy, so nothing is freed here.
    const char* dir = g_get_user_special_dir(which);
    if (!dir || !*dir)
        return std::nullopt;
    return std::filesystem::path(dir);
}

} // namespace

void pressShortcutKey(const AgentEnvironment& environment, const std::string& key, KeyModifiers modifiers,
                      long long waitTime) {
    auto record = OutcomeV2::make();
    auto pressed = pressKeyWithModifiers(environment, key, modifiers);
    // The press outcome is held back until the wait is over. The pause message therefore stands
    // first in the record, and a failed press also waits before it throws.
    if (waitTime > 0) {
        record->addMessage("Sleeping for " + std::to_string(waitTime) + " seconds");
        environment.clock->sleep(std::chrono::seconds(waitTime), environment.runToken());
    }
    record->copy(*pressed);
    if (record->result() != OutcomeType::success)
        throw OutcomeError::earlyReturn(record);
}

std::vector<std::string> shortcutModifierNames(const Dictionary& arguments) {
    std::vector<std::string> names;
    for (const auto& [key, value] : arguments) {
        const std::string* name = std::get_if<std::string>(&key);
        // Null unless the value really is a Boolean, so the text "true" or the number 1 does not
        // count as a held modifier.
        const bool* on = value.get<bool>();
        if (name && on && *on && (*name == "cmd" || *name == "ctrl" || *name == "option" || *name == "shift"))
            names.push_back(*name);
    }
    return names;
}

std::vector<std::filesystem::path> screenshotFolders() {
    std::vector<std::filesystem::path> folders;
    // A folder that is not configured is left out, so the list may be empty.
    for (GUserDirectory d : {G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOWNLOAD})
        if (auto folder = userFolder(d))
            folders.push_back(*folder);
    return folders;
}

OutcomeType saveImage(const AgentEnvironment& environment, const std::optional<UIElement>& element,
                      const std::optional<std::string>& fileName, const std::optional<std::string>& directory,
                      const std::vector<std::filesystem::path>& allowedFolders) {
    std::optional<Image> image = element ? Screenshot::screenshotElement(environment, *element)
                                         : Screenshot::screenshotCurrentWindow(environment);
    if (!image || image->isEmpty())
        return OutcomeType::failure;
    const std::string name = fileName.value_or(kDefaultSavedImageName);
    // Joining a folder with an absolute name would drop the folder, and a name with ".." parts
    // would leave it, so the name is checked before the two are joined.
    if (!isSinglePathComponent(name)) {
        llm::systemLog("Failed to save image: the file name must be a single name without folders");
        return OutcomeType::failure;
    }
    std::optional<std::filesystem::path> folder;
    if (directory) {
        std::error_code ec;
        // Resolves ".." and symbolic links in the part that exists, and the rest need not exist.
        // With /home/u/Desktop allowed, /home/u/Desktop/../x becomes /home/u/x and lies outside
        // that root.
        auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(*directory), ec);
        if (ec)
            return OutcomeType::failure;
        for (const auto& allowed : allowedFolders) {
            // The roots are resolved the same way so that the components can be compared; a root
            // that cannot be resolved is passed over.
            auto root = std::filesystem::weakly_canonical(allowed, ec);
            if (!ec && isUnder(canonical, root))
                folder = canonical;
        }
        if (!folder) {
            llm::systemLog("Failed to save image: path outside allowed folders");
            return OutcomeType::failure;
        }
    } else {
        auto desktop = userFolder(G_USER_DIRECTORY_DESKTOP);
        if (!desktop)
            return OutcomeType::failure;
        folder = *desktop;
    }
    const std::filesystem::path file = *folder / name;
    auto png = image->encodePng();
    if (!png || png->empty()) {
        llm::systemLog("Failed to create PNG data");
        return OutcomeType::failure;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    // A failed open and a failed write both show in the stream's state, so one test covers the
    // two.
    if (!out) {
        llm::systemLog("Failed to save image: cannot write " + file.string());
        return OutcomeType::failure;
    }
    llm::systemLog("Image saved successfully to " + file.string());
    return OutcomeType::success;
}

std::shared_ptr<OutcomeV2> screenshotToClipboardOf(const AgentEnvironment& environment,
                                                   const std::optional<UIElement>& element) {
    auto clipboard = environment.clipboard;
    auto fail = [](std::vector<std::string> messages = {}) {
        return OutcomeV2::make(OutcomeType::failure, std::move(messages));
    };
    std::optional<Rect> frame = element ? element->frame() : std::nullopt;
    if (!frame) {
        // The interactive area capture has no counterpart here: the focused window is captured.
        auto image = Screenshot::screenshotCurrentWindow(environment);
        if (!image || image->isEmpty() || !clipboard || !clipboard->setImage(*image))
            return fail({"ScreenshotToClipboard cannot capture the current window."});
        return OutcomeV2::make(OutcomeType::success);
    }
    auto window = Kevolax::getFrontmostAppWindow(environment);
    std::optional<Rect> windowFrame = window ? window->frame() : std::nullopt;
    if (!windowFrame)
        return fail({"ScreenshotToClipboard cannot get current window frame."});
    const Rect W = *windowFrame;
    Rect F = *frame;
    // True when the element reaches both edges of the window or goes beyond them. Scrolling could
    // not bring it wholly into view, so it is captured where it stands.
    const bool spansWindow = !(W.minY() < F.minY()) && !(F.maxY() < W.maxY());
    if (!spansWindow) {
        // At most 20 passes; if the element still lacks its margin of 2 at the top and bottom, the
        // capture goes ahead with the last known frame.
        for (int pass = 0; pass < 20; ++pass) {
            if (W.maxY() - F.maxY() >= 2 && F.minY() - W.minY() >= 2)
                break;
            // Scrolling acts on what lies under the pointer, so the pointer is put on the element
            // once before the first scroll.
            if (pass == 0)
                moveToElem(*element);
            // Half the element's height, signed by the side it lies on. With a window from 0 to
            // 800 and an element from 900 to 1000, the middles are 400 and 950, so the amount is
            // -50.
            const double amount = (W.midY() > F.midY() ? 1.0 : -1.0) * F.height() / 2.0;
            if (Mouse::scrollMouseBy(environment, amount) == OutcomeType::canceled)
                return OutcomeV2::make(OutcomeType::canceled);
            environment.clock->sleep(60ms, environment.runToken());
            // The scroll moved the element, so its frame is read again; if that fails, the old one
            // is kept.
            if (auto again = element->frame())
                F = *again;
        }
    }
    environment.clock->sleep(60ms, environment.runToken());
    // Captured in root-window pixels, the frame's own coordinates (one pixel per point here).
    auto screen = environment.screen;
    if (!screen)
        return fail();
    auto image = screen->capture(F);
    if (!image || image->isEmpty())
        return fail();
    if (!clipboard)
        return fail({"ScreenshotToClipboard has no clipboard."});
    // Cleared only once an image is in hand, so a failed capture leaves the user's clipboard as it
    // was.
    clipboard->clear();
    if (!clipboard->setImage(*image))
        return fail({"ScreenshotToClipboard cannot write to the clipboard."});
    return OutcomeV2::make(OutcomeType::success);
}

bool findConceptsOnScreen(const AgentEnvironment& environment, const std::vector<std::string>& concepts) {
    std::vector<std::string> missing = conceptsNotInView(environment, concepts);
    // The dock is searched only for concepts that the first search did not find.
    if (!missing.empty()) {
        std::vector<std::string> dock;
        for (const auto& box : ElementProposal(environment).dockBoundingBoxes())
            dock.push_back(box.description);
        missing = conceptsNotNamed(std::move(missing), dock);
    }
    if (missing.empty())
        return true;
    auto record = OutcomeV2::make();
    record->addMessage("agent cannot find " + quotedList(missing) + " in the current page");
    record->update(OutcomeType::success, Value(false), "Bool");
    // The function does not return false: a miss leaves through this throw.
    throw OutcomeError::earlyReturn(record);
}

} // namespace kv::agent
