// kv-ax-bench-page [--rows N] [URL]: shows a page in our browser window for the accessibility
// benchmark. Without a URL it writes a page of N rows (default 500), each a button and a link, into a
// temporary file and opens that. Prints "kv-ax-bench-page: ready" once the page has loaded.

#include "app/shell/BrowserWindow.h"
#include "platform/core/MainActor.h"

#include <glib-unix.h>
#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::filesystem::path writeRowsPage(int rows) {
    auto dir = std::filesystem::temp_directory_path() / ("kv-ax-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "rows.html";
    std::ofstream out(file);
    out << "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Rows</title></head><body>\n";
    // Renames the first ten row buttons, to a new label each press.
    out << "<button type=\"button\" id=\"rename\" onclick=\"renameTen()\">Rename ten</button>\n"
           "<script>let round = 0; function renameTen() { ++round; const b = document.querySelectorAll("
           "'div > button'); for (let i = 0; i < 10; ++i) b[i].textContent = 'Renamed ' + round + ' ' + (i + "
           "1); }"
           "</script>\n";
    for (int i = 1; i <= rows; ++i)
        out << "<div><button type=\"button\">Button " << i << "</button> <a href=\"#row" << i << "\">Link "
            << i << "</a></div>\n";
    out << "</body></html>\n";
    return file;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED)
        std::cout << "kv-ax-bench-page: ready" << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    int rows = 500;
    std::string url;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc)
            rows = std::max(1, std::atoi(argv[++i]));
        else
            url = arg;
    }
    std::filesystem::path page;
    if (url.empty()) {
        page = writeRowsPage(rows);
        url = kv::app::addressFromArgument(page.string());
    }

    auto app = Gtk::Application::create("org.kevolta.AxBenchPage", Gio::APPLICATION_NON_UNIQUE);
    kv::platform::MainActor::adoptCurrentThread();
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    kv::app::BrowserWindow window;
    g_signal_connect(window.webView(), "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    app->signal_startup().connect([&] {
        window.load(url);
        window.show();
    });
    // run.sh stops the page with SIGTERM: the application ends as if closed, so its page folder goes.
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer application) {
            static_cast<Gtk::Application*>(application)->quit();
            return G_SOURCE_REMOVE;
        },
        app.get());
    int fakeArgc = 1; // the arguments are ours, not files for GApplication to open
    int status = app->run(window, fakeArgc, argv);
    if (!page.empty())
        std::filesystem::remove_all(page.parent_path());
    return status;
}
