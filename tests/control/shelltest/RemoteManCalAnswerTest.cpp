// The remote "mancal" answers what the family's main menu did with it: "OK"
// only once the calibration options are open; where the menu cannot open them
// now (another page of the home screen, a menu open, the main menu not
// started yet) the refusal "FAIL - 138 - Not available - <why>" and nothing opens.
// And the mark by which the service shell tells a main application that is
// starting from one that is not running.
#include <string>

#include "control/shelltest/ShellTestEvents.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxIdentification.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"
#include "tests/control/shelltest/ShellTestFixture.h"
#include "tests/support/CaseName.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"

namespace shelltest {
namespace {

// Where the main menu is when the request comes.
enum class Where { HomePage, SetupPage, MenuOpen, NotStarted };

struct ManCalAnswerCase {
    const char* name;
    const char* model;
    Where where;
    const char* reply;  // the whole reply, or the start of a refusal
};

class RemoteManCalAnswer : public ShellTestServerTest, public ::testing::WithParamInterface<ManCalAnswerCase> {
protected:
    void TearDown() override {
        MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, tesskaMainMenu);
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, nullptr);
        ShellTestServerTest::TearDown();
    }

    bool larger() const { return MoxIdentification::getInstance().getFamily() == 3; }
    MoxController* menu() const {
        return larger() ? static_cast<MoxController*>(VelmorMainMenuController::getInstance())
                        : static_cast<MoxController*>(TesskaMainMenuController::getInstance());
    }
    bool optionsOpen() { return dynamic_cast<MoxUiManCalOptionsWindow*>(currentWindow()) != nullptr; }

    // The family's real main menu, linked as the start-up links it, on its home page.
    void linkMenu(bool start) {
        TesskaMainMenuController::getInstance()->setItsMoxUiScreen(screen);
        VelmorMainMenuController::getInstance()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, TesskaMainMenuController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, VelmorMainMenuController::getInstance());
        if (!start) return;
        const int home = larger() ? int{VelmorMainMenuController::MainMenu} : int{TesskaMainMenuController::MainMenu};
        if (larger())
            menu()->gen(new EvMoxUiMainMenuStart());
        else
            menu()->gen(new EvMoxUiMainMenu());
        ASSERT_TRUE(runUntil(
            [this, home] {
                return menu()->getCurrentState() == home && currentWindow() != nullptr &&
                       screen->getCurrentIndex() == 0;
            },
            5000));
        runFor(200);
        waitHomeTakesKeys();
    }
};

TEST_P(RemoteManCalAnswer, TheReplySaysWhatTheMainMenuDid) {
    const ManCalAnswerCase& c = GetParam();
    useModel(c.model);
    linkMenu(c.where != Where::NotStarted);
    ASSERT_FALSE(HasFatalFailure());
    switch (c.where) {
        case Where::SetupPage:
            tap("right");
            ASSERT_TRUE(runUntil([this] { return screen->getCurrentIndex() == 1; }, 5000));
            break;
        case Where::MenuOpen:
            menu()->gen(new EvMoxUiIpeMenu());
            ASSERT_TRUE(runUntil(
                [this] {
                    return larger() ? menu()->getCurrentState() == VelmorMainMenuController::Menus
                                    : menu()->getCurrentState() == TesskaMainMenuController::Menus;
                },
                5000));
            break;
        case Where::HomePage:
        case Where::NotStarted:
            break;
    }
    const std::string reply = remote({"mancal"});
    const std::string expected = c.reply;
    if (expected == "OK\n") {
        EXPECT_EQ(reply, expected);
        EXPECT_TRUE(runUntil([this] { return optionsOpen(); }, 2000)) << "OK, but the options did not open";
        return;
    }
    EXPECT_EQ(reply.rfind(expected, 0), 0u) << reply;
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_EQ(server()->getLastErrorNumber(), 138);
    runFor(1000);
    EXPECT_FALSE(optionsOpen()) << "refused, but the options opened";
    waitServerWaiting();
}

INSTANTIATE_TEST_SUITE_P(
    Families, RemoteManCalAnswer,
    ::testing::Values(ManCalAnswerCase{"SmallerOnItsHomePage", "Dorvan", Where::HomePage, "OK\n"},
                      ManCalAnswerCase{"LargerOnItsHomePage", "Ambrel", Where::HomePage, "OK\n"},
                      ManCalAnswerCase{"SmallerOnItsSetupPage", "Dorvan", Where::SetupPage,
                                       "FAIL - 138 - Not available - the home screen shows another page"},
                      ManCalAnswerCase{"LargerOnItsSetupPage", "Ambrel", Where::SetupPage,
                                       "FAIL - 138 - Not available - the home screen shows another page"},
                      ManCalAnswerCase{"SmallerInAMenu", "Dorvan", Where::MenuOpen,
                                       "FAIL - 138 - Not available - the instrument is not on its home screen"},
                      ManCalAnswerCase{"SmallerNotStarted", "Dorvan", Where::NotStarted,
                                       "FAIL - 138 - Not available - the instrument is starting"},
                      ManCalAnswerCase{"LargerNotStarted", "Ambrel", Where::NotStarted,
                                       "FAIL - 138 - Not available - the instrument is starting"}),
    testsupport::CaseName());

// From its construction until it serves, the server keeps the mark
// "ShellTestStarting" registered; once it serves the mark is gone.
TEST_F(ShellTestServerTest, TheStartingMarkStandsUntilTheServerServes) {
    const std::string password = settings::get("rm_password");
    auto marked = [&password] {
        Object mark = NullObject;
        if (RequestResource(&mark, "ShellTestStarting", password.c_str()) != Success) return false;
        CloseSemaphore(mark);
        return true;
    };
    EXPECT_FALSE(marked()) << "serving, and still marked as starting";
    MoxShellTestController::resetInstance();
    MoxShellTestController* starting = server();
    runFor(500);
    EXPECT_FALSE(starting->isServing());
    EXPECT_TRUE(marked()) << "built but not serving: not marked as starting";
    starting->setStarted();
    starting->gen(new ShellTestEvents::EvStartShellController());
    ASSERT_TRUE(runUntil([this] { return server()->isServing() && serverWaiting(); }, 2000));
    EXPECT_FALSE(marked());
    EXPECT_EQ(remote({"ResetDatabase"}), "OK\n");
}

}  // namespace
}  // namespace shelltest
