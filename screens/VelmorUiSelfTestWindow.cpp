#include "screens/VelmorUiSelfTestWindow.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "clock/MoxRtc.h"
#include "clock/SystemClock.h"
#include "core/DateTimeRecord.h"
#include "core/ErrorNumbers.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxSystemFunctions.h"
#include "measurement/Mains.h"
#include "measurement/MoxTestBase.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextTable.h"
#include "platform/kernel/Kernel.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxAssetReader.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxFileSystemMounter.h"
#include "storage/MoxLocationTable.h"
#include "storage/MoxTestResultTable.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiPrompt.h"

namespace {

using Self = VelmorUiSelfTestWindow;

// ---- the page ------------------------------------------------------------------

constexpr int16_t kTabText = txt::SelfTests284;  // the window manager puts "Home" over it
constexpr int16_t kLabelTexts[Self::kRows] = {
    txt::Supply918,   txt::SupplyPolarity, txt::Username919,       txt::UserStatus, txt::Client, txt::Location,
    txt::DateTime920, txt::MemoryUsed,     txt::ClientTestResults, txt::RtcBattery, txt::Space};
constexpr int16_t kBlank = txt::Space;
constexpr int16_t kRtcBatteryLabel = txt::RtcBattery;
constexpr int16_t kLow = txt::Low;
constexpr int16_t kNormal = txt::Normal;
constexpr int16_t kReversed = txt::Reversed;
constexpr int16_t kUnknown = txt::Unknown;
constexpr int16_t kSupervisor = txt::Supervisor;
constexpr int16_t kUser = txt::User;

constexpr uint16_t kPromptStyle = TT_COPY | TJ_LEFT | FF_NONE;
constexpr int kPromptFont = 35;
constexpr int kLabelLeft = 4;
constexpr int kValueLeft = 150;
constexpr int kFrequencyLeft = 225;
constexpr int kValueRight = 277;
constexpr int kFirstRowTop = 4;
constexpr int kRowPitch = 18;
constexpr int kRowHeight = 16;

// The database clean.
constexpr int kMountAttempts = 50;
constexpr int kMountRetryMs = 100;
constexpr long kOneMiB = 1048576;
constexpr long kTwoMiB = 2097152;
constexpr long kBytesPerLocation = 240;
constexpr int16_t kCleaningText = txt::CleaningDatabasePleaseWait;  // "Cleaning database, please wait . . ."
constexpr int16_t kMessageTitle = txt::Message;
constexpr uint16_t kPopUpStyle = 4;

// The result memory: 10000 TestResult rows are 100 %.
constexpr int kResultRows = 10000;

void stylePrompt(MoxUiPrompt* p, PegColorValue text) {
    p->SetColor(PCI_NORMAL, WHITE);
    p->SetColor(PCI_SELECTED, BLUE);
    p->SetColor(PCI_NTEXT, text);
    p->SetColor(PCI_STEXT, WHITE);
    p->RemoveStatus(PSF_SHOW_FOCUS | PSF_ACCEPTS_FOCUS);
}

// ---- what the whole program shares -------------------------------------------------

// The statistics record: written by the task, read by the pages.
std::mutex g_statsLock;  // no kernel call under it
Self::Statistics g_stats;

std::atomic<bool> g_cleanDone{false};
std::atomic<bool> g_refreshTimerStarted{false};
std::atomic<void (*)()> g_passObserver{nullptr};

// ---- the statistics task -----------------------------------------------------------

constexpr const char* kDbThreadName = "homeScreenDbThread";
constexpr Value kDbThreadPriority = 1;
constexpr Value kDbThreadStack = 8192;

// The task and the semaphore that wakes it, made together (0 until then).
std::mutex g_taskLock;  // no kernel call under it
Task g_task = 0;
Semaphore g_wake = 0;

// One pass per wake. Wakes that come together make one pass, and a wake that
// comes while a pass runs makes the next one, so none is lost. A wait that
// fails (the target going away) ends the task.
void dbThreadLoop() {
    Semaphore wake = 0;
    {
        std::lock_guard<std::mutex> g(g_taskLock);
        wake = g_wake;
    }
    if (wake == 0) return;
    for (;;) {
        if (WaitForSemaphore(wake) != Success) return;
        TryToClearSemaphore(wake);
        bool windowZero = false;
        {
            PegLockGuard lock;
            MoxUiScreen* screen = MoxUiScreen::getInstance();
            windowZero = screen != nullptr && screen->getWindow(0) != nullptr;
        }
        if (windowZero) Self::updateDbStatistics();
        if (void (*observer)() = g_passObserver.load()) observer();
    }
}

// The task and its semaphore, or zeros when they are none of ours on this
// target (a handle of a target the program no longer talks to names
// something else, or nothing).
bool ownDbThread(Task& task, Semaphore& wake) {
    {
        std::lock_guard<std::mutex> g(g_taskLock);
        task = g_task;
        wake = g_wake;
    }
    if (task == 0) return false;
    char name[32] = {};
    if (GetTaskName(task, name, sizeof name) == Success && std::strcmp(name, kDbThreadName) == 0) return true;
    std::lock_guard<std::mutex> g(g_taskLock);
    if (g_task == task) g_task = g_wake = 0;
    task = wake = 0;
    return false;
}

// ---- the statistics ------------------------------------------------------------------

// Reads column `column` (a text) of row `rowId` of `table`; false when the read failed.
bool readText(int table, int32_t rowId, int column, int columns, MoxString& out) {
    void* c[12] = {};
    if (columns > 12 || column >= columns) return false;
    c[column] = &out;
    DatabaseQuery q;
    q.kind = 1;
    q.index = rowId;
    return MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, table, &q, c, true, nullptr, nullptr) == 0;
}

