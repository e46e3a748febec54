// The resistance calculator: every cable of its table against the rounded
// values written out here, the option lists, choices made by keys, typed
// values accepted and refused, TEST and Esc with what they send, and the
// dialog over a real test-group run's failed earth-bond step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/gui/PegTextBox.h"
#include "platform/gui/PegVertList.h"
#include "screens/VelmorUiResistanceCalculator.h"
#include "tests/screens/setup/SetupFixture.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace setuptest {
namespace {

using Calc = VelmorUiResistanceCalculator;
using TGC = VelmorTestGroupController;

// The resistances as the field shows them ("%2.4f"): cross-section by
// cross-section (0.5, 0.75, 1.0, 1.25, 1.5, 2.5, 4.0 mm²), each over the
// lengths 1, 1.5, 2, 2.5, 3, 4, 5, 10, 15, 20, 25, 50 m; ohms a metre times
// metres, rounded half-up to 4 places.
const char* const kExpected[Calc::kCrossSections][Calc::kLengths] = {
    {"0.0390", "0.0585", "0.0780", "0.0975", "0.1170", "0.1560", "0.1950", "0.3900", "0.5850", "0.7800", "0.9750",
     "1.9500"},
    {"0.0260", "0.0390", "0.0520", "0.0650", "0.0780", "0.1040", "0.1300", "0.2600", "0.3900", "0.5200", "0.6500",
     "1.3000"},
    {"0.0195", "0.0293", "0.0390", "0.0488", "0.0585", "0.0780", "0.0975", "0.1950", "0.2925", "0.3900", "0.4875",
     "0.9750"},
    {"0.0156", "0.0234", "0.0312", "0.0390", "0.0468", "0.0624", "0.0780", "0.1560", "0.2340", "0.3120", "0.3900",
     "0.7800"},
    {"0.0133", "0.0200", "0.0266", "0.0333", "0.0399", "0.0532", "0.0665", "0.1330", "0.1995", "0.2660", "0.3325",
     "0.6650"},
    {"0.0080", "0.0120", "0.0160", "0.0200", "0.0240", "0.0320", "0.0400", "0.0800", "0.1200", "0.1600", "0.2000",
     "0.4000"},
    {"0.0050", "0.0075", "0.0100", "0.0125", "0.0150", "0.0200", "0.0250", "0.0500", "0.0750", "0.1000", "0.1250",
     "0.2500"},
};
const char* const kLengthTexts[Calc::kLengths] = {"1.00 ", "1.50 ",  "2.00 ",  "2.50 ",  "3.00 ",  "4.00 ",
                                                  "5.00 ", "10.00 ", "15.00 ", "20.00 ", "25.00 ", "50.00 "};
const char* const kCrossSectionTexts[Calc::kCrossSections] = {"0.50 ", "0.75 ", "1.00 ", "1.25 ",
                                                              "1.50 ", "2.50 ", "4.00 "};

class CalculatorTest : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        if (HasFatalFailure()) return;
        owner = std::make_unique<EventLog>();
    }
    void TearDown() override {
        SetupTest::TearDown();
        owner.reset();
    }

    // The dialog over the home screen, answering `owner`.
    void open() {
        screen->showVelmorResistanceCalculator(owner.get());
        ASSERT_TRUE(runUntil([this] { return dialog() != nullptr; }, 1000));
        runFor(50);
    }
    Calc* dialog() {
        PegLockGuard lock;
        return dynamic_cast<Calc*>(screen->getDialog(MoxUiScreen::ResistanceCalculatorDialog));
    }
    std::string field() {
        PegLockGuard lock;
        Calc* d = dialog();
        return d != nullptr ? utf8(d->getResistanceField()->GetText()) : "<closed>";
    }
    int16_t instruction() {
        PegLockGuard lock;
        Calc* d = dialog();
        return d != nullptr ? d->getInstructionTextId() : -1;
    }
    // The focused input: 0 length, 1 cross-section, 2 resistance (-1 none).
    int focused() {
        PegLockGuard lock;
        Calc* d = dialog();
        return d != nullptr ? d->getInputList()->GetSelectedIndex() : -1;
    }
    // Chooses entry `index` of the focused combo box as a user does: Enter
    // opens the list on the entry shown, Down or Up to the entry, Enter.
    void pick(int index) {
        int at = 0;
        {
            PegLockGuard lock;
            Calc* d = dialog();
            VelmorUiComboBox* box = focused() == 0 ? d->getLengthBox() : d->getCrossSectionBox();
            at = box->GetSelectedIndex();
        }
        tap("enter");
        for (; at < index; ++at) tap("down");
        for (; at > index; --at) tap("up");
        tap("enter");
    }
    // The resistance field emptied and `text` typed into it.
    void typeValue(const std::string& text) {
        while (focused() < 2) tap("down");
        for (size_t i = field().size(); i > 0; --i) tap("backspace");
        ASSERT_EQ(field(), "");
        typeText(text);
    }

    std::unique_ptr<EventLog> owner;
};

