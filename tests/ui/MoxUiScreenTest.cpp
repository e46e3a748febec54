// The window manager as the start-up chain and the power controllers use it:
// pages, the key receiver, the system-stop message, the power key; and the
// English texts of the language tables.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxController.h"
#include "core/MoxEvents.h"
#include "core/MoxString.h"
#include "measurement/Keypad.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegMessageWindow.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OXF.h"
#include "tests/support/SimTarget.h"
#include "ui/MoxLanguageTables.h"
#include "ui/MoxUiScreen.h"

namespace {

std::u16string text(const PEGCHAR* t) {
    return t != nullptr ? std::u16string(t) : std::u16string();
}

class MoxUiScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = std::make_unique<testsupport::SimTarget>();
        KPD_InstallBackend();
        ASSERT_TRUE(OXF::init());
        PegTextTable::Install(MoxLanguageTables::tables(), 0);
        pm = new PegPresentationManager(PegRect(0, 0, PegKit::kScreenWidth - 1, PegKit::kScreenHeight - 1));
        screen = new MoxUiScreen(pm);
    }
    void TearDown() override {
        delete pm;  // and the screen with it
        OXF::end();
        target.reset();
    }
    std::unique_ptr<testsupport::SimTarget> target;
    PegPresentationManager* pm = nullptr;
    MoxUiScreen* screen = nullptr;
};

TEST_F(MoxUiScreenTest, TheScreenIsTheFullRootWindowAndKeepsItsKeyReceiverAgainstNull) {
    EXPECT_EQ(screen->Parent(), pm);
    EXPECT_EQ(screen->GetReal(), PegRect(0, 0, 319, 239));
    MoxController a;
    EXPECT_EQ(screen->getController(), nullptr);
    screen->setController(&a);
    EXPECT_EQ(screen->getController(), &a);
    screen->setController(nullptr);
    EXPECT_EQ(screen->getController(), &a);
    for (int index : {-1, 10, 11}) EXPECT_EQ(screen->getWindow(index), nullptr) << index;
}

TEST_F(MoxUiScreenTest, TheSystemStopMessageReplacesThePagesWithOneFullScreenMessage) {
    screen->showSystemStopMessage(nullptr, 123, getErrorTextId(118), nullptr);
    PegThing* window = screen->getWindow(0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(screen->getCurrentWindow(), window);
    EXPECT_EQ(screen->getWindow(1), nullptr);
    EXPECT_EQ(window->Type(), TYPE_MESSAGE_WINDOW);
    EXPECT_EQ(window->GetReal(), PegRect(0, 0, 319, 239));
    auto* message = static_cast<PegMessageWindow*>(window);
    EXPECT_EQ(message->GetMessageFont(), 34);
    EXPECT_EQ(text(message->GetMessage()), u"Error - Unable to initialise buzzer");

    // Shown again with an extra line: still one page.
    MoxString extra("Call service");
    screen->showSystemStopMessage(nullptr, 123, getErrorTextId(16), &extra);
    auto* again = static_cast<PegMessageWindow*>(screen->getWindow(0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(text(again->GetMessage()), u"ERROR 16 - Unable to read from identification file.|Call service");
    EXPECT_EQ(screen->ChildCount(), 1);
}

TEST_F(MoxUiScreenTest, ThePowerKeySwitchesTheKeypadAndTestKeyInterruptsOff) {
    KeypadAccess::enableKeys(true);  // off from start-up
    KeypadAccess::enableKeypadInterrupt(true);
    KeypadAccess::enableTestKeyInterrupt(true);
    EXPECT_EQ(screen->keyHandler(PegMessage::Key(MoxUiScreen::kPowerKey)), 0);
    EXPECT_FALSE(KeypadAccess::keypadInterruptEnabled());
    EXPECT_FALSE(KeypadAccess::testKeyInterruptEnabled());
    EXPECT_TRUE(KeypadAccess::keysEnabled());
}

// Stands in for the power-button controller: counts the power-off events.
class PowerKeyReceiver : public OMReactive {
public:
    PowerKeyReceiver() : OMReactive(nullptr) {
        CreateSemaphore(0, &arrived);
        startBehavior();
    }
    ~PowerKeyReceiver() override { CloseSemaphore(arrived); }
    int rootState_processEvent() override {
        if (getCurrentEvent()->isTypeOf(EvMoxPowerButtonOff::Id)) {
            ++offs;
            ReleaseSemaphore(arrived);
        }
        return eventConsumed;
    }
    bool waitForOff() {
        Time limit = TimeFromNanoseconds(5000000000LL);
        return TimedWaitForSemaphore(arrived, &limit) == Success;
    }
    std::atomic<int> offs{0};
    Semaphore arrived = 0;
};

TEST_F(MoxUiScreenTest, ThePowerKeyIsPassedToTheLinkedReceiverAndWithoutOneToNobody) {
    OXF::start(true);
    PowerKeyReceiver receiver;
    EXPECT_EQ(screen->getPowerKeyReceiver(), nullptr);
    EXPECT_EQ(screen->keyHandler(PegMessage::Key(MoxUiScreen::kPowerKey)), 0);  // nobody linked: nothing sent
    screen->setPowerKeyReceiver(&receiver);
    EXPECT_EQ(screen->getPowerKeyReceiver(), &receiver);
    EXPECT_EQ(screen->keyHandler(PegMessage::Key(MoxUiScreen::kPowerKey)), 0);
    ASSERT_TRUE(receiver.waitForOff());
    EXPECT_EQ(receiver.offs, 1);
    screen->setPowerKeyReceiver(nullptr);
    EXPECT_EQ(screen->keyHandler(PegMessage::Key(MoxUiScreen::kPowerKey)), 0);
    EXPECT_EQ(receiver.offs, 1);
}

TEST(MoxLanguageTables, EnglishHasTheTextsOfTheStartupScreensAndOfEveryError) {
    PegTextTable::Install(MoxLanguageTables::tables(), 0);
    struct Row {
        int id;
        std::u16string text;
    };
    const Row rows[] = {{123, u"Error"},
                        {183, u"It is now safe to remove power."},
                        {943, u"You will be logged out"},
                        {984, u" "},
                        {140, u"Home"},
                        {126, u"Build Date: "},
                        {127, u"Firmware Version: "},
                        {90, u"Disconnect bond lead from zero \u2126"},
                        {25, u"25A Bond limit exceeded,|10A Bond enabled."},
                        {908, u"Username already exists, please enter a different username.\n\nPress OK to continue."},
                        {360, u" "},
                        {969, u"Error 132 - Faulty polarity relay"},
                        {69, u" "}};
    for (const Row& r : rows) EXPECT_EQ(text(lookupUiText(r.id)), r.text) << r.id;
    for (int error = 0; error < MOX_ERROR_COUNT; ++error)
        EXPECT_NE(lookupUiText(getErrorTextId(error)), nullptr) << "error " << error;
    // The other languages show English until they have their own texts.
    PegTextTable::SetLanguage(1, false);
    EXPECT_EQ(text(lookupUiText(123)), u"Error");
    PegTextTable::SetLanguage(0, false);
}

}  // namespace
