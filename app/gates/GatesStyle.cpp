#include "app/gates/GatesStyle.h"

#include "app/ui/ViewStyleSheet.h"

namespace kv::app {
namespace {

constexpr const char* gatesCss = R"css(
.kv-onboarding-title { font-size: 36px; font-weight: bold; }
.kv-onboarding-subtitle { font-size: 18px; opacity: 0.7; }
.kv-permission-title { font-size: 18px; }
.kv-permission-detail { font-size: 14px; }
.kv-image-button, .kv-image-button:hover, .kv-image-button:active { padding: 0; border: none;
    background: none; box-shadow: none; min-height: 0; min-width: 0; }
.kv-image-button:disabled { opacity: 0.5; }
.kv-allow-button { padding: 0; border: none; min-width: 90px; min-height: 35px; border-radius: 12px;
    background-image: linear-gradient(to bottom, @kv_kevolta_blue, alpha(@kv_kevolta_blue, 0.8));
    box-shadow: 0 3px 5px rgba(0, 0, 0, 0.2); }
.kv-allow-button label { color: white; font-size: 14px; font-weight: 600; }
.kv-onboarding-sign-in { padding: 0 18px; }
.kv-gate-title { font-size: 1.6em; font-weight: bold; }
.kv-site-link, .kv-site-link:hover, .kv-site-link:visited { color: @kv_kevolta_blue; padding: 0;
    border: none; background: none; box-shadow: none; min-height: 0; }
.kv-site-link label { color: @kv_kevolta_blue; }
.kv-grey-sign-in label { color: gray; }
)css";

} // namespace

void installGatesStyle() {
    addViewStyleSheet(gatesCss);
}

} // namespace kv::app
