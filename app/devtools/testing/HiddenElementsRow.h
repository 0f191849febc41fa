#pragma once
// The hidden and duplicate elements row: "Dupes" draws the web view's pressable accessibility
// elements whose description occurs more than once; "Hidden HTML" the elements marked aria-hidden;
// "Interactable aria-hidden" the interactive elements inside aria-hidden regions. Each shows the
// tab's screenshot with numbered boxes in the image popover, and nothing when no screenshot comes.

#include "app/devtools/testing/TestingRow.h"

namespace kv::app {

class HiddenElementsRow : public TestingRow {
public:
    HiddenElementsRow(TestingViewState& state, TestingServices& services);

private:
    void duplicates();
    void hiddenElements(bool interactableOnly);
};

} // namespace kv::app
