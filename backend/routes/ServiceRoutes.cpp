// The back end about itself: health, the one server the nearest-server function lists (this one), the
// global configuration and the application's newest version.

#include "backend/routes/DataRouteParts.h"

namespace kv::backend {

void addServiceRoutes(RouteTable& table, const DataRoutesServices& services) {
    table.add("GET", "/v1/health", [](const Request&, const platform::CancellationToken&) {
        return Reply::json({{"status", "ok"}});
    });
    addCloudFunction(table, "GET", "v1/nearest_server",
                     [url = services.baseURL](const Request&, const platform::CancellationToken&) {
                         return Reply::json({{"endpoints", nlohmann::json::array({{{"url", url}}})}});
                     });
    table.add("GET", "/global_config", [](const Request&, const platform::CancellationToken&) {
        return Reply::json({{"status", "success"}, {"config", nlohmann::json::object()}});
    });
    table.add("POST", "/app_version",
              [version = services.latestVersion](const Request&, const platform::CancellationToken&) {
                  if (version.empty())
                      return Reply::json({{"status", "unknown"}});
                  return Reply::json({{"status", "success"}, {"version", version}});
              });
}

} // namespace kv::backend
