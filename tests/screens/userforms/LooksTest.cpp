// How the user forms look: the edit form with a user who has a PIN (stars),
// the expert right and reversed polarity, on an instrument with the
// polarity relay; the page only (the soft-key panel is the window manager's).
#include <gtest/gtest.h>

#include "tests/screens/userforms/UserFormsFixture.h"

namespace userformstest {
namespace {

TEST_F(UserFormsTest, TheEditForm) {
    MoxIdentification::getInstance().setRelayFitted(true);
    putUser("Bertram", "1234", 1, 3, 2, "", "", 0, "LIC-123");
    openEdit();
    ASSERT_NE(form(), nullptr);
    choose(form()->getUserBox(), "Bertram");
    down(4);
    ASSERT_EQ(focus(), Form::LicenceField);
    runFor(100);
    expectMatchesReference("screens_userforms_edit", PegRect(0, 0, 279, 239));
}

}  // namespace
}  // namespace userformstest
