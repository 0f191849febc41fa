#pragma once
// The page of rows that the benchmarks of agents on real pages show, and its server on loopback.
// Header only: each benchmark is a program of its own.

#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace kv::bench {

// A page of about `elements` elements: rows of a text, a link and a button, after `head` (more HTML
// placed first in the body).
inline std::string rowsPage(int elements, std::string_view head = {}) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Rows</title></head><body>";
    html += head;
    for (int row = 0; row < elements / 4; ++row)
        html += "<p>Row " + std::to_string(row) + " <a href=\"/pages/r" + std::to_string(row) + "\">link " +
                std::to_string(row) + "</a> <button>Go " + std::to_string(row) + "</button></p>";
    return html + "</body></html>";
}

// The page of rows (rowsPage) served on loopback as "/pages/rows.html" from a folder of its own.
struct RowsPageServer {
    std::unique_ptr<test::TempDir> pages;
    std::unique_ptr<test::StubServer> stub;
};

inline RowsPageServer serveRowsPage(int elements, std::string_view head = {}) {
    RowsPageServer served;
    served.pages = std::make_unique<test::TempDir>();
    std::ofstream(served.pages->path() / "rows.html") << rowsPage(elements, head);
    test::StubServer::Options options;
    options.staticDir = served.pages->path();
    served.stub = std::make_unique<test::StubServer>(options);
    return served;
}

} // namespace kv::bench
