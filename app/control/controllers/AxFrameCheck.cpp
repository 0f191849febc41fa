/*
 * Compares an accessibility element's rectangle with those of like-named page elements, after
 * moving the page coordinates onto the screen. axFrameMatchesPage takes its candidates from
 * matchingPageElements, which looks at names alone, and stops at the first whose place and size
 * both fit. No state is kept between calls.
 */
#include "app/control/controllers/AxFrameCheck.h"

#include "app/services/Logger.h"

#include <cmath>

namespace kv::app {
namespace {

// An absolute limit applied separately to x, y, width and height, whatever the element's size. The
// comparisons are strict, so a difference of exactly 20 fails.
constexpr double tolerance = 20.0;

std::string describe(const SimpleElement& e) {
    return "SimpleElement(domId: " + e.domId + ", classValue: " + e.classValue +
           ", ariaLabel: " + e.ariaLabel +
           ", frame: " + platform::toString(platform::Rect{{e.minX, e.minY}, {e.width, e.height}}) + ")";
}

} // namespace

std::vector<SimpleElement> matchingPageElements(const AxElementNames& names,
                                                const std::vector<SimpleElement>& elements) {
    std::vector<SimpleElement> found;
    for (const auto& element : elements) {
        // Elements already collected by label or class stay in the result when the id turns up;
        // only those after it are left out.
        if (!element.domId.empty() && element.domId == names.domId) {
            found.push_back(element);
            break;
        }
        // The emptiness checks keep two unknown names from counting as equal. Class lists are
        // compared as whole strings, so "btn primary" does not match "primary btn".
        if ((!element.ariaLabel.empty() && element.ariaLabel == names.description) ||
            (!element.classValue.empty() && element.classValue == names.classList))
            found.push_back(element);
    }
    return found;
}

bool axFrameMatchesPage(const AxElementNames& names, const std::vector<SimpleElement>& elements,
                        const platform::Rect& webView, const platform::Rect& frame) {
    Logger::debug("Searching for html element that matches AX element description {" + names.description +
                  "} domId: " + names.domId + ", classList: " + names.classList);
    const auto candidates = matchingPageElements(names, elements);
    if (candidates.empty()) {
        Logger::debug("Cannot find any matching html element, so return true.");
        return true;
    }
    for (const auto& candidate : candidates) {
        // Only the origin is shifted by the web view's corner; width and height are compared as
        // they are, so both sides need the same scale.
        const double x = candidate.minX + webView.minX();
        const double y = candidate.minY + webView.minY();
        Logger::debug("Found matching html element {" + describe(candidate) +
                      "}. Shifted HTML element (x,y): " + platform::formatDouble(x) + ", " +
                      platform::formatDouble(y) + ". AX element frame: " + platform::toString(frame));
        if (std::abs(x - frame.minX()) < tolerance && std::abs(y - frame.minY()) < tolerance &&
            std::abs(candidate.width - frame.width()) < tolerance &&
            std::abs(candidate.height - frame.height()) < tolerance) {
            Logger::debug("AX element frame matches HTML element frame");
            return true;
        }
        Logger::debug("AX element frame does not match HTML element frame");
    }
    Logger::debug(
        "Among HTML elements whose id/classValue/description match the AX element attribute, none of "
        "them have a matching frame. Check failed.");
    return false;
}

} // namespace kv::app
