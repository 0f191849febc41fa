#pragma once
// Small fixtures for the orchestration tests: PDF files drawn with cairo, action flows with given
// fields, and the replies of a hosted chat model on the loopback stub.

#include "agent/ActionSpace/Flows/ActionFlow.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent::testing {

// A PDF with one page per text; an empty text leaves its page blank.
inline void writePdf(const std::filesystem::path& file, const std::vector<std::string>& pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    for (const auto& text : pages) {
        if (!text.empty()) {
            cairo_move_to(cr, 50, 100);
            cairo_show_text(cr, text.c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

inline std::shared_ptr<ActionFlow> flow(std::string id, std::string name, std::string description,
                                        std::optional<std::string> instruction = std::nullopt) {
    auto made = std::make_shared<ActionFlow>(std::move(id), "");
    made->name = std::move(name);
    made->description = std::move(description);
    made->instruction = std::move(instruction);
    return made;
}

// One chat-completion reply of the stub.
inline nlohmann::json chatReply(const std::string& content) {
    nlohmann::json message = nlohmann::json::object();
    message["role"] = "assistant";
    message["content"] = content;
    nlohmann::json choice = nlohmann::json::object();
    choice["index"] = 0;
    choice["message"] = message;
    choice["finish_reason"] = "stop";
    nlohmann::json reply = nlohmann::json::object();
    reply["status"] = 200;
    reply["json"]["id"] = "c1";
    reply["json"]["object"] = "chat.completion";
    reply["json"]["created"] = 1;
    reply["json"]["model"] = "m";
    reply["json"]["choices"] = nlohmann::json::array({choice});
    reply["json"]["usage"] = {{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}};
    return reply;
}

// Every POST answered in turn by the replies (the last one repeats).
inline nlohmann::json chatScenario(const std::vector<nlohmann::json>& replies) {
    return {{"routes", {{{"method", "POST"}, {"path_prefix", "/"}, {"replies", replies}}}}};
}

} // namespace kv::agent::testing
