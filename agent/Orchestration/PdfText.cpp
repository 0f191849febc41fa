/*
 * Extracts the text of a PDF through poppler, page by page, strips the page-end characters and
 * joins the pages that still hold text.
 */
#include "agent/Orchestration/PdfText.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

namespace kv::agent {

std::optional<std::string> pdfText(const std::filesystem::path& file) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
    if (!document || document->is_locked())
        return std::nullopt;
    std::string out;
    bool first = true;
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        // A page that cannot be created is skipped, not treated as a failure of the document.
        if (!page)
            continue;
        const poppler::byte_array bytes = page->text().to_utf8();
        std::string text(bytes.begin(), bytes.end());
        // The extraction ends a page with a form feed (and line breaks); a blank page is only that.
        while (!text.empty() && (text.back() == '\f' || text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        while (!text.empty() && text.front() == '\f')
            text.erase(0, 1);
        if (text.empty())
            continue;
        out += (first ? "" : "\n") + text;
        // Cleared only by a page with text, so leading blank pages add no line feed.
        first = false;
    }
    return out;
}

} // namespace kv::agent
