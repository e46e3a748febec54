// The larger family's test-group run on the simulated instrument: an Ambrel
// with its test groups and assets written into the asset database, the run
// started as the main menu starts it, keys tapped on the board's keypad, the
// results window, the pop-ups, the saved rows and the log read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "flows/velmor/MoxTestResultRecord.h"
#include "flows/velmor/TestGroupSequence.h"
#include "flows/velmor/VelmorTestGroupController.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegSpreadSheet.h"
#include "screens/VelmorTestGroupResultsWindow.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxTestGroupTable.h"
#include "tests/control/ControllerRunChecks.h"
#include "tests/support/CaseName.h"
#include "tests/support/Command.h"
#include "ui/screen/MoxUiDialogBox.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"

namespace grouptest {

using controltest::utf8;
using TGC = VelmorTestGroupController;

constexpr const char* kAssetDb = "/data0/mox_asset.db";

inline TestSpecificationRecord storedTest(int kind, int subtype, double limit, int duration, int repetition = 1) {
    TestSpecificationRecord s;
    s.IndividualTestIndex = kind;
    s.Subtype = subtype;
    s.TestLimit = limit;
    s.Duration = duration;
    s.Repetition = repetition;
    return s;
}

inline MoxString text(const char* s) {
    MoxString m;
    m.fromUtf8(reinterpret_cast<const unsigned char*>(s));
    return m;
}

// The bond (25 A, 0.5 Ω), insulation (500 V, 2 MΩ), differential leakage
// (0.75 mA) and IEC polarity tests, each 2 s; they run in the fixed order
// polarity, bond, insulation, leakage.
inline std::vector<TestSpecificationRecord> fourTests() {
    return {storedTest(StoredBond, 2, 0.5, 2), storedTest(StoredInsulation, 2, 2.0, 2),
            storedTest(StoredLeakage, 1, 0.75, 2), storedTest(StoredIecPolarity, 0, 0.0, 0)};
}

// A kettle whose IEC lead is wired correctly.
constexpr const char* kGoodKettle = "polarity = normal\n";

class GroupTest : public controltest::ControllerRunTest {
protected:
    void SetUp() override {
        ControllerRunTest::SetUp();
        if (HasFatalFailure()) return;
        useModel("Ambrel");
        velmorMenu = std::make_unique<uitest::Recorder>();
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, velmorMenu.get());
        MoxControllerRegistry::set(MoxControllerId::VelmorTestGroup, tgc());
        // The larger family's main menu receives the global keys.
        screen->setController(velmorMenu.get());
        tgc()->setItsMoxUiScreen(screen);
    }
    void TearDown() override {
        ControllerRunTest::TearDown();
        velmorMenu.reset();
    }

    static TGC* tgc() { return TGC::getInstance(); }

    // ---- the asset database -------------------------------------------------
    int addGroup(const char* id, const std::vector<TestSpecificationRecord>& specs, int applianceClass = 1,
                 int volts = 230) {
        TestGroupRecord g;
        g.TestGroupId = text(id);
        g.Description = text(id);
        g.Class = applianceClass;
        g.VoltageOutput = volts;
        std::vector<TestSpecificationRecord> s = specs;
        EXPECT_EQ(MoxTestGroupTable::writeTestGroup(g, s.data(), static_cast<int32_t>(s.size()), 0), 0);
        return dbInt("SELECT MAX(TestGroupIndex) FROM TestGroup;");
    }
    int addAsset(const char* id, int group) {
        AssetRecord a;
        a.AssetId = text(id);
        a.Description = text(id);
        a.LocationIndex = 1;
        a.TestGroupIndex = group;
        void* c[11];
        MoxAssetReader::bind(a, c);
        DatabaseQuery q;
        q.kind = 7;
        EXPECT_EQ(MoxDatabaseManager::getInstance().writeRows(DatabaseAsset, MoxAssetDatabase::TableAsset, &q, c), 0);
        return dbInt("SELECT MAX(AssetIndex) FROM Asset;");
    }
    std::string db(const std::string& sql) { return sqlite(kAssetDb, sql); }
    // A number from the asset database (an index, a count), read in this process.
    int dbInt(const std::string& sql) {
        return static_cast<int>(testsupport::sqliteInteger(target->root() + kAssetDb, sql));
    }

    // ---- the run --------------------------------------------------------------
    void startByIndex(int group) {
        tgc()->gen(new EvTGStartByTGIdx(group));
        started();
    }
    void startByAsset(int asset) {
        tgc()->gen(new EvTGStartByAssetIdx(asset));
        started();
    }
    void startById(const char* id) {
        MoxString m = text(id);
        tgc()->gen(new EvTGStartByTG(m.getBuffer()));
        started();
    }
    // The start taken: the run has its results window filled (it locks the
    // system only after that) or shows its load error. Leaving Idle alone is
    // not enough: the controller's thread may still be filling the window.
    // Nor is ShowLoadError: the controller enters it before it shows the
    // pop-up, so a test that looked then (the thread held off by a loaded
    // machine) found no pop-up; the error is up once it waits after it.
    void started() {
        EXPECT_TRUE(runUntil(
            [&] {
                const int s = runState();
                return tgc()->getCurrentState() != TGC::Active || s >= TGC::LockSystem || s == TGC::WaitAfterError ||
                       s == TGC::Quitting;
            },
            5000));
    }
    // Sent as a window or the composition would send it.
    void send(OMEvent* event) {
        tgc()->gen(event);
        runFor(20);
    }

