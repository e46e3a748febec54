// The leakage controller on the simulated target with an appliance on the
// board: the three methods with their texts, log rows and counters; the
// second pass on the reversed supply (asked in the window or by the pop-up)
// giving the larger reading; refused starts; the user's aborts and a mains
// loss; and after every end of a run the board safe, keys and system
// functions back on and the controller idle.
#include <climits>
#include <string>
#include <vector>

#include "app/MoxPowerDownController.h"
#include "control/MoxIpeController.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "measurement/FUSE.h"
#include "measurement/MoxSubstituteTest.h"
#include "measurement/OperationTest.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegSpreadSheet.h"
#include "platform/gui/PegTextTable.h"
#include "tests/control/SingleTestFixture.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/tesska/TesskaUiIpeResultsWindow.h"
#include "ui/texts/MoxUiTexts.h"

namespace controltest {
// The names of this file alone: its binary compiles it in one unit with others.
namespace ipecontrollertest {
namespace {

using Ipe = MoxIpeController;

// The row ends after the expert mode with its separator and trailing blank, as the leakage test
// adds no test type. It is a std::string so that the expected rows can be joined with +.
const std::string kParams = "Quick Test - Test Class: 1   <--> Appliance Voltage: 230V <--> Expert Mode: OFF <--> ";

// How the event log stores a row with an error: the error's text around the message.
std::string errorRow(int error, const std::string& message, const std::string& parameters) {
    // With error 65 and neither message nor parameters this gives "65| - ", the error's text, " -
    // " and "|". The text is looked up through the error's text id, so the expected row follows
    // the installed language.
    return std::to_string(error) + "| - " + utf8(lookupUiText(getErrorTextId(error))) + " - " + message + "|" +
           parameters;
}

class IpeControllerTest : public SingleTestTest {
protected:
    static Ipe* ipe() { return Ipe::getInstance(); }

    // Only the event is queued here; the caller has to wait for a state or run the simulation
    // before it checks anything. The methods are 1 for differential, 2 for touch and 3 for
    // substitute leakage.
    void start(int supply, int applianceClass, int method) {
        ipe()->gen(new EvIpeStart(nullptr, supply, applianceClass, method));
    }
    // The running sub-state tells the steps of a run apart, such as Measuring or WaitForReverse,
    // while waitState() looks at the outer state, to which the pop-up belongs.
    bool waitSub(int sub, int ms = 60000) {
        return runUntil([&] { return ipe()->getRunningSubState() == sub; }, ms);
    }
    bool waitState(int state, int ms = 60000) {
        return runUntil([&] { return ipe()->getCurrentState() == state; }, ms);
    }
    static bool testsIdle() {
        return OperationTest::getInstance()->isIdle() && MoxSubstituteTest::getInstance()->isIdle();
    }
    // Idle means the controller and both measurements: a controller already back in Idle does not
    // pass while one of them is still busy.
    bool waitIdle(int ms = 120000) {
        return runUntil([&] { return ipe()->getCurrentState() == Ipe::Idle && testsIdle(); }, ms);
    }
    // The second pass where the instrument reverses the supply itself.
    void useReversal(bool byHardware) {
        // These settings must be made before the start. With the relay fitted, the flag decides
        // how the second pass is asked for: true leads to the prompt in the results window, false
        // to the pop-up.
        MoxIdentification& id = MoxIdentification::getInstance();
        id.setRelayFitted(true);
        id.setLeakageHardwareFlag(byHardware);
        setUserSettings(2);
    }

