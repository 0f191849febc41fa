/*
 * Runs scripts in a web view and turns their JSON answers into boxes, records, a scroll offset or
 * a picture. The reply lambdas tell apart an error, a success without a value and a success with
 * one, then call the completion. Both box readers go through boxesFrom. The whole-page picture
 * takes two asynchronous steps, a size script and then WebKit's snapshot, whose C callback hands
 * the image to the completion.
 */
#include "app/control/perception/PagePerception.h"

#include "agent/Perception/PageScriptReply.h"
#include "app/control/perception/PageRecords.h"
#include "app/control/perception/PageScriptCall.h"
#include "app/control/perception/PageScripts.h"
#include "app/services/Logger.h"
#include "platform/core/CairoCanvas.h"
#include "platform/core/GObjectPtr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <memory>

namespace kv::app {

namespace {

using ImageCompletion = std::function<void(std::optional<platform::Image>)>;

// An error and a missing value both end in an empty list, so the caller cannot tell them from a
// page without matches; only an error leaves a line in the log.
void boxesFrom(WebKitWebView* view, std::string_view body, const nlohmann::json& arguments,
               BoxesCompletion done) {
    callPageScript(view, body, arguments, [done = std::move(done)](PageScriptReply reply) {
        if (!reply) {
            Logger::error("Error getting elements info: " + reply.error().message);
            done({});
            return;
        }
        done(*reply ? pageBoxesFromRecords(**reply) : std::vector<BrowserBoundingBox>{});
    });
}

// Copies the pixels into a canvas of the same size; a null surface, one that is not an image
// surface, or a canvas that could not be made gives none.
std::optional<platform::Image> imageOfSurface(cairo_surface_t* surface) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return std::nullopt;
    platform::CairoCanvas canvas(cairo_image_surface_get_width(surface),
                                 cairo_image_surface_get_height(surface));
    if (!canvas.isValid())
        return std::nullopt;
    cairo_set_source_surface(canvas.context(), surface, 0, 0);
    // SOURCE replaces the canvas pixels, alpha included, where the default OVER would blend the
    // picture with what the canvas already holds.
    cairo_set_operator(canvas.context(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(canvas.context());
    return canvas.toImage();
}

// Takes back ownership of the completion that takeFullPageSnapshot put on the heap, so it is freed
// when this returns. The error slot is null: a failed snapshot shows only as a null surface, which
// imageOfSurface turns into none.
void onFullSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ImageCompletion> done(static_cast<ImageCompletion*>(data));
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    auto image = imageOfSurface(surface);
    if (surface)
        cairo_surface_destroy(surface);
    (*done)(std::move(image));
}

bool isTwoNumbers(const std::optional<nlohmann::json>& value) {
    return value && value->is_array() && value->size() == 2 && (*value)[0].is_number() &&
           (*value)[1].is_number();
}

} // namespace

void getElementDescriptions(WebKitWebView* view, std::function<void(std::optional<nlohmann::json>)> done) {
    callPageScript(view, pagescripts::elementDescriptions, {},
                   [done = std::move(done)](PageScriptReply reply) {
                       if (!reply) {
                           std::cout << "Error getting elements info: " << reply.error().message << std::endl;
                           done(std::nullopt);
                           return;
                       }
                       done(*reply ? agent::elementDescriptionRows(**reply) : std::nullopt);
                   });
}

void getSimpleElements(WebKitWebView* view,
                       std::function<void(std::optional<std::vector<SimpleElement>>)> done) {
    callPageScript(view, pagescripts::simpleElements, {}, [done = std::move(done)](PageScriptReply reply) {
        if (!reply) {
            Logger::error("Error getting elements info: " + reply.error().message);
            done(std::nullopt);
            return;
        }
        // A success without a value is passed on as JSON null, leaving simpleElementsFromRows to
        // decide what it gives.
        done(simpleElementsFromRows(reply->value_or(nlohmann::json())));
    });
}

void getAriaHiddenSelectors(WebKitWebView* view, BoxesCompletion done) {
    boxesFrom(view, pagescripts::ariaHiddenElements, {}, std::move(done));
}

void getHTMLElementBoxes(WebKitWebView* view, bool onlyAriaHidden, BoxesCompletion done) {
    std::string selector = pagescripts::combinedSelector(onlyAriaHidden);
    Logger::debug("combined selector: " + selector);
    boxesFrom(view, pagescripts::elementBoxes, {{"selector", std::move(selector)}}, std::move(done));
}

void getPageScrollOffset(WebKitWebView* view, std::function<void(std::optional<platform::Point>)> done) {
    callPageScript(view, pagescripts::pageScrollOffset, {}, [done = std::move(done)](PageScriptReply reply) {
        if (!reply || !isTwoNumbers(*reply)) {
            done(std::nullopt);
            return;
        }
        const auto& value = **reply;
        done(platform::Point{value[0].get<double>(), value[1].get<double>()});
    });
}

void takeFullPageSnapshot(WebKitWebView* view, std::function<void(std::optional<platform::Image>)> done) {
    // Holds a reference across the size script, since the caller's raw pointer would not keep the
    // view alive; it moves into a shared_ptr so that the lambda's capture can be copied.
    platform::GObjectPtr<WebKitWebView> held = platform::retainGObject(view);
    callPageScript(view, pagescripts::pageScrollSize, {},
                   [held = std::shared_ptr<WebKitWebView>(held.release(), g_object_unref),
                    done = std::move(done)](PageScriptReply reply) mutable {
                       // The two numbers only decide whether to go on; they are not given to the
                       // snapshot, which finds the document's extent itself.
                       if (!reply || !isTwoNumbers(*reply)) {
                           done(std::nullopt);
                           return;
                       }
                       webkit_web_view_get_snapshot(held.get(), WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                                                    WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, onFullSnapshot,
                                                    new ImageCompletion(std::move(done)));
                   });
}

std::optional<std::vector<uint8_t>> tiffRepresentation(const platform::Image& image) {
    if (image.isEmpty())
        return std::nullopt;
    // The pixbuf borrows this memory and has no release callback, so the copy has to outlive it.
    // Rows are packed at 4 bytes a pixel: a width of 1000 gives a stride of 4000.
    std::vector<uint8_t> pixels(image.bytes().begin(), image.bytes().end());
    platform::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE,
                                                                    8, image.width(), image.height(),
                                                                    image.width() * 4, nullptr, nullptr));
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "tiff", nullptr, nullptr))
        return std::nullopt;
    platform::GCharPtr owned(buffer);
    return std::vector<uint8_t>(buffer, buffer + size);
}

} // namespace kv::app