// ---- the table -----------------------------------------------------------------------

TEST_F(CalculatorTest, EveryCableOfTheTableReadsItsRoundedResistance) {
    startMenu();
    open();
    {
        PegLockGuard lock;
        Calc* d = dialog();
        EXPECT_EQ(utf8(d->GetTitle()), uiText(681));
        ASSERT_EQ(d->getLengthBox()->EntryCount(), Calc::kLengths);
        ASSERT_EQ(d->getCrossSectionBox()->EntryCount(), Calc::kCrossSections);
        for (int i = 0; i < Calc::kLengths; ++i) {
            EXPECT_EQ(utf8(d->getLengthBox()->EntryAt(i)->GetText()), kLengthTexts[i]);
            EXPECT_EQ(d->getLengthBox()->EntryAt(i)->Id(), Calc::kFirstItemId + i);
        }
        for (int i = 0; i < Calc::kCrossSections; ++i) {
            EXPECT_EQ(utf8(d->getCrossSectionBox()->EntryAt(i)->GetText()), kCrossSectionTexts[i]);
            EXPECT_EQ(d->getCrossSectionBox()->EntryAt(i)->Id(), Calc::kFirstItemId + i);
        }
    }
    // 1 m of 0.5 mm² to begin with, the focus on the length.
    EXPECT_EQ(field(), "0.0390");
    EXPECT_EQ(instruction(), 686);
    EXPECT_EQ(focused(), 0);
    for (int c = 0; c < Calc::kCrossSections; ++c) {
        for (int l = 0; l < Calc::kLengths; ++l) {
            SCOPED_TRACE(std::string(kCrossSectionTexts[c]) + "mm2 " + kLengthTexts[l] + "m");
            {
                // Chosen as the boxes report a choice.
                PegLockGuard lock;
                Calc* d = dialog();
                d->getLengthBox()->SetSelectedIndex(l);
                d->getLengthBox()->SendSignal(PSF_LIST_SELECT, static_cast<int16_t>(Calc::kFirstItemId + l));
                d->getCrossSectionBox()->SetSelectedIndex(c);
                d->getCrossSectionBox()->SendSignal(PSF_LIST_SELECT, static_cast<int16_t>(Calc::kFirstItemId + c));
            }
            EXPECT_EQ(field(), kExpected[c][l]);
            EXPECT_EQ(dialog()->getResistance(), std::strtod(kExpected[c][l], nullptr));
            EXPECT_TRUE(dialog()->isValueValid());
            EXPECT_EQ(Calc::lookUp(Calc::kCrossSectionOptions[c], Calc::kLengthOptions[l]),
                      std::strtod(kExpected[c][l], nullptr));
        }
    }
    // A cable the table does not have.
    EXPECT_EQ(Calc::lookUp(0.6, 1.0), -1.0);
}

// ---- keys ----------------------------------------------------------------------------

TEST_F(CalculatorTest, CablesChosenByKeysAreSentWithTest) {
    struct Case {
        int length;
        int crossSection;
        const char* shown;
        double ohms;
    };
    const Case cases[] = {{3, 2, "0.0488", 0.0488}, {11, 6, "0.2500", 0.25}, {8, 4, "0.1995", 0.1995}};
    startMenu();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        open();
        pick(c.length);
        tap("down");
        ASSERT_EQ(focused(), 1);
        pick(c.crossSection);
        EXPECT_EQ(field(), c.shown);
        // The quick-test, home and power keys are the dialog's: nothing happens.
        for (const char* key : {"quicktest", "home", "power"}) tap(key);
        EXPECT_NE(dialog(), nullptr);
        tap("test");
        ASSERT_TRUE(runUntil([this] { return dialog() == nullptr; }, 1000));
        Sent expected;
        expected.id = EvMoxUiResistanceCalc::Id;
        expected.ohms = c.ohms;
        EXPECT_EQ(owner->events(), std::vector<Sent>{expected});
    }
    EXPECT_TRUE(powerButton->take().empty()) << "the power key stayed in the dialog";
    EXPECT_EQ(state(), MM::MainMenu);
}

struct Typed {
    const char* name;
    const char* text;
    bool accepted;
    double ohms;       // sent when accepted
    const char* kept;  // the field after TEST (before "-->SET OK")
    bool enterFirst;   // a refused value: the edit ended with Enter before TEST
};

