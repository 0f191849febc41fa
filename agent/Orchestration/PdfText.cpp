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
        if (!page)
            continue;
        const poppler::byte_array bytes = page->text().to_utf8();
        if (bytes.empty())
            continue;
        out += (first ? "" : "\n") + std::string(bytes.begin(), bytes.end());
        first = false;
    }
    return out;
}

} // namespace kv::agent