int decimal(MoxString text) {
    const char* a = text.toAscii();
    return a != nullptr ? std::atoi(a) : 0;
}

}  // namespace

// ---- construction ------------------------------------------------------------------

VelmorUiSelfTestWindow::VelmorUiSelfTestWindow(const PegRect& rect, uint16_t style, int, int, bool fillNow,
                                               bool cleanPending, bool wakeTask)
    : MoxUiWindow(rect, style), cleanPending_(cleanPending) {
    setTabTextId(kTabText);
    const int left = rect.wLeft;
    const int top = rect.wTop;
    for (int row = 0; row < kRows; ++row) {
        const int y = top + kFirstRowTop + kRowPitch * row;
        const PegColorValue colour = row == RtcBatteryRow ? LIGHTRED : BLACK;
        labels_[row] = new MoxUiPrompt(left + kLabelLeft, y, row == RtcBatteryRow ? kBlank : kLabelTexts[row], 0,
                                       kPromptStyle, kPromptFont);
        stylePrompt(labels_[row], colour);
        Add(labels_[row], false);
        if (row == BlankRow) continue;
        const int right = row == SupplyRow ? kFrequencyLeft - 3 : kValueRight;
        values_[row] =
            new MoxUiPrompt(PegRect(left + kValueLeft, y, left + right, y + kRowHeight - 1), -1, 0, kPromptStyle);
        values_[row]->setAutoSize(false);
        values_[row]->SetFont(kPromptFont);
        stylePrompt(values_[row], colour);
        Add(values_[row], false);
    }
    const int y = top + kFirstRowTop;
    values_[kFrequencyValue] =
        new MoxUiPrompt(PegRect(left + kFrequencyLeft, y, left + kValueRight, y + kRowHeight - 1), -1, 0, kPromptStyle);
    values_[kFrequencyValue]->setAutoSize(false);
    values_[kFrequencyValue]->SetFont(kPromptFont);
    stylePrompt(values_[kFrequencyValue], BLACK);
    Add(values_[kFrequencyValue], false);

    setSoftKeyLabels(txt::A, txt::B, txt::C, txt::D, txt::E);
    if (fillNow) {
        refreshAll();
        startRefreshTimer();
    }
    startDbThread();
    if (!cleanPending_ && wakeTask) wakeDbThread();
}

