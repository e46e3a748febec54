// The start-up warning on the window manager: the warning text the
// instrument's sockets and model choose, the two text boxes, and Enter as
// the only key that does anything, and only with a controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTextBox.h"
#include "tests/ui/UiFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/windows/MoxWindowStartupWarning.h"

namespace {

using uitest::UiTest;
namespace K = MoxUiKeys;

// Shows the window with `owner` as its controller, which may be null. The cast gives null when
// another kind of window is current, so each test asserts the result before using it.
MoxWindowStartupWarning* show(MoxUiScreen* screen, OMReactive* owner) {
    screen->showStartupWarningWindow(owner);
    return dynamic_cast<MoxWindowStartupWarning*>(screen->getCurrentWindow());
}

struct TextCase {
    const char* model;  // model number 1..6 in this order
    bool socket110;
    int16_t text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// TextCase. Without it a failing case would be named by its raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.model << (c.socket110 ? " with" : " without") << " the 110 V socket";
}

// Without the socket the three models listed share text 139. With it Mirvet and Ambrel get 691,
// while Halvet, Brisol and Quorin get 138, so neither the socket nor the model alone decides.
const TextCase kTexts[] = {
    {"Halvet", false, 139}, {"Mirvet", false, 139}, {"Ambrel", false, 139}, {"Mirvet", true, 691},
    {"Ambrel", true, 691},  {"Halvet", true, 138},  {"Brisol", true, 138},  {"Quorin", true, 138},
};

class StartupWarningTest : public UiTest {};

class StartupWarningTextTest : public UiTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(StartupWarningTextTest, TheSocketAndTheModelChooseTheWarning) {
    const TextCase& c = GetParam();
    MoxIdentification& id = MoxIdentification::getInstance();
    ASSERT_EQ(id.setModelVariant(c.model), 0);
    ASSERT_EQ(id.createModelCapabilities(), 0);
    // Set after the capabilities are created and before the window is shown, so the row's socket
    // value is the one in force when the text is chosen.
    id.setTestSocket110V(c.socket110);
    MoxWindowStartupWarning* w = show(screen, controller);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getTabTextId(), 137);
    PegTextBox* warning = w->getTextBox(0);
    PegTextBox* confirm = w->getTextBox(1);
    ASSERT_NE(warning, nullptr);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(warning->TextId(), c.text);
    EXPECT_EQ(confirm->TextId(), 136);
    // Both boxes carry the same Id, so only their index tells them apart; they differ in text,
    // colour and height.
    for (PegTextBox* box : {warning, confirm}) {
        EXPECT_EQ(box->Id(), 1);
        EXPECT_EQ(box->Style(), 0x2441);
        EXPECT_EQ(box->GetFont(), 34);
        EXPECT_EQ(box->ScrollMode(), 2);
        EXPECT_EQ(box->MaxChars(), 1000);
        EXPECT_FALSE(box->Status() & PSF_SHOW_FOCUS);
        EXPECT_EQ(box->Parent(), w);
    }
    EXPECT_EQ(warning->GetColor(PCI_NTEXT), LIGHTRED);
    EXPECT_EQ(confirm->GetColor(PCI_NTEXT), BLACK);
    // One above the other, the confirmation line at the bottom.
    EXPECT_EQ(warning->GetReal().Height(), 176);
    // The boxes share an edge: the lower one starts on the upper one's bottom row, not one below
    // it.
    EXPECT_EQ(confirm->GetReal().wTop, warning->GetReal().wBottom);
    EXPECT_EQ(confirm->GetReal().Height(), 65);
}

INSTANTIATE_TEST_SUITE_P(Instruments, StartupWarningTextTest, ::testing::ValuesIn(kTexts));

TEST_F(StartupWarningTest, OnlyEnterLeavesTheStartupWarning) {
    MoxWindowStartupWarning* w = show(screen, controller);
    ASSERT_NE(w, nullptr);
    dispatch();
    for (int key :
         std::initializer_list<int>{K::Esc, K::SoftKey1, K::SoftKey5, K::Home, K::TestPressed, K::TestReleased,
                                    K::QuickTest, K::Power, K::Up, K::Down, K::Left, K::Right, int{'w'}})
        pressKey(key);
    EXPECT_TRUE(controller->take().empty());
    EXPECT_TRUE(powerButton->take().empty());
    EXPECT_TRUE(tesskaMainMenu->take().empty());
    // SoftKey1 and SoftKey5 were among the keys pressed, yet no soft key changed state.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(w->getSoftKeyState(k), 0) << k;
    pressKey(K::Enter);
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiOkKey::Id});
    EXPECT_EQ(screen->getCurrentWindow(), w);  // the controller opens the next window
}

TEST_F(StartupWarningTest, AStartupWarningWithoutControllerIgnoresEnterToo) {
    MoxWindowStartupWarning* w = show(screen, nullptr);
    ASSERT_NE(w, nullptr);
    dispatch();
    pressKey(K::Enter);
    EXPECT_TRUE(controller->take().empty());
    // The controller is given to the window already on screen. Enter has been pressed twice by the
    // end but only one event is expected, so the first press must be dropped, not kept until a
    // controller arrives.
    w->setController(controller);
    pressKey(K::Enter);
    EXPECT_EQ(controller->take(), std::vector<int>{EvMoxUiOkKey::Id});
}

}  // namespace
