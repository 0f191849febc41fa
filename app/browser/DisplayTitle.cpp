#include "app/browser/DisplayTitle.h"

#include "app/browser/UrlText.h"

#include <glib.h>
#include <libpsl.h>

namespace kv::app {
namespace {

// The newest suffix list on the system, loaded once; the built-in one when no file is found.
const psl_ctx_t* suffixList() {
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

} // namespace

std::string displayTitle(const std::string& pageTitle) {
    if (pageTitle == "about:blank")
        return "New tab";
    const auto host = hostOf(pageTitle);
    if (!host)
        return pageTitle;
    if (g_hostname_is_ip_address(host->c_str()))
        return *host;
    if (const psl_ctx_t* list = suffixList())
        if (const char* domain = psl_registrable_domain(list, host->c_str()))
            return domain;
    return *host;
}

} // namespace kv::app