    int runState() { return tgc()->getRunState(); }
    bool inState(int s) { return tgc()->getCurrentState() == TGC::Active && runState() == s; }
    bool atPrompt() { return inState(TGC::AwaitConfirm); }
    bool ended() { return tgc()->getCurrentState() == TGC::Active && runState() == TGC::Idle && tgc()->isRunEnded(); }
    bool waitFor(int s, int ms = 60000) {
        return runUntil([&] { return inState(s); }, ms);
    }
    bool waitEnded(int ms = 120000) {
        return runUntil([&] { return ended(); }, ms);
    }
    // Answers every test's prompt with TEST until the run ends (or `ms` passed).
    bool runToEnd(int ms = 120000) {
        for (int waited = 0; waited < ms; waited += 50) {
            if (ended()) return true;
            if (atPrompt()) {
                tap("test");
                continue;
            }
            runFor(50);
        }
        return ended();
    }
    // Runs until the run waits at a prompt for entry `test`, answering the
    // prompts before it.
    bool runToPromptOf(int test, int ms = 120000) {
        for (int waited = 0; waited < ms; waited += 50) {
            if (atPrompt() && tgc()->getCurrentTest() == test) return true;
            if (ended()) return false;
            if (atPrompt()) {
                tap("test");
                continue;
            }
            runFor(50);
        }
        return false;
    }
    // The test of entry `test` measuring (its prompt answered).
    bool runToMeasuring(int test, int ms = 120000) {
        if (!runToPromptOf(test, ms)) return false;
        tap("test");
        return runUntil([&] { return inState(TGC::MeasureRunning) && MoxTestBase::running() != nullptr; }, 20000);
    }

    // ---- what the user sees -------------------------------------------------
    VelmorTestGroupResultsWindow* window() { return dynamic_cast<VelmorTestGroupResultsWindow*>(screen->getWindow(0)); }
    std::string cell(int row, int column) {
        PegLockGuard lock;
        VelmorTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no window>";
        return utf8(w->getResultsTable()->GetCellText(row, column));
    }
    std::string rowHeading(int row) {
        PegLockGuard lock;
        VelmorTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getResultsTable() == nullptr) return "<no window>";
        // Column 0 holds the row headings.
        std::string h = utf8(w->getResultsTable()->GetCellText(row, 0));
        return h.empty() ? utf8(w->getResultsTable()->GetRowHeading(row)) : h;
    }
    std::string line(int n) {
        PegLockGuard lock;
        VelmorTestGroupResultsWindow* w = window();
        if (w == nullptr || w->getMessageLine(n) == nullptr) return "<no window>";
        return utf8(w->getMessageLine(n)->GetText());
    }
    // The open pop-up's message ("" when none).
    std::string popUp() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr ? utf8(p->GetMessage()) : std::string();
    }
    bool popUpStarts(const std::string& start) { return popUp().rfind(start, 0) == 0; }
    // The open pop-up's title ("" when none).
    std::string popUpTitle() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr && p->GetTitle() != nullptr ? utf8(p->GetTitle()) : std::string();
    }
    // The UI text of an error number, as a pop-up or a message line shows it.
    static std::string errorText(int error) { return utf8(lookupUiText(getErrorTextId(error))); }
    std::string tab() {
        PegLockGuard lock;
        return screen->getNotebook() != nullptr ? utf8(screen->getNotebook()->GetTabText(0)) : std::string();
    }
    // The dialog's least form does not end itself yet: ended as it will end.
    void closeDialog(MoxUiScreen::Dialog which) {
        {
            PegLockGuard lock;
            if (MoxUiDialogBox* d = screen->getDialog(which)) d->EndDialog(IDB_CLOSE);
        }
        runFor(20);
    }
    std::vector<int> rowStatuses() {
        std::vector<int> out;
        for (int r = 0; r < tgc()->getRowCount(); ++r) out.push_back(tgc()->getRowStatus(r));
        return out;
    }

    // Nothing runs, the board is safe, keys and fuse monitoring are back on.
    void expectRunEndedSafely() {
        SCOPED_TRACE("after the run ended");
        EXPECT_EQ(MoxTestBase::running(), nullptr);
        EXPECT_EQ(tgc()->getItsTest(), nullptr);
        expectBoardSafe();
        expectSystemFunctionsOn();
        EXPECT_TRUE(MoxUiTestResultsWindow::getKeysEnabled()) << "results windows left without keys";
    }

    std::unique_ptr<uitest::Recorder> velmorMenu;
};

}  // namespace grouptest
