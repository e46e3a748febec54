// How the asset selection and the client list look: one picture each, of the
// page (the soft-key panel is the window manager's).
#include <gtest/gtest.h>

#include "tests/screens/select/SelectFixture.h"

namespace selecttest {
namespace {

class Looks : public SelectTest {};

TEST_F(Looks, TheAssetSelectionWithAnAssetAtAnotherLocation) {
    const int group = addGroup("IEC", polarityOnly());
    const int store = addLocation(1, "Store");
    addAssetAt("LEAD-1", store, group, "Kettle lead");
    openTestMode();
    enterId("LEAD-1", false);
    ASSERT_EQ(rowColour(8), YELLOW);
    runFor(100);
    expectMatchesReference("screens_select_asset", PegRect(0, 0, 279, 239));
}

TEST_F(Looks, TheClientList) {
    addClient("Acme");
    addClient("O'Brien's 100%");
    startMenu();
    toMenu(new EvMoxUiSetupMenuOption(3));
    ASSERT_TRUE(shown<VelmorUiSelectClientWindow>());
    runFor(100);
    expectMatchesReference("screens_select_client", PegRect(0, 0, 279, 239));
}

}  // namespace
}  // namespace selecttest