VelmorUiSelfTestWindow::~VelmorUiSelfTestWindow() {
    stopRefreshTimer();
    // The prompts go with the children.
    for (int i = 0; i < kRows; ++i) labels_[i] = values_[i] = nullptr;
}

MoxUiPrompt* VelmorUiSelfTestWindow::getLabel(int row) const {
    return row >= 0 && row < kRows ? labels_[row] : nullptr;
}

MoxUiPrompt* VelmorUiSelfTestWindow::getValue(int index) const {
    return index >= 0 && index < kRows ? values_[index] : nullptr;
}

bool VelmorUiSelfTestWindow::isHomePage(const MoxUiWindow* window) {
    const MoxUiSoftKey* first = window != nullptr ? window->getSoftKey(0) : nullptr;
    return first != nullptr && first->label == kHomeSoftKeyLabel;
}

// ---- the rows ------------------------------------------------------------------------

void VelmorUiSelfTestWindow::setValue(int index, const MoxString& text, PegColorValue colour) {
    MoxUiPrompt* p = getValue(index);
    if (p == nullptr) return;
    PegLockGuard g;
    p->SetColor(PCI_NTEXT, colour);
    p->SetText(reinterpret_cast<const PEGCHAR*>(text.getBuffer()));  // redrawn
}

bool VelmorUiSelfTestWindow::mayMeasure() const {
    // A test moves the front end between its readings: never under it.
    return !MoxSystemFunctions::get().heldOff() && MoxTestBase::running() == nullptr;
}

void VelmorUiSelfTestWindow::refreshMains() {
    Mains* mains = Mains::getInstance();
    double volts = 0.0;
    int error = mains->getInputRMSVoltage(&volts);
    setValue(SupplyRow, MoxString(volts, "%#.1f VAC"), error != 0 ? LIGHTRED : BLACK);
    double hertz = 0.0;
    error = mains->getMainsFrequency(&hertz);
    setValue(kFrequencyValue, MoxString(hertz, "%#.1f Hz"), error != 0 ? LIGHTRED : BLACK);
    int polarity = 0;
    if (mains->getMainsPolarity(&polarity) != 0) polarity = 0;
    if (MoxUiPrompt* p = getValue(PolarityRow))
        p->SetTextId(polarity == Mains::PolarityNormal     ? kNormal
                     : polarity == Mains::PolarityReversed ? kReversed
                                                           : kUnknown);
}

void VelmorUiSelfTestWindow::showUser() {
    UserRecord user;
    if (MoxUserManager::getInstance().getCurrentUser(user) != 0) return;
    setValue(UsernameRow, user.Name, BLACK);
    if (MoxUiPrompt* p = getValue(UserStatusRow))
        p->SetTextId(user.Type == MoxUserManager::TypeSupervisor ? kSupervisor : kUser);
}

void VelmorUiSelfTestWindow::showDateTime() {
    DateTimeRecord now;
    SystemClock& clock = SystemClock::getInstance();
    if (clock.getDateTime(now) != 0) return;
    // A clock that stands at the last second it can hold shows that second
    // for ever: the date is shown red, and the row below it says that the
    // date needs setting (the first line of "Date and time not set !").
    const bool stopped = clock.standsAtItsEnd();
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d, %02d:%02d", now.getDay(), now.getMonth() + 1, now.getYear(),
                  now.getHour(), now.getMinute());
    setValue(DateTimeRow, MoxString(text), stopped ? LIGHTRED : BLACK);
    MoxUiPrompt* note = getLabel(BlankRow);
    if (note == nullptr || stopped == dateNoteShown_) return;
    dateNoteShown_ = stopped;
    PegLockGuard g;
    if (!stopped) {
        note->SetTextId(kBlank);
        return;
    }
    std::u16string line = lookupUiText(txt::DateAndTimeNotSet);
    line = line.substr(0, line.find(u'\n'));
    note->SetColor(PCI_NTEXT, LIGHTRED);
    note->SetText(line.c_str());
}