    // Gives null when another window is current, so the helpers below test it before use.
    TesskaUiIpeResultsWindow* window() { return dynamic_cast<TesskaUiIpeResultsWindow*>(currentWindow()); }
    std::string cell() {
        // The GUI lock is held from finding the window to reading its text, so that both belong to
        // the same moment. If there is no window or table a marker text is returned, which shows
        // up in a failed comparison instead of a crash.
        PegLockGuard lock;
        auto* w = window();
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no window>";
        return utf8(w->getResultsTable()->GetCellText(0, 1));
    }
    std::string line(int n) {
        PegLockGuard lock;
        auto* w = window();
        if (w == nullptr || w->getMessageLine(n) == nullptr) return "<no line>";
        return utf8(w->getMessageLine(n)->GetText());
    }
    bool popUpShown() { return screen->getPopUp() != nullptr; }
    // The result cell's reading in mA ("< 0.10 mA" reads 0).
    double shownMa() {
        const std::string c = cell();
        // A text over the range starts with "> ", two characters that are skipped, so "> 10.00 mA"
        // reads 10.0. The conversion stops at the blank before the unit.
        return c.rfind("<", 0) == 0 ? 0.0 : std::stod(c.substr(c.rfind('>', 0) == 0 ? 2 : 0));
    }

    void expectEndedSafely() {
        // If the run does not come to rest, the checks below would say nothing useful, so this one
        // is fatal to the helper.
        ASSERT_TRUE(waitIdle());
        // A little more time passes after idle, so that the checks see a lasting state and not the
        // moment of the change.
        runFor(200);
        EXPECT_EQ(ipe()->getCurrentState(), Ipe::Idle);
        EXPECT_EQ(ipe()->getRunningSubState(), 0);
        EXPECT_TRUE(testsIdle());
        EXPECT_TRUE(energisedNow().empty());
        EXPECT_TRUE(KeypadAccess::keysEnabled());
        EXPECT_TRUE(FUSE::isEnabled());
        EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled());
        // The mark of the second pass must be cleared at the end, or the next run would begin as
        // if it were one.
        EXPECT_FALSE(ipe()->isSecondPass());
        PegLockGuard lock;
        // The window's own key switch is looked at when the results window is current; after an
        // end on another window there is nothing to ask.
        if (auto* w = window()) {
            EXPECT_TRUE(w->windowKeysEnabled());
        }
    }
};

// ------------------------------------------------------------------ the three methods

struct MethodCase {
    const char* name;
    const char* appliance;
    int applianceClass;
    int method;
    double expectedA;  // within 5 %, or below 0.1 mA when 0
    const char* rowText;
    const char* message;
    const char* counter;
};

class IpeMethodTest : public IpeControllerTest, public ::testing::WithParamInterface<MethodCase> {};

// No key is pressed: the run ends when its configured time is over, which is why the timer line
// has to show 0 s and the reading stays on screen.
TEST_P(IpeMethodTest, ShowsTheReadingLogsTheStartAndCountsIt) {
    const MethodCase& c = GetParam();
    useAppliance(c.appliance);
    start(1, c.applianceClass, c.method);
    ASSERT_TRUE(waitSub(Ipe::Measuring));
    // The arrow marks the normal polarity of the first pass; the reversed pass shows it the other
    // way round.
    EXPECT_TRUE(onScreen("L\u2192N"));
    expectEndedSafely();

    const double ma = shownMa();
    // For 0.275 mA the tolerance is 0.01375 + 0.01, about 0.024 mA. For an expected 0 just 0.01 mA
    // is left, which the text "< 0.10 mA" meets because shownMa() reads it as 0.
    EXPECT_NEAR(ma, c.expectedA * 1000.0, c.expectedA * 1000.0 * 0.05 + 0.01) << cell();
    // The message line must repeat the cell's text exactly, so the two places cannot show
    // different roundings.
    EXPECT_EQ(line(1), "Leakage: " + cell());
    EXPECT_EQ(line(0), "Timer: 0s");
    EXPECT_TRUE(onScreen(c.rowText));
    EXPECT_EQ(currentWindow()->getTabTextId(), 152);  // "Leakage Result"
    EXPECT_FALSE(popUpShown());

    flushLog();
    const std::string params = std::string("Quick Test - Test Class: ") + (c.applianceClass == 1 ? "1   " : "2   ") +
                               "<--> Appliance Voltage: 230V <--> Expert Mode: OFF <--> ";
    EXPECT_EQ(generalLog(), std::vector<std::string>{std::string("|Test Started - ") + c.message + "|" + params});
    EXPECT_EQ(counter(c.counter), 1);
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 1);
}

// The differential reading is expected at 1.1 times the appliance's leakage, 0.275 mA for 0.25 mA,
// the same factor as in the tests of the second pass. The names returned at the end become part of
// the test names, where the framework allows letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, IpeMethodTest,
    ::testing::Values(MethodCase{"Differential", "kettle", 1, 1, 1.1 * 0.25e-3, "Leakage (Differential)",
                                 "Differential Leakage", "VelmorQT or TESSKA - Differential Leakage"},
                      MethodCase{"TouchBelowTheRange", "drill", 2, 2, 0.0, "Leakage (Touch)", "Touch Leakage",
                                 "VelmorQT or TESSKA - Touch Leakage"},
                      MethodCase{"Substitute", "leaky-heater", 1, 3, 2.0e-3, "Leakage (Substitute)",
                                 "Substitute Leakage", "VelmorQT or TESSKA - Substitute Leakage"}),
    [](const auto& i) { return std::string(i.param.name); });

