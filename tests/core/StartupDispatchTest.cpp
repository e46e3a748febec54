// The start-up dispatcher on a provisioned instrument: the production test by
// pins 66/74 and the board's family code, the hand-over to the family of the
// identity, and the system-stop screen with the error's text for each failing
// check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/MoxMain.h"
#include "app/MoxStartupController.h"
#include "app/MoxUiController.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/ModelCapabilities.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "flows/tesska/TesskaMainMenuController.h"
#include "flows/velmor/VelmorMainMenuController.h"
#include "measurement/CleanUp.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OXF.h"
#include "tests/measurement/MeasurementFixture.h"
#include "ui/MoxUiScreen.h"
#include "ui/windows/MoxUiLanguageWindow.h"
#include "ui/windows/MoxUiMessageWindow.h"

// The names of this file alone: its binary compiles it in one unit with others.
namespace startupdispatchtest {
namespace {

using SC = MoxStartupController;

struct DispatchCase {
    const char* name;
    int boardFamily;  // family code of the configuration record
    bool productionStrap;
    int identityFamily;      // 0: the identity file is missing; other than 2 and 3: a model's record changed to it
    const char* failDevice;  // a device whose first request fails, or null
    int state;
    int error;  // 0: none expected
    int productionFamily;
    const char* text;  // on standard output
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

const DispatchCase kCases[] = {
    {"SmallerFamily", 2, false, 2, nullptr, SC::TesskaStarted, 0, 0, "MoxUiStartupTesska"},
    {"LargerFamily", 2, false, 3, nullptr, SC::VelmorStarted, 0, 0, "MoxUiStartupVelmor entry"},
    // The production-test jig: pin 66 high and pin 74 low, for the board's family.
    {"ProductionTestSmaller", 1, true, 3, nullptr, SC::ProductionTest, 0, 2, "production test for family 2"},
    {"ProductionTestLarger", 2, true, 2, nullptr, SC::ProductionTest, 0, 3, "production test for family 3"},
    // The jig on a board whose family code is of no family: no production
    // test, and the stop says why (not "No Error").
    {"ProductionTestUnknownFamily", 3, true, 2, nullptr, SC::StartupStopped, 120, 0, "MoxUiStartup_SystemStop"},
    // An identity that loads but is of neither family: no family's start-up
    // runs, and the stop says why (not "No Error").
    {"IdentityOfNoKnownFamily", 2, false, 4, nullptr, SC::StartupStopped, 120, 0, "MoxUiStartup_SystemStop"},
    // The identity database cannot be opened: its load result on the stop screen.
    {"IdentityMissing", 2, false, 0, nullptr, SC::StartupStopped, 104, 0, "MoxUiStartup_SystemStop"},
};

class StartupDispatchTest : public meastest::MeasurementTest, public ::testing::WithParamInterface<DispatchCase> {
protected:
    sim::BoardOptions boardOptions() override {
        sim::BoardOptions o;
        o.family = GetParam().boardFamily;
        o.productionStrap = GetParam().productionStrap;
        return o;
    }
    void SetUp() override {
        MeasurementTest::SetUp();
        ASSERT_TRUE(OXF::init());
        // The kit as the program starts it (its message loop is this test's
        // dispatch): the focus follows the windows the dispatcher opens.
        PegKit::SetInitializeHook(&appInitializeGui);
        ASSERT_EQ(PegKit::Start(), 0);
        pm = PegKit::Presentation();
        screen = MoxUiController::getInstance()->getItsMoxUiScreen();
        ASSERT_NE(screen, nullptr);
    }
    void TearDown() override {
        PegKit::RunDown();
        PegKit::SetInitializeHook(nullptr);
        OXF::end();
        MeasurementTest::TearDown();
    }
    void useIdentityFamily(int family) {
        MoxIdentification& id = MoxIdentification::getInstance();
        if (family == 0) {
            std::string file = target->root() + "/config/mox_identification.db";
            ASSERT_EQ(std::rename(file.c_str(), (file + ".gone").c_str()), 0);
            MoxIdentification::resetInstance();
            return;
        }
        for (const char* model : {"Halvet", "Brisol", "Dorvan", "Quorin", "Mirvet", "Ambrel"}) {
            ASSERT_EQ(id.setModelVariant(model), 0);
            ASSERT_EQ(id.createModelCapabilities(), 0);
            if (id.getFamily() == family) return;
        }
        if (family != 2 && family != 3) {
            // No model is of another family: a loaded identity's record made so.
            ASSERT_EQ(id.getLoadResult(), 0);
            const_cast<ModelCapabilities*>(id.getModelCapabilities())->setFamily(family);
            ASSERT_EQ(id.getFamily(), family);
            return;
        }
        FAIL() << "no model of family " << family;
    }
    PegPresentationManager* pm = nullptr;
    MoxUiScreen* screen = nullptr;
};

TEST_P(StartupDispatchTest, EndsWhereItsChecksLeadIt) {
    const DispatchCase& c = GetParam();
    useIdentityFamily(c.identityFamily);
    if (c.failDevice != nullptr) {
        ASSERT_EQ(board->failDevice(c.failDevice, 1, WriteFailed), 0);
    }
    KeypadAccess::enableKeys(false);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SC::getInstance()->gen(new EvMoxUiStartupBegin()));
    SleepMilliseconds(500);
    // A failed start asks for the language first: the user confirms it.
    if (dynamic_cast<MoxUiLanguageWindow*>(screen->getCurrentWindow()) != nullptr) {
        EXPECT_EQ(SC::getInstance()->getActiveState(), SC::LanguageSelection);
        PegKit::Post(PegMessage::Key(13));
        pm->DispatchPending();
        SleepMilliseconds(500);
    }
    // A second begin changes nothing.
    SC::getInstance()->gen(new EvMoxUiStartupBegin());
    SleepMilliseconds(100);
    std::string out = testing::internal::GetCapturedStdout();
    SC* sc = SC::getInstance();
    EXPECT_EQ(sc->getActiveState(), c.state);
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    if (c.text != nullptr) {
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    EXPECT_EQ(sc->getProductionTestFamily(), c.productionFamily);
    if (c.state == SC::StartupStopped) {
        EXPECT_EQ(sc->getErrorNumber(), c.error);
        auto* stop = dynamic_cast<MoxUiMessageWindow*>(screen->getCurrentWindow());
        ASSERT_NE(stop, nullptr) << "the system-stop screen";
        ASSERT_NE(stop->getMessage()->GetText(), nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stop->getMessage()->GetText())),
                  std::u16string(reinterpret_cast<const char16_t*>(lookupUiText(getErrorTextId(c.error)))));
        // Stopped: nothing is left energised.
        EXPECT_TRUE(CleanUp::safeStateConfirmed());
        EXPECT_EQ(board->relays(), 0u);
        EXPECT_FALSE(board->state().triacOn());
    }
    if (c.state == SC::TesskaStarted) {
        EXPECT_EQ(screen->getController(), TesskaMainMenuController::getInstance());
    }
    if (c.state == SC::VelmorStarted) {
        EXPECT_EQ(screen->getController(), VelmorMainMenuController::getInstance());
    }
    if (c.state == SC::ProductionTest) {
        EXPECT_EQ(sc->getHardwareFamily(), c.boardFamily);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, StartupDispatchTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DispatchCase>& i) { return std::string(i.param.name); });

TEST(StartupBanner, TheAllocationFailureBannerGoesToBothStreams) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SC::writeNewHandlerBanner();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string box =
        "*       NEW ERROR HANDLER       *\n*                               *\n*    FATAL ERROR NEW FAILED     *\n"
        "*                               *\n";
    // (The kernel's debug console shares the standard error stream here.)
    EXPECT_EQ(err.substr(0, err.find(std::string(33, '*') + "\n", 60)),
              "Operator new failed: no storage is available.\n" + std::string(33, '*') + "\n" + box +
                  std::string(32, '*') + "\n");
    EXPECT_EQ(out, std::string(32, '*') + "\n" + box + std::string(32, '*') + "\n");
}

}  // namespace
}  // namespace startupdispatchtest