void VelmorUiSelfTestWindow::showStatistics() {
    const Statistics s = statistics();
    setValue(ClientRow, s.clientId, BLACK);
    setValue(LocationRow, s.locationId, BLACK);
    setValue(MemoryRow, MoxString(s.usedPercentage < 100 ? s.usedPercentage : 100, "%d%%"),
             s.usedPercentage >= 100 ? LIGHTRED : BLACK);
    setValue(ClientResultsRow, MoxString(s.clientResults, "%d"), BLACK);
}

void VelmorUiSelfTestWindow::checkRtcBattery() {
    // Asked once per page: the battery does not run down within a visit,
    // and each page built asks again. A clock that cannot be read counts as
    // low, so the row warns rather than stays blank.
    if (rtcChecked_) return;
    rtcChecked_ = true;
    bool low = true;
    MoxRtc::getInstance().isBatteryLow(low);
    if (!low) return;
    if (MoxUiPrompt* label = getLabel(RtcBatteryRow)) label->SetTextId(kRtcBatteryLabel);
    if (MoxUiPrompt* value = getValue(RtcBatteryRow)) value->SetTextId(kLow);
}

void VelmorUiSelfTestWindow::refreshRows() {
    showUser();
    showDateTime();
    showStatistics();
    checkRtcBattery();
}

void VelmorUiSelfTestWindow::refreshAll() {
    if (mayMeasure()) refreshMains();
    refreshRows();
}

// ---- the timer -----------------------------------------------------------------------

void VelmorUiSelfTestWindow::startRefreshTimer() {
    SetTimer(MoxUiScreen::kWindowTimerId, kRefreshTicks, kRefreshTicks);
    g_refreshTimerStarted = true;
}

void VelmorUiSelfTestWindow::stopRefreshTimer() {
    KillTimer(MoxUiScreen::kWindowTimerId);
}

bool VelmorUiSelfTestWindow::refreshTimerEverStarted() {
    return g_refreshTimerStarted;
}

// ---- messages and keys -----------------------------------------------------------------

int VelmorUiSelfTestWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_TIMER:
            if (msg.iData != static_cast<int16_t>(MoxUiScreen::kWindowTimerId)) break;
            if (cleanPending_) {
                dbClean();
                cleanPending_ = false;
            }
            if (getController() != nullptr && !MoxSystemFunctions::get().heldOff()) refreshAll();
            return 0;
        case PM_HIDE:
        case PM_NONCURRENT:
            if (g_refreshTimerStarted) {
                stopRefreshTimer();
                hiddenOnce_ = true;
            }
            break;
        case PM_CURRENT:
            // The page that takes the focus is the one shown (the notebook
            // gives it the focus before the screen hears which page it chose).
            if (g_refreshTimerStarted && hiddenOnce_ && IsVisible()) startRefreshTimer();
            break;
        case PM_KEY:
            // Until the clean has run on the first tick, keys are dropped:
            // none may leave the page before it.
            if (!cleanPending_) keyHandler(msg);
            return 0;
        case kScanMessage:
            if (cleanPending_) {
                dbClean();
                cleanPending_ = false;
            }
            scanned(msg);
            return 0;
        default:
            break;
    }
    return MoxUiWindow::Message(msg);
}

