// The test-group editor on the simulated instrument: the editing menu and
// the editor's two pages opened by the real main-menu controller, driven by
// keys on the board's keypad, the groups read back from the asset database.
//
// The instrument is an Ambrel with an RCD on a 230 V supply and without a
// 110 V test socket unless a case says otherwise; the logged-in user is a
// supervisor unless a case makes him a user.
#pragma once

#include <string>
#include <vector>

#include "core/MoxIdentification.h"
#include "screens/TestGroupEditBuffer.h"
#include "screens/VelmorUiEditTestGroupManagerWindow.h"
#include "screens/VelmorUiEditTestGroupWindow1.h"
#include "screens/VelmorUiEditTestGroupWindow2.h"
#include "tests/screens/ScreensFixture.h"
#include "ui/widgets/VelmorUiComboBox.h"

namespace tgedit {

using screenstest::utf8;
using MM = VelmorMainMenuController;
using Page1 = VelmorUiEditTestGroupWindow1;
using Page2 = VelmorUiEditTestGroupWindow2;
using EditMenu = VelmorUiEditTestGroupManagerWindow;
namespace Rules = TestGroupRules;

class EditorTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        instrument(/*rcd*/ true, /*socket110V*/ false, /*supply*/ 230, /*multiLeak*/ false);
    }

    static void instrument(bool rcd, bool socket110V, int supply, bool multiLeak) {
        MoxIdentification& id = MoxIdentification::getInstance();
        id.setRcd(rcd ? 1 : 0);
        id.setTestSocket110V(socket110V);
        id.setWorkingSupplyVoltage(supply);
        id.setMultiLeak(multiLeak);
    }

    // ---- getting there ---------------------------------------------------------
    // The home screen, then the editing menu (a supervisor).
    void openMenu() {
        startMenu();
        if (HasFatalFailure()) return;
        toMenu(new EvMoxUiTestGroupMenu());
        ASSERT_TRUE(inMenus(MM::TestGroupEditMenu));
        ASSERT_TRUE(shown<EditMenu>());
    }
    // The editing menu's soft key of `mode` (add f2, edit f3, delete f4): page 1.
    void openEditor(int mode) {
        openMenu();
        if (HasFatalFailure()) return;
        tap(mode == Rules::ModeAdd ? "f2" : mode == Rules::ModeEdit ? "f3" : "f4");
        ASSERT_TRUE(runUntil([&] { return shown<Page1>(); }, 2000));
        ASSERT_EQ(page1()->getMode(), mode);
    }
    // Page 1's soft key 5: page 2.
    void toPage2() {
        tap("f5");
        ASSERT_TRUE(runUntil([&] { return shown<Page2>(); }, 2000)) << "page 2 did not open";
    }
    // Page 2's soft key 5: saved, back on the editing menu.
    void save() {
        tap("f5");
        ASSERT_TRUE(runUntil([&] { return shown<EditMenu>(); }, 2000)) << "not saved: " << popUp();
    }

    Page1* page1() { return page0<Page1>(); }
    Page2* page2() { return page0<Page2>(); }
    EditMenu* editMenu() { return page0<EditMenu>(); }

    // ---- page 1 by keys ----------------------------------------------------------
    int focused() {
        PegLockGuard lock;
        Page1* p = page1();
        return p != nullptr ? p->getFocusedField() : -1;
    }
    bool place(int field, int& column, int& row) {
        PegLockGuard lock;
        Page1* p = page1();
        return p != nullptr && p->fieldPlace(field, column, row);
    }
    // Moves the focus to `field` with the arrow keys.
    void goTo(int field) {
        int tc = 0, tr = 0;
        ASSERT_TRUE(place(field, tc, tr)) << "no field " << field;
        for (int steps = 0; steps < 30; ++steps) {
            const int f = focused();
            ASSERT_GE(f, 0) << "nothing focused";
            if (f == field) return;
            int cc = 0, cr = 0;
            ASSERT_TRUE(place(f, cc, cr));
            if (cc == tc)
                tap(cr < tr ? "down" : "up");
            else if (cc >= 1 && tc >= 1)
                tap(tc > cc ? "right" : "left");
            else
                tap("down");
        }
        FAIL() << "could not reach field " << field;
    }
    bool checked(int field) {
        PegLockGuard lock;
        Page1* p = page1();
        return p != nullptr && p->isChecked(field);
    }
    // Enter toggles the box.
    void toggle(int field) {
        goTo(field);
        tap("enter");
    }
    int item(int field) {
        PegLockGuard lock;
        Page1* p = page1();
        return p != nullptr ? p->getSelectedItem(field) : -1;
    }
    std::string text(int field) {
        PegLockGuard lock;
        Page1* p = page1();
        if (p == nullptr) return "<no page 1>";
        MoxString s = p->getFieldText(field);
        const char* u = s.toUtf8();
        return u != nullptr ? u : "";
    }
    // Opens the box's list, moves to item `index` and confirms it.
    void choose(int field, int index) {
        goTo(field);
        const int from = item(field);
        tap("enter");
        for (int i = from; i < index; ++i) tap("down");
        for (int i = from; i > index; --i) tap("up");
        tap("enter");
        ASSERT_EQ(item(field), index);
    }
    // Types into a text field and commits it with Enter.
    void enterText(int field, const std::string& utf8Text) {
        goTo(field);
        typeText(utf8Text);
        tap("enter");
    }
    int dialog() {
        PegLockGuard lock;
        Page1* p = page1();
        return p != nullptr ? p->getDialogState() : -1;
    }
    uint32_t modified() {
        PegLockGuard lock;
        Page1* p = page1();
        return p != nullptr ? p->getModifiedMask() : 0;
    }
    // The label of soft key 1..5 of the page shown.
    int softKey(int key) {
        PegLockGuard lock;
        MoxUiWindow* w = screen->getWindow(0);
        return w != nullptr ? w->getSoftKey(key - 1)->label : -1;
    }

    // ---- page 2 ---------------------------------------------------------------------
    std::string cell(int test, int column) {
        PegLockGuard lock;
        Page2* p = page2();
        if (p == nullptr) return "<no page 2>";
        return p->cellText(p->rowOf(test), column);
    }
    // Chooses item `index` of a page-2 cell: the focus walked there with the
    // arrows, the list opened, moved and confirmed.
    void chooseCell(int test, int column, int index) {
        int row = -1;
        {
            PegLockGuard lock;
            ASSERT_NE(page2(), nullptr);
            row = page2()->rowOf(test);
            ASSERT_NE(page2()->getComboBox(row, column), nullptr) << "no list in that cell";
        }
        for (int steps = 0; steps < 60; ++steps) {
            int r = -1, c = -1;
            {
                PegLockGuard lock;
                page2()->getCurrentCell(r, c);
            }
            if (r == row && c == column) break;
            tap(r != row ? "down" : c < column ? "right" : "left");
        }
        int from = 0;
        {
            PegLockGuard lock;
            int r = -1, c = -1;
            ASSERT_TRUE(page2()->getCurrentCell(r, c));
            ASSERT_EQ(r, row);
            ASSERT_EQ(c, column);
            from = page2()->getComboBox(row, column)->GetSelectedIndex();
        }
        tap("enter");
        for (int i = from; i < index; ++i) tap("down");
        for (int i = from; i > index; --i) tap("up");
        tap("enter");
    }

    // ---- the database ---------------------------------------------------------------
    // "Class|Description|TestGroupId|VoltageOutput" of the group with that name.
    std::string groupRow(const std::string& id) {
        return db("SELECT Class, Description, TestGroupId, VoltageOutput FROM TestGroup WHERE TestGroupId = '" +
                  quoted(id) + "';");
    }
    std::string groupKey(const std::string& id) {
        return db("SELECT TestGroupIndex FROM TestGroup WHERE TestGroupId = '" + quoted(id) + "';");
    }
    // "test|subtype|limit|duration|repetition" lines of a group, by test.
    std::string specRows(const std::string& key) {
        return db(
            "SELECT IndividualTestIndex, Subtype, TestLimit, Duration, Repetition FROM "
            "IndividualTestSpecification WHERE TestGroupIndex = " +
            key + " ORDER BY IndividualTestIndex;");
    }
    static std::string quoted(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    }
};

}  // namespace tgedit
