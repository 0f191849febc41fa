/*
 * Offers one button whose task logs the page's elements; the tab is held weakly, so nothing is
 * logged if it is gone when the task runs.
 */
#include "app/devtools/testing/ElementDumpRow.h"

#include "app/devtools/testing/PageProbes.h"

namespace kv::app {

ElementDumpRow::ElementDumpRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    addButton("Print HTML element id, class, aria labels, coordinates", [this] {
        startTask("simple elements",
                  [weakTab = std::weak_ptr(services_.tab)](const platform::CancellationToken&) {
                      if (auto tab = weakTab.lock())
                          logSimpleElements(tab);
                  });
    });
}

} // namespace kv::app