// The model is chosen before the start, since the texts of the run depend on it: tab text 151 in
// place of 152, and other names for the method and the class. The time of 1 keeps the run short.
TEST_F(IpeControllerTest, TheIntKeypadShowsTheSymbolNames) {
    useModel("Dorvan", 0);
    MoxConfiguration::getInstance().setIpeTestTime(1);
    useAppliance("kettle");
    start(1, 2, 2);
    ASSERT_TRUE(waitSub(Ipe::Measuring));
    expectEndedSafely();
    EXPECT_EQ(currentWindow()->getTabTextId(), 151);  // "Ipe Result"
    EXPECT_TRUE(onScreen("Ipe (Touch Current)"));
    EXPECT_TRUE(onScreen("Class II Test"));
}

// The texts, as the window shows them.
struct TextCase {
    const char* name;
    double valueA;
    int method;
    const char* text;
};

class IpeTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(IpeTextTest, ValueTextFollowsTheMethodsRange) {
    EXPECT_EQ(Ipe::resultText(GetParam().valueA, GetParam().method), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IpeTextTest,
    ::testing::Values(TextCase{"BelowTheFloor", 0.00005, 1, "< 0.10 mA"}, TextCase{"OnTheFloor", 0.0001, 1, "0.10 mA"},
                      TextCase{"Middle", 0.00030, 1, "0.30 mA"}, TextCase{"AboveDifferential", 0.025, 1, "> 19.99 mA"},
                      TextCase{"AboveSubstitute", 0.025, 3, "> 19.99 mA"},
                      TextCase{"AboveTouch", 0.0125, 2, "> 10.00 mA"}, TextCase{"TouchInRange", 0.0095, 2, "9.50 mA"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IpeLeakageLine, IsTheLabelAndTheValue) {
    // This test has no fixture that prepares the texts, so it installs the language itself before
    // the label is looked up.
    MoxUiTexts::install(MoxUiTexts::English);
    EXPECT_EQ(utf8(Ipe::leakageLine(0.00025, 1).c_str()), "Leakage: 0.25 mA");
    EXPECT_EQ(utf8(Ipe::leakageLine(0.0, 2).c_str()), "Leakage: < 0.10 mA");
    // 0.02 A is 20.00 mA, just above the 19.99 mA of method 1.
    EXPECT_EQ(utf8(Ipe::leakageLine(0.02, 1).c_str()), "Leakage: > 19.99 mA");
}

// ------------------------------------------------------------------ the reversed pass

struct ReverseCase {
    const char* name;
    double firstMa;
    double secondMa;
};

class IpeReverseTest : public IpeControllerTest, public ::testing::WithParamInterface<ReverseCase> {};

// The first pass stops at a prompt, the appliance's leakage is changed there, and TEST starts the
// second pass. The first reading has to survive it, and the larger of the two has to end up in the
// cell and in the message line.
TEST_P(IpeReverseTest, TheInstrumentReversesAndTheLargerReadingIsTheResult) {
    const ReverseCase& c = GetParam();
    useReversal(true);
    useAppliance("kettle");
    setAppliance("leakage_ma = " + std::to_string(c.firstMa) + "\n");
    start(1, 1, 1);
    ASSERT_TRUE(waitSub(Ipe::WaitForReverse));
    const double first = ipe()->getResultValue();
    // The result value is in amperes, hence the factor 1e-3: a leakage of 0.30 mA must give 0.33
    // mA within 5 %.
    EXPECT_NEAR(first, 1.1 * c.firstMa * 1e-3, 0.05 * 1.1 * c.firstMa * 1e-3);
    EXPECT_TRUE(onScreen("Asset will operate."));
    EXPECT_TRUE(onScreen("N\u2192L"));
    EXPECT_TRUE(onScreen("Press TEST to continue, Esc to abort."));
    // The keys must be on at this prompt, or neither TEST nor Esc would get through to answer it.
    EXPECT_TRUE(KeypadAccess::keysEnabled());

    // A different leakage for the second pass makes the two readings distinguishable; with equal
    // ones the test could not tell which was kept.
    setAppliance("leakage_ma = " + std::to_string(c.secondMa) + "\n");
    tap("test");
    // Seeing the second pass begin is a check of its own, because its mark is gone again once the
    // run has ended.
    ASSERT_TRUE(runUntil([&] { return ipe()->isSecondPass(); }, 5000));
    expectEndedSafely();
    const double expectedMa = 1.1 * std::max(c.firstMa, c.secondMa);
    EXPECT_NEAR(shownMa(), expectedMa, 0.05 * expectedMa + 0.01) << cell();
    // Compared exactly, since the first reading is to be kept as it was and not measured or
    // rounded again.
    EXPECT_EQ(ipe()->getFirstResult(), first);
    EXPECT_EQ(line(1), "Leakage: " + cell());
    flushLog();
    // One start, one count: the second pass belongs to the same test.
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - Differential Leakage|" + kParams});
    EXPECT_EQ(counter("VelmorQT or TESSKA - Differential Leakage"), 1);
}

INSTANTIATE_TEST_SUITE_P(Passes, IpeReverseTest,
                         ::testing::Values(ReverseCase{"SecondLower", 0.30, 0.25},
                                           ReverseCase{"SecondHigher", 0.25, 0.50}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(IpeControllerTest, WithoutTheHardwareAPopUpAsksTheUserToReverseThePlug) {
    useReversal(false);
    useAppliance("kettle");
    start(1, 1, 1);
    // The pop-up is an outer state of the controller, not a step of Running, so waitSub() would
    // not find it.
    ASSERT_TRUE(waitState(Ipe::ReversePopUp));
    EXPECT_TRUE(popUpShown());
    EXPECT_TRUE(onScreen("Please reverse the polarity"));
    // The new leakage is set while the pop-up waits, so the second pass sees it: 0.5 * 1.1 gives
    // the 0.55 mA expected at the end.
    setAppliance("leakage_ma = 0.5\n");
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return ipe()->isSecondPass(); }, 5000));
    EXPECT_FALSE(popUpShown());
    expectEndedSafely();
    EXPECT_NEAR(shownMa(), 0.55, 0.05 * 0.55 + 0.01) << cell();
}

struct DeclineCase {
    const char* name;
    bool byHardware;
};

class IpeDeclineTest : public IpeControllerTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(IpeDeclineTest, EscEndsWithTheFirstPassOnScreen) {
    useReversal(GetParam().byHardware);
    useAppliance("kettle");
    start(1, 1, 1);
    // One condition covers both forms of the question: the pop-up is found in the outer state, the
    // prompt in the window in the sub-state.
    ASSERT_TRUE(runUntil(
        [&] {
            return ipe()->getCurrentState() == Ipe::ReversePopUp || ipe()->getRunningSubState() == Ipe::WaitForReverse;
        },
        60000));
    // The reading is taken before Esc, so that the cell can be compared with the text of exactly
    // this value.
    const double first = ipe()->getResultValue();
    tap("esc");
    expectEndedSafely();
    EXPECT_FALSE(popUpShown());
    EXPECT_EQ(cell(), Ipe::resultText(first, 1));
    flushLog();
    // Declining the second pass is a normal end: the start row stays alone and no abort or error
    // is added.
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - Differential Leakage|" + kParams});
}

INSTANTIATE_TEST_SUITE_P(Prompts, IpeDeclineTest,
                         ::testing::Values(DeclineCase{"InTheWindow", true}, DeclineCase{"PopUp", false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(IpeControllerTest, SubstituteLeakageNeverAsksForASecondPass) {
    // The reversal is fully enabled, so the missing question can be put down to the method. If one
    // were asked, the run would wait for an answer that no key here gives and would not reach
    // idle.
    useReversal(true);
    useAppliance("kettle");
    start(1, 1, 3);
    ASSERT_TRUE(waitSub(Ipe::Measuring));
    expectEndedSafely();
    EXPECT_FALSE(onScreen("Asset will operate."));
    EXPECT_FALSE(popUpShown());
}

// ------------------------------------------------------------------ refused starts

struct RefusedCase {
    const char* name;
    int supply;
    int applianceClass;
    int method;
    int duration;  // IpeTestTime
};

class IpeRefusedTest : public IpeControllerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(IpeRefusedTest, StaysIdleWithKeysAndSystemFunctionsOn) {
    const RefusedCase& c = GetParam();
    MoxConfiguration::getInstance().setIpeTestTime(c.duration);
    useAppliance("kettle");
    MoxUiWindow* before = currentWindow();
    start(c.supply, c.applianceClass, c.method);
    // A refusal shows as nothing happening, so the controller gets time in which a wrongly
    // accepted start would become visible.
    runFor(500);
    EXPECT_EQ(ipe()->getCurrentState(), Ipe::Idle);
    EXPECT_EQ(currentWindow(), before);
    EXPECT_TRUE(testsIdle());
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    EXPECT_TRUE(energisedNow().empty());
    flushLog();
    EXPECT_TRUE(generalLog().empty());
    // A refused start must not be counted, just as it is not logged.
    EXPECT_EQ(counter("VelmorQT or TESSKA - Tests"), 0);
}

// Each row has one bad value among good ones, so the refusal can be put down to that value.
// INT_MIN is a case of its own because negating it or subtracting 1 from it overflows an int.
INSTANTIATE_TEST_SUITE_P(
    Parameters, IpeRefusedTest,
    ::testing::Values(RefusedCase{"SupplyZero", 0, 1, 1, 5}, RefusedCase{"SupplyFour", 4, 1, 1, 5},
                      RefusedCase{"SupplyNegative", -2, 1, 1, 5}, RefusedCase{"ClassZero", 1, 0, 1, 5},
                      RefusedCase{"ClassThree", 1, 3, 1, 5}, RefusedCase{"ClassNegative", 1, -1, 1, 5},
                      RefusedCase{"MethodZero", 1, 1, 0, 5}, RefusedCase{"MethodFour", 1, 1, 4, 5},
                      RefusedCase{"MethodNegative", 1, 1, -1, 5}, RefusedCase{"MethodMostNegative", 1, 1, INT_MIN, 5},
                      RefusedCase{"Duration61", 1, 1, 1, 61}, RefusedCase{"DurationNegative", 1, 1, 1, -5}),
    [](const auto& i) { return std::string(i.param.name); });

// The longest accepted time, next to the refused 61. TEST ends the run early, so that the test
// does not have to wait for the full duration.
TEST_F(IpeControllerTest, ADurationOf60IsAccepted) {
    MoxConfiguration::getInstance().setIpeTestTime(60);
    useAppliance("kettle");
    start(1, 1, 1);
    ASSERT_TRUE(waitSub(Ipe::Measuring));
    tap("test");
    expectEndedSafely();
}

// ------------------------------------------------------------------ pauses and aborts

TEST_F(IpeControllerTest, AShortCircuitPauseWarnsAndWaitsForTest) {
    useAppliance("short-circuit");
    start(1, 1, 1);
    // The run pauses at the suspected short circuit and goes no further until the user answers;
    // error 65 is already set at this point.
    ASSERT_TRUE(waitSub(Ipe::WaitForContinue));
    EXPECT_EQ(ipe()->getErrorNumber(), 65);
    EXPECT_TRUE(onScreen("WARNING: Asset may be short circuit."));
    EXPECT_TRUE(onScreen("Press TEST to continue, Esc to fail."));
    EXPECT_TRUE(KeypadAccess::keysEnabled());
    tap("esc");
    expectEndedSafely();
    EXPECT_TRUE(onScreen("User aborted"));
    flushLog();
    // The row with 65 comes from the pause and has neither message nor parameters. The user's Esc
    // adds no further row.
    EXPECT_EQ(generalLog(),
              (std::vector<std::string>{"|Test Started - Differential Leakage|" + kParams, errorRow(65, "", "")}));
}

struct UserAbortCase {
    const char* name;
    const char* key;
};

class IpeUserAbortTest : public IpeControllerTest, public ::testing::WithParamInterface<UserAbortCase> {};

TEST_P(IpeUserAbortTest, StopsTheTestShowsUserAbortedAndLogsNothing) {
    // A long test time makes sure that the run is still measuring when the key is tapped, and so
    // ends by the key and not by its timer.
    MoxConfiguration::getInstance().setIpeTestTime(20);
    useAppliance("kettle");
    start(1, 1, 2);
    // Touch leakage may read 0, so a positive value alone might not come; the message line with
    // its label also shows that a reading has arrived.
    ASSERT_TRUE(runUntil([&] { return ipe()->getResultValue() > 0 || line(1).rfind("Leakage: ", 0) == 0; }, 60000));
    tap(GetParam().key);
    expectEndedSafely();
    // 36 is the number kept for a user's abort. It is readable from the controller but does not
    // reach the logs.
    EXPECT_EQ(ipe()->getErrorNumber(), 36);
    EXPECT_TRUE(onScreen("User aborted"));
    flushLog();
    EXPECT_EQ(generalLog(), std::vector<std::string>{"|Test Started - Touch Leakage|" + kParams});
    EXPECT_TRUE(systemLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, IpeUserAbortTest,
                         ::testing::Values(UserAbortCase{"TestPressed", "test"}, UserAbortCase{"Esc", "esc"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(IpeControllerTest, AnAbortByTheTestIsShownAndLoggedWithItsError) {
    useAppliance("kettle");
    start(2, 1, 1);  // no 120 V socket on a 230 V instrument
    // The controller has to be seen leaving Idle first. Otherwise the wait for idle in the closing
    // check could succeed at once, before the start event was even taken.
    ASSERT_TRUE(runUntil([&] { return ipe()->getCurrentState() != Ipe::Idle; }, 5000));
    expectEndedSafely();
    const int error = ipe()->getErrorNumber();
    // The exact number is left open; it must be a real error and not the user's abort, and the
    // rows below are built from whatever it is.
    EXPECT_NE(error, 0);
    EXPECT_NE(error, 36);
    flushLog();
    const std::string params = "Quick Test - Test Class: 1   <--> Appliance Voltage: 120V <--> Expert Mode: OFF <--> ";
    const std::vector<std::string> general = generalLog();
    // Fatal, because the next line reads the second row and must not do so when there is none.
    ASSERT_EQ(general.size(), 2u);
    EXPECT_EQ(general[1], errorRow(error, "Differential Leakage", params));
    EXPECT_EQ(systemLog(), std::vector<std::string>{errorRow(error, "Differential Leakage", params)});
}

TEST_F(IpeControllerTest, AMainsLossStopsTheRunSafelyAndTheKeysComeBackWithTheMains) {
    auto* pd = MoxPowerDownController::getInstance();
    // The recorder stands in for the menus and takes the events of the power-down controller. It
    // is a local object, so the receivers are set back to null before it goes out of scope.
    uitest::Recorder menu;
    pd->setReceivers(&menu, &menu);
    ASSERT_TRUE(pd->gen(new EvMoxPowerDownStart()));
    // The mains loss has an effect on the run once the controller is watching, so this is waited
    // for before the test starts.
    ASSERT_TRUE(runUntil([&] { return pd->isWatchingMains(); }, 1000));
    MoxConfiguration::getInstance().setIpeTestTime(20);
    useAppliance("kettle");
    start(1, 1, 2);
    ASSERT_TRUE(runUntil([&] { return line(1).rfind("Leakage: ", 0) == 0; }, 60000));
    ASSERT_FALSE(energisedNow().empty());

    setMains(false);
    // Just idle is waited for here, not the full closing check: while the mains are away the keys
    // and system functions are still off.
    ASSERT_TRUE(waitIdle());
    runFor(200);
    EXPECT_TRUE(energisedNow().empty());
    // A mains loss ends the run with the same number as a user's abort.
    EXPECT_EQ(ipe()->getErrorNumber(), 36);
    EXPECT_TRUE(testsIdle());

    setMains(true);
    // The system functions come back some time after the mains, so the full check has to wait for
    // them.
    ASSERT_TRUE(runUntil([&] { return !pd->getSystemFunctionsDisabled(); }, 10000));
    expectEndedSafely();
    pd->setReceivers(nullptr, nullptr);
}

TEST_F(IpeControllerTest, AnAbortWhileThePopUpIsShownClosesItAndKeepsTheFirstResult) {
    useReversal(false);
    useAppliance("kettle");
    start(1, 1, 1);
    ASSERT_TRUE(waitState(Ipe::ReversePopUp));
    const double first = ipe()->getResultValue();
    // The abort is sent as an event, not by a key, so it reaches the controller while the pop-up
    // is still open; the pop-up must not be left behind without its run.
    ipe()->gen(new EvTestAborted(36));
    expectEndedSafely();
    EXPECT_FALSE(popUpShown());
    EXPECT_EQ(cell(), Ipe::resultText(first, 1));
}

// ------------------------------------------------------------------ the interim refresh

// Half a second of the whole time between two readings, not of their
// sub-second parts alone: readings a whole second apart are due.
struct RefreshCase {
    const char* name;
    bool refreshed;
    Time last;
    Time now;
    bool due;
};

constexpr uint32_t kHalf = 0x80000000u;
// A tenth of 2^32 is 429496729.6, rounded up here. Nine times this value still fits into 32 bits,
// so the multiples in the table do not wrap.
constexpr uint32_t kTenth = 429496730u;

class IpeRefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(IpeRefreshTest, TheWholeElapsedTimeCounts) {
    const RefreshCase& c = GetParam();
    EXPECT_EQ(Ipe::isRefreshDue(c.refreshed, c.last, c.now), c.due);
}

INSTANTIATE_TEST_SUITE_P(Times, IpeRefreshTest,
                         ::testing::Values(RefreshCase{"NeverRefreshed", false, {5, 0}, {5, 1}, true},
                                           RefreshCase{"OneWholeSecond", true, {5, 0}, {6, 0}, true},
                                           RefreshCase{"TwoWholeSeconds", true, {5, kTenth}, {7, kTenth}, true},
                                           RefreshCase{"HalfASecond", true, {5, 0}, {5, kHalf}, true},
                                           RefreshCase{"AcrossASecond", true, {5, 4 * kTenth}, {6, kTenth}, true},
                                           RefreshCase{"ATenth", true, {5, 9 * kTenth}, {6, 0}, false},
                                           RefreshCase{"ShortOfHalf", true, {5, 0}, {5, kHalf - kTenth}, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ipecontrollertest
}  // namespace controltest
