// The system stop takes the instrument's one safe state before it syncs the
// files (and already before the language window that precedes the stop), and
// reports a safe state it cannot confirm; the log sink of the
// lower layers writes the console line whether or not the event logs are
// installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/MoxMain.h"
#include "app/MoxStartupController.h"
#include "app/MoxUiController.h"
#include "core/KeypadAccess.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "core/MoxLogSink.h"
#include "drivers/Relay.h"
#include "measurement/CleanUp.h"
#include "measurement/IOD.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/oxf/OXF.h"
#include "tests/measurement/MeasurementFixture.h"
#include "ui/MoxUiScreen.h"
#include "ui/windows/MoxUiLanguageWindow.h"

namespace {

using SC = MoxStartupController;

// A sink that keeps what it was given.
class KeptSink : public MoxLogSink {
public:
    struct Row {
        int error;
        std::string message, parameters;
    };
    void logError(int errorNumber, const char* message, const char* parameters) override {
        rows.push_back({errorNumber, message, parameters});
    }
    std::vector<Row> rows;
};

TEST(LogSink, TheConsoleLineComesWithOrWithoutAnInstalledSink) {
    MoxLogSink::install(nullptr);
    testing::internal::CaptureStdout();
    MoxLogSink::report(43, "Safe state not confirmed", "relays 0x0002000 not confirmed released");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        out,
        "Error 43 - Hazardous relay Failure: Safe state not confirmed (relays 0x0002000 not confirmed released)\n");

    {
        KeptSink sink;
        MoxLogSink::install(&sink);
        testing::internal::CaptureStdout();
        MoxLogSink::report(43, "Safe state not confirmed", "");
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "Error 43 - Hazardous relay Failure: Safe state not confirmed\n");
        ASSERT_EQ(sink.rows.size(), 1u);
        EXPECT_EQ(sink.rows[0].error, 43);
        EXPECT_EQ(sink.rows[0].message, "Safe state not confirmed");
        EXPECT_EQ(MoxLogSink::installed(), &sink);
    }
    // A sink that went away took itself out.
    EXPECT_EQ(MoxLogSink::installed(), nullptr);
}

// Start-up stopped on a missing identity, with the board left energised by
// whatever ran before.
class SystemStopTest : public meastest::MeasurementTest {
protected:
    void SetUp() override {
        MeasurementTest::SetUp();
        // The program's static objects, then the kit as the program starts it
        // (its message loop is this test's dispatch): the focus follows the
        // windows the dispatcher opens. (The kit only knows the GUI hook as a
        // weak symbol: the static objects are what link the composition in.)
        moxStartStaticObjects();
        ASSERT_TRUE(OXF::init());
        PegKit::SetInitializeHook(&appInitializeGui);
        ASSERT_EQ(PegKit::Start(), 0);
        pm = PegKit::Presentation();
        screen = MoxUiController::getInstance()->getItsMoxUiScreen();
        ASSERT_NE(screen, nullptr);
        MoxLogSink::install(&sink);
        initHardware();
        ASSERT_EQ(Relay_Set(MOX_RELAY_LIVE_V_OUT), 0);
        ASSERT_EQ(Relay_Set(MOX_RELAY_INSULATION_TEST_ENABLE), 0);
        ASSERT_EQ(IOD::getInstance()->writePin(IOD::OPTO_SWITCH, false), 0);
        ASSERT_NE(board->relays(), 0u);
        ASSERT_TRUE(board->state().triacOn());
        std::string file = target->root() + "/config/mox_identification.db";
        ASSERT_EQ(std::rename(file.c_str(), (file + ".gone").c_str()), 0);
        MoxIdentification::resetInstance();
        KeypadAccess::enableKeys(false);
    }
    void TearDown() override {
        MoxLogSink::install(nullptr);
        PegKit::RunDown();
        PegKit::SetInitializeHook(nullptr);
        OXF::end();
        MeasurementTest::TearDown();
    }
    // Runs start-up to its stop; what it printed. `waiting` runs while the
    // language window waits for the user.
    std::string stop(const std::function<void()>& waiting = {}) {
        testing::internal::CaptureStdout();
        SC::getInstance()->gen(new EvMoxUiStartupBegin());
        bool confirmed = false;
        for (int i = 0; i < 1000 && SC::getInstance()->getActiveState() != SC::StartupStopped; ++i) {
            SleepMilliseconds(10);
            // The language window comes first and stays until the user confirms it.
            if (!confirmed && SC::getInstance()->getActiveState() == SC::LanguageSelection)
                if (dynamic_cast<MoxUiLanguageWindow*>(screen->getCurrentWindow()) != nullptr) {
                    if (waiting) waiting();
                    PegKit::Post(PegMessage::Key(13));
                    pm->DispatchPending();
                    confirmed = true;
                }
        }
        EXPECT_TRUE(confirmed);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(SC::getInstance()->getActiveState(), SC::StartupStopped);
        return out;
    }
    PegPresentationManager* pm = nullptr;
    MoxUiScreen* screen = nullptr;
    KeptSink sink;
};

TEST_F(SystemStopTest, TheStopLeavesNothingEnergised) {
    std::string out = stop();
    EXPECT_NE(out.find("MoxUiStartup_SystemStop"), std::string::npos) << out;
    EXPECT_EQ(out.find("safe state not confirmed"), std::string::npos) << out;
    EXPECT_TRUE(CleanUp::safeStateConfirmed());
    EXPECT_EQ(board->relays(), 0u);
    EXPECT_FALSE(board->state().triacOn());
    EXPECT_TRUE(sink.rows.empty());
}

TEST_F(SystemStopTest, NothingStaysEnergisedWhileTheLanguageWindowWaits) {
    bool checked = false;
    std::string out = stop([&] {
        SleepMilliseconds(60000);  // the user takes a minute
        EXPECT_TRUE(CleanUp::safeStateConfirmed());
        EXPECT_EQ(board->relays(), 0u);
        EXPECT_FALSE(board->state().triacOn());
        checked = true;
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(out.find("safe state not confirmed"), std::string::npos) << out;
}

TEST_F(SystemStopTest, AStopThatCannotConfirmTheSafeStateSaysSoInTheLogs) {
    ASSERT_EQ(board->failDevice("PortAIODevice", 1000000, WriteFailed), 0);
    std::string out = stop();
    EXPECT_NE(out.find("Error 43 - Hazardous relay Failure: Safe state not confirmed"), std::string::npos) << out;
    EXPECT_NE(out.find("MoxUiStartup_SystemStop: safe state not confirmed"), std::string::npos) << out;
    EXPECT_NE(out.find("MoxUiStartup_LanguageSelection: safe state not confirmed"), std::string::npos) << out;
    EXPECT_FALSE(CleanUp::safeStateConfirmed());
    // Reported once, when start-up failed, not again at the stop.
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].error, 43);
}

}  // namespace
