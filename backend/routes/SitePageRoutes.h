#pragma once
// The pages a browser shows beside the boxes it asks to be ticked before its sign-in, for a back end
// that runs on the user's own computer: "GET /browser/terms" (the terms of use) and
// "GET /browser/privacy" (what is kept and where it goes). Plain pages with no script, open without
// the bearer token, as the sign-in page is.

#include "backend/core/RouteTable.h"

namespace kv::backend {

inline constexpr const char* termsPagePath = "/browser/terms";
inline constexpr const char* privacyPagePath = "/browser/privacy";

void addSitePageRoutes(RouteTable& table);

} // namespace kv::backend