void VelmorUiSelfTestWindow::keyHandler(const PegMessage& msg) {
    const int key = msg.iData;
    // The power key works whatever the page has sent.
    if (key == MoxUiKeys::Power) {
        MoxUiWindow::keyHandler(msg);
        return;
    }
    if (!keysEnabled_) return;
    if (int soft = MoxUiKeys::softKeyIndex(key); soft >= 0) {
        disableKeys();
        if (soft < 4)
            sendToController(new EvTestGroupTest(soft + 1));
        else
            MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiAddAsset(nullptr));
        return;
    }
    switch (key) {
        case MoxUiKeys::TestPressed:
            if (getController() == nullptr) return;
            disableKeys();
            sendToController(new EvMoxUiStartTestImmediate());
            return;
        case MoxUiKeys::Enter:
            if (getController() != nullptr) sendToController(new EvMoxUiOkKey());
            return;
        case MoxUiKeys::Esc:
        case MoxUiKeys::Down: {
            MoxUiScreen* screen = getScreen();
            if (screen != nullptr && isHomePage(screen->getCurrentWindow())) MoxUiWindow::keyHandler(msg);
            return;
        }
        case MoxUiKeys::Up:
        case MoxUiKeys::Tab:
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

void VelmorUiSelfTestWindow::scanned(const PegMessage& msg) {
    // The reader's buffer is one of a ring that it fills again: the text is
    // copied now (the event keeps a copy of its own).
    if (!keysEnabled_ || msg.pData == nullptr) return;
    MoxString code;
    if (code.fromUtf8(static_cast<const unsigned char*>(msg.pData)) == 0 || code.length() == 0) return;
    disableKeys();
    MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUsbBarcodeScanDataAvail(code.getBuffer()));
}

// ---- the database clean ------------------------------------------------------------------

void VelmorUiSelfTestWindow::dbClean() {
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    const DatabaseFileInfo* info = manager.getDatabaseInfo(DatabaseAsset);
    if (info == nullptr) return;
    int mounted = 2;
    struct stat st {};
    int statResult = -1;
    {
        // No database request runs while the partition is mounted and the
        // file looked at.
        OMProtected::Guard guard(manager);
        for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
            mounted = MoxFileSystemMounter::getInstance().MountReadOnlyFileSystem(
                info->device, info->mountPoint, info->fileSystemType, info->options, false);
            if (mounted == 0) break;
            SleepMilliseconds(kMountRetryMs);
        }
        if (mounted == 0) statResult = vfs::stat(info->fileName, &st);
    }
    if (mounted != 0) {
        std::printf("%s%s%s\n", "VelmorUiSelfTestWindow::dbClean", " ERROR ", getErrorText(mounted));
        std::fflush(stdout);
        return;
    }
    if (statResult != 0) {
        std::printf("DBCLEAN::error      = %d\nDBCLEAN::statResult = %d\n", mounted, statResult);
        std::fflush(stdout);
        return;
    }
    const long size = static_cast<long>(st.st_size);
    const int used = statistics().usedPercentage;
    bool compact = (size > kOneMiB && used < 25) || (size > kTwoMiB && used < 50);
    if (compact) {
        const long locations = static_cast<long>(MoxLocationTable::getInstance().countAllLocations());
        const long room = kBytesPerLocation * locations;
        compact = (size > kOneMiB + room && used < 25) || (size > kTwoMiB + room && used < 50);
    }
    if (compact) {
        MoxUiScreen* screen = getScreen();
        if (screen != nullptr) screen->showPopUp(kCleaningText, kMessageTitle, 0, kPopUpStyle, 0);
        const int result = manager.vacuumDatabase(DatabaseAsset);
        if (screen != nullptr) screen->closePopUp();
        MoxEventLog::getInstance().write(MoxEventLog::BothLogs, true, 0, MoxString("Database Vacuum Performed"),
                                         result == 0 ? MoxString("") : MoxString("Error: ") + MoxString(result, "%d"));
    }
    g_cleanDone = true;
}

// ---- the statistics task -------------------------------------------------------------------

