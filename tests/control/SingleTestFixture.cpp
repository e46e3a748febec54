/*
 * Builds the world a controller test runs in, drives it and reads it back. Start-up links the
 * controllers to the screen, turns the keypad on, and marks the last row of each log table. After
 * that the test's own loop alternates short sleeps with GUI dispatch, and that loop is what lets a
 * pressed key reach a window. Checks read either the widget tree under its lock or the event log
 * database, which is current only after a flush.
 */
#include "tests/control/SingleTestFixture.h"

#include <sstream>

#include "control/MoxFlashController.h"
#include "control/MoxIpeController.h"
#include "control/MoxRcdController.h"
#include "control/MoxRisoController.h"
#include "control/MoxRpeController.h"
#include "control/MoxVAController.h"
#include "core/KeypadAccess.h"
#include "drivers/Buzzer.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegSpreadSheet.h"
#include "storage/MoxAssetCache.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxUserManager.h"
#include "tests/support/Command.h"
#include "ui/screen/MoxUiWindow.h"

namespace controltest {

namespace {

constexpr const char* kEventLog = "/data0/configuration/eventlog.db";

// Walks depth first, each widget's own text before its children's. A table's column headings come
// first, then each row's heading followed by its cells. The text of the starting widget itself is
// not collected. The caller holds the GUI lock.
void collect(PegThing* thing, std::vector<std::string>& out) {
    for (PegThing* child = thing->First(); child != nullptr; child = child->Next()) {
        if (const PEGCHAR* text = child->GetText(); text != nullptr && text[0] != 0) out.push_back(utf8(text));
        if (auto* sheet = dynamic_cast<PegSpreadSheet*>(child)) {
            for (int c = 0; c < sheet->Columns(); ++c)
                if (const PEGCHAR* h = sheet->GetColumnHeading(c); h != nullptr && h[0] != 0) out.push_back(utf8(h));
            for (int r = 0; r < sheet->Rows(); ++r) {
                if (const PEGCHAR* h = sheet->GetRowHeading(r); h != nullptr && h[0] != 0) out.push_back(utf8(h));
                for (int c = 0; c < sheet->Columns(); ++c)
                    if (const PEGCHAR* t = sheet->GetCellText(r, c); t != nullptr && t[0] != 0) out.push_back(utf8(t));
            }
        }
        collect(child, out);
    }
}

// A final newline adds no empty last line, and empty text gives an empty vector, so callers can
// test for "no rows" with empty().
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// Null gives an empty string. Each 16-bit unit is encoded alone into one to three bytes: U+03A9
// takes the two-byte branch and becomes CE A9.
std::string utf8(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        unsigned c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

void SingleTestTest::SetUp() {
    UiTest::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so without this check
    // the steps below would run on a half-built target.
    if (HasFatalFailure()) return;
    useModel("Dorvan");
    initHardware();
    // The smaller family logs its one user in at start-up.
    bool required = false;
    ASSERT_EQ(MoxUserManager::getInstance().isLoginRequired(required), 0);
    // The family's main menu receives the global keys, as after start-up.
    screen->setController(tesskaMainMenu);
    MoxFlashController::getInstance()->setItsMoxUiScreen(screen);
    MoxIpeController::getInstance()->setItsMoxUiScreen(screen);
    MoxRcdController::getInstance()->setItsMoxUiScreen(screen);
    MoxRisoController::getInstance()->setItsMoxUiScreen(screen);
    MoxRpeController::getInstance()->setItsMoxUiScreen(screen);
    MoxVAController::getInstance()->setItsMoxUiScreen(screen);
    ASSERT_EQ(Buzzer_Init(), 0);
    KeypadAccess::instance();
    KeypadAccess::enableKeys(true);
    KeypadAccess::enableKeypadInterrupt(true);
    KeypadAccess::enableTestKeyInterrupt(true);
    runFor(20);
    // Start-up entries must be in the database before the marks below are read; one written later
    // would get a higher LogIdx and pass for the test's own row.
    flushLog();
    const std::string eventLog = target->root() + kEventLog;
    firstGeneralRow_ = static_cast<int>(testsupport::sqliteInteger(eventLog, "SELECT MAX(LogIdx) FROM GeneralLog;"));
    firstSystemRow_ = static_cast<int>(testsupport::sqliteInteger(eventLog, "SELECT MAX(LogIdx) FROM SystemLog;"));
}

// The key interrupts go off first, and the singletons are dropped while the target still exists,
// before the base class tears down.
void SingleTestTest::TearDown() {
    KeypadAccess::enableKeypadInterrupt(false);
    KeypadAccess::enableTestKeyInterrupt(false);
    MoxUserManager::resetInstance();
    // Their locks are kernel objects of this case's target: the next case builds its own.
    MoxLocationTable::resetInstance();
    MoxAssetCache::resetInstance();
    UiTest::TearDown();
}

void SingleTestTest::useModel(const std::string& model, int keypadType) {
    MoxIdentification& id = MoxIdentification::getInstance();
    ASSERT_EQ(id.setModelVariant(model.c_str()), 0);
    ASSERT_EQ(id.createModelCapabilities(), 0);
    // keypadType indexes this array directly, so it must be 0 to 2; the default of 1 selects "UK".
    const char* const layouts[] = {"INT", "UK", "AZERTY"};
    id.setKeypadType(layouts[keypadType]);
}

void SingleTestTest::useAppliance(const std::string& preset) {
    ASSERT_EQ(board->loadPreset(preset), 0) << preset;
}

void SingleTestTest::setAppliance(const std::string& scenarioText) {
    std::string error;
    ASSERT_EQ(board->applyScenarioText(scenarioText, &error), 0) << error;
}

void SingleTestTest::setMains(bool present) {
    ASSERT_EQ(board->setMains(present), 0);
}

// Sleeps in slices of at most 5 ms and dispatches after each: 12 ms runs as 5, 5 and 2. The last
// dispatch also serves runFor(0), which handles waiting messages without passing time.
void SingleTestTest::runFor(int ms) {
    for (int left = ms; left > 0; left -= 5) {
        SleepMilliseconds(left < 5 ? left : 5);
        dispatch();
    }
    dispatch();
}

// Dispatches before each check, so the condition sees handled messages, and one that already holds
// costs no time. The limit rounds up to the 5 ms step: with maxMs 12 the last check comes at 15.
bool SingleTestTest::runUntil(const std::function<bool()>& done, int maxMs) {
    for (int waited = 0;; waited += 5) {
        dispatch();
        if (done()) return true;
        if (waited >= maxMs) return false;
        SleepMilliseconds(5);
    }
}

// With the default hold the key is down for about 90 ms (30 in press, 60 here), and the whole tap
// takes about 180 ms of target time.
void SingleTestTest::tap(const std::string& key, int holdMs) {
    press(key);
    runFor(holdMs);
    release(key);
    runFor(60);
}

void SingleTestTest::press(const std::string& key) {
    ASSERT_EQ(board->pressKey(key), 0) << key;
    runFor(30);
}

void SingleTestTest::release(const std::string& key) {
    ASSERT_EQ(board->releaseKey(key), 0) << key;
    runFor(30);
}

std::vector<std::string> SingleTestTest::screenTexts() {
    std::vector<std::string> out;
    // Held for the whole walk, because collect follows the tree's raw child and sibling pointers.
    PegLockGuard lock;
    collect(pm, out);
    return out;
}

// Matches a part of a single widget's or cell's text; a phrase split over two widgets is not
// found.
bool SingleTestTest::onScreen(const std::string& text) {
    for (const std::string& t : screenTexts())
        if (t.find(text) != std::string::npos) return true;
    return false;
}

MoxUiWindow* SingleTestTest::currentWindow() {
    return screen->getCurrentWindow();
}

void SingleTestTest::flushLog() {
    MoxEventLog::getInstance().wakeLoggingThread();
    // Waking the thread writes nothing by itself; it needs target time to run before the database
    // is read.
    runFor(200);
}

std::vector<std::string> SingleTestTest::logRows(const char* table) {
    // Any name but "GeneralLog" gets the system log's mark. The name also goes into the SQL
    // unquoted, so it must be a real table name.
    int after = std::string(table) == "GeneralLog" ? firstGeneralRow_ : firstSystemRow_;
    return lines(sqlite(kEventLog, std::string("SELECT ErrorID, Message, Parameters FROM ") + table +
                                       " WHERE LogIdx > " + std::to_string(after) + " ORDER BY LogIdx;"));
}

std::vector<std::string> SingleTestTest::generalLog() {
    return logRows("GeneralLog");
}

std::vector<std::string> SingleTestTest::systemLog() {
    return logRows("SystemLog");
}

int SingleTestTest::counter(const std::string& name) {
    std::string quoted;
    // Doubles single quotes so that a name containing one stays inside the SQL literal.
    for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return static_cast<int>(testsupport::sqliteInteger(
        target->root() + kEventLog, "SELECT MAX(Value) FROM Counter WHERE Name = '" + quoted + "';"));
}

std::string SingleTestTest::sqlite(const std::string& targetPath, const std::string& sql) {
    // The path is appended as it stands, so it must start with a slash.
    std::string host = target->root() + targetPath;
    return testsupport::sqliteQuery(host, sql);
}

void SingleTestTest::setUserSettings(int settings) {
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord user;
    ASSERT_EQ(users.getCurrentUser(user), 0);
    // Replaces the whole settings word, so bits not passed are cleared; 3 turns on both options.
    // The record is read first so that its other fields go back unchanged.
    user.Settings = settings;
    ASSERT_EQ(users.updateUserSettings(user), 0);
}

std::vector<std::string> SingleTestTest::energisedNow() {
    return board->energisedNow();
}

}  // namespace controltest