TEST_F(CalculatorTest, TypedValuesAreAcceptedOnlyWhenTheyReadWholeWithinFourOhms) {
    const Typed cases[] = {
        {"CommaAsPoint", "0,25", true, 0.25, "0.25", false},
        {"Point", "3.5", true, 3.5, "3.5", false},
        {"Zero", "0", true, 0.0, "0", false},
        {"Four", "4", true, 4.0, "4", false},
        {"AboveFour", "5", false, 0, "", false},
        {"JustAboveFour", "4,01", false, 0, "", true},
        {"Negative", "-1", false, 0, "", true},
        {"Slash", "0/5", false, 0, "", false},
        {"TwoPoints", "1.2.3", false, 0, "", true},
        {"TwoCommas", "1,2,5", false, 0, "", false},
        {"Letters", "1a", false, 0, "", true},
        {"Nothing", "", false, 0, "", false},
    };
    startMenu();
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        typeValue(c.text);
        if (c.accepted) {
            // Enter ends the edit: taken, the instruction as before.
            tap("enter");
            EXPECT_EQ(instruction(), 686);
            EXPECT_TRUE(dialog()->isValueValid());
            std::string shown;
            {
                // TEST, looked at before the dialog goes.
                PegLockGuard lock;
                Calc* d = dialog();
                d->Message(PegMessage::Key(MoxUiKeys::TestPressed, 0, d));
                shown = utf8(d->getResistanceField()->GetText());
            }
            EXPECT_EQ(shown, std::string(c.kept) + "-->SET OK");
            ASSERT_TRUE(runUntil([this] { return dialog() == nullptr; }, 1000));
            Sent expected;
            expected.id = EvMoxUiResistanceCalc::Id;
            expected.ohms = c.ohms;
            EXPECT_EQ(owner->events(), std::vector<Sent>{expected});
            continue;
        }
        // Refused at the end of the edit, or straight away by TEST.
        if (c.enterFirst) {
            tap("enter");
            EXPECT_EQ(instruction(), 688);
            EXPECT_EQ(field(), "???");
            EXPECT_FALSE(dialog()->isValueValid());
        }
        // TEST cannot finish: nothing sent.
        tap("test");
        EXPECT_NE(dialog(), nullptr);
        EXPECT_EQ(instruction(), 689);
        EXPECT_EQ(field(), "???");
        EXPECT_TRUE(owner->events().empty());
        // Esc leaves: 0 ohms, cancelled.
        tap("esc");
        ASSERT_TRUE(runUntil([this] { return dialog() == nullptr; }, 1000));
        Sent cancelled;
        cancelled.id = EvMoxUiResistanceCalc::Id;
        cancelled.cancelled = true;
        EXPECT_EQ(owner->events(), std::vector<Sent>{cancelled});
    }
}

// Back on the field, the chosen cable's resistance replaces what was typed;
// Esc sends 0 and cancelled whatever the field holds.
TEST_F(CalculatorTest, TheFieldTakesTheTableValueAgainAndEscCancels) {
    startMenu();
    open();
    typeValue("1,5");
    tap("up");
    ASSERT_EQ(focused(), 1);
    tap("down");
    EXPECT_EQ(field(), "0.0390");
    typeValue("2");
    tap("enter");
    EXPECT_EQ(dialog()->getResistance(), 2.0);
    // Twice before the kit destroys it: one answer.
    {
        PegLockGuard lock;
        Calc* d = dialog();
        d->Message(PegMessage::Key(MoxUiKeys::Esc, 0, d));
        d->Message(PegMessage::Key(MoxUiKeys::TestPressed, 0, d));
    }
    ASSERT_TRUE(runUntil([this] { return dialog() == nullptr; }, 1000));
    Sent cancelled;
    cancelled.id = EvMoxUiResistanceCalc::Id;
    cancelled.cancelled = true;
    EXPECT_EQ(owner->events(), std::vector<Sent>{cancelled});
}

// ---- over a test-group run -------------------------------------------------------------

// A bond of 0.6 ohms fails its 0.5 ohm limit; 0.25 ohms of supply cable
// typed in the calculator raise the limit to 0.75, and the bond passes.
TEST_F(CalculatorTest, OverAFailedBondTheTypedLeadResistanceRaisesTheLimit) {
    useAppliance("kettle");
    setAppliance("earth_resistance = 0.6\n");
    const int group = addGroup("LEAD", {grouptest::storedTest(StoredBond, 1, 0.5, 2)});
    startByIndex(group);
    ASSERT_TRUE(runToMeasuring(0));
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::Offer; }, 30000));
    EXPECT_EQ(tgc()->getRowStatus(0), TGC::RowFailed);
    tap("enter");
    ASSERT_TRUE(runUntil([&] { return tgc()->getActiveState() == TGC::Calculator && dialog() != nullptr; }, 5000));
    EXPECT_EQ(dialog()->getController(), static_cast<OMReactive*>(tgc()));
    typeValue("0,25");
    tap("test");
    ASSERT_TRUE(runUntil([this] { return dialog() == nullptr; }, 2000));
    ASSERT_TRUE(runUntil([&] { return tgc()->getRowStatus(0) == TGC::RowPassed; }, 5000));
    ASSERT_TRUE(runToEnd());
    EXPECT_TRUE(tgc()->isPassed());
    expectRunEndedSafely();
}

}  // namespace
}  // namespace setuptest