void VelmorUiSelfTestWindow::startDbThread() {
    Task task = 0;
    Semaphore wake = 0;
    if (ownDbThread(task, wake)) return;
    if (CreateSemaphore(0, &wake) != Success) return;
    if (CreateANSICTask(kDbThreadName, dbThreadLoop, kDbThreadPriority, kDbThreadStack, &task) != Success) {
        CloseSemaphore(wake);
        return;
    }
    bool kept = false;
    {
        std::lock_guard<std::mutex> g(g_taskLock);
        if (g_task == 0) {
            g_task = task;
            g_wake = wake;
            kept = true;
        }
    }
    // Two first callers at once: one task stays, the other goes before it ever ran.
    if (!kept) {
        CloseTask(task);
        CloseSemaphore(wake);
    }
}

void VelmorUiSelfTestWindow::wakeDbThread() {
    // Page 0 of either family's home screen asks for it; only the larger
    // family ever has the task.
    Task task = 0;
    Semaphore wake = 0;
    if (!ownDbThread(task, wake)) return;
    ReleaseSemaphore(wake);
    // The first wake starts the task, which was made halted.
    RunTask(task);
}

bool VelmorUiSelfTestWindow::hasDbThread() {
    Task task = 0;
    Semaphore wake = 0;
    return ownDbThread(task, wake);
}

void VelmorUiSelfTestWindow::setPassObserver(void (*observer)()) {
    g_passObserver = observer;
}

VelmorUiSelfTestWindow::Statistics VelmorUiSelfTestWindow::statistics() {
    std::lock_guard<std::mutex> g(g_statsLock);
    return g_stats;
}

bool VelmorUiSelfTestWindow::isCleanDone() {
    return g_cleanDone;
}

void VelmorUiSelfTestWindow::resetProcessState() {
    {
        std::lock_guard<std::mutex> g(g_statsLock);
        g_stats = Statistics();
    }
    g_cleanDone = false;
    g_refreshTimerStarted = false;
    g_passObserver = nullptr;
}

void VelmorUiSelfTestWindow::updateDbStatistics() {
    using Db = MoxAssetDatabase;
    // The current client: its ClientId, and its index for the result count.
    MoxString value;
    MoxString clientId;
    int32_t clientIndex = 0;
    bool clientRead = readText(Db::TableCurrentParameters, 1, 1, 2, value);
    if (clientRead && value.length() > 0) {
        const int index = decimal(value);
        clientRead = readText(Db::TableClient, index, 5, 9, clientId);
        if (clientRead) clientIndex = index;
    }
    // The current location: its LocationId.
    MoxString locationId;
    value.clear();
    bool locationRead = readText(Db::TableCurrentParameters, 2, 1, 2, value);
    if (locationRead && value.length() > 0)
        locationRead = readText(Db::TableLocation, decimal(value), 6, 8, locationId);

    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    int32_t results = 0;
    DatabaseQuery all;
    all.kind = 11;
    if (manager.countRows(DatabaseAsset, Db::TableTestResult, &all, &results, true) != 0) results = 0;
    int32_t clientResults = 0;
    DatabaseQuery ofClient;
    ofClient.kind = 12;
    ofClient.subKind = 14;
    ofClient.value = &clientIndex;
    if (manager.countRows(DatabaseAsset, Db::TableTestResult, &ofClient, &clientResults, true) != 0) clientResults = 0;

    {
        std::lock_guard<std::mutex> g(g_statsLock);
        // A read that failed keeps what was there.
        if (clientRead) g_stats.clientId = clientId;
        if (locationRead) g_stats.locationId = locationId;
        g_stats.usedPercentage = static_cast<int>(static_cast<int64_t>(results) * 100 / kResultRows);
        g_stats.clientResults = clientResults;
    }

    // Old leakage indexes to the multi-leak ones (only a multi-leak model
    // changes anything), at every pass: results and test groups restored
    // from a key in the old form are converted as they appear.
    MoxAssetReader::getInstance();
    MoxTestResultTable::convertMultiLeakIndexes();
}
