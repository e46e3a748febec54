// The larger family's home page (page 0 of its home screen): the supply
// (voltage and frequency, polarity), the user logged in and whether a
// supervisor, the current client and location, the date and time, how full
// the result memory is, the current client's result count and, when the
// clock reports it, a low RTC battery. A clock that stands at the last
// second it can hold (31/12/2099 23:59:59) shows that date in red, and the
// last row says "Date and time not set !" until the date is set again.
// While it is the visible page it refreshes itself once a second from its
// kit timer (0xA5A5, every 20 ticks).
//
// The figures that need the asset database (client, location, memory,
// results) come from the statistics task "homeScreenDbThread" (priority 1),
// which runs one pass each time it is woken (wakeDbThread: the page's
// constructor, the window manager when page 0 is selected, the start-up) and
// keeps them in one record under a lock; the page never waits on the
// database. A wake that comes while a pass runs gives one more pass, so the
// figures always follow the last change before the last wake.
//
// The supply is measured with the other rows, when the page is built and
// with each refresh, but only while nothing holds the system functions off
// and no test object runs, so that the page never moves the measurement
// front end under a test.
//
// Once per start-up, on its first tick, the first page may compact the asset
// database (dbClean): when the file has grown far beyond what its results
// and locations need, "Cleaning database, please wait . . ." shows while it
// is vacuumed, and the vacuum goes to both event logs as "Database Vacuum
// Performed" (with "Error: n" when it failed).
//
// Keys (only until the first one that sends an event; the power key always
// works): TEST opens the asset selection for a test (EvMoxUiStartTestImmediate),
// soft keys 1-4 the test-group manager with that number (EvTestGroupTest),
// soft key 5 the add-asset window (EvMoxUiAddAsset to the main menu), Enter
// EvMoxUiOkKey; Esc and Down go on only while a home page is the current
// window, Up and Tab do nothing, the rest goes to the window base (Left and
// Right change the page). A scanned code (kit message 0x4000, UTF-8) goes to
// the main menu as EvMoxUsbBarcodeScanDataAvail, copied at once. Keys that
// come before the first tick of a page with the clean pending are dropped;
// a scan then runs the clean first, so that the page it leaves for does not
// skip it.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "ui/screen/MoxUiWindow.h"
#include "ui/texts/MoxUiTextIds.h"

class MoxUiPrompt;

class VelmorUiSelfTestWindow : public MoxUiWindow {
public:
    static constexpr int kRows = 11;
    enum Row {
        SupplyRow = 0,
        PolarityRow,
        UsernameRow,
        UserStatusRow,
        ClientRow,
        LocationRow,
        DateTimeRow,
        MemoryRow,
        ClientResultsRow,
        RtcBatteryRow,
        BlankRow,
    };
    // Value prompt 10 is the frequency, the second value of the supply row.
    static constexpr int kFrequencyValue = 10;
    static constexpr int kRefreshTicks = 20;
    // The kit message of a scanned code.
    static constexpr uint16_t kScanMessage = 0x4000;
    // The first soft-key label of every home page.
    static constexpr int16_t kHomeSoftKeyLabel = txt::A;

    // What the statistics task gathered last.
    struct Statistics {
        int usedPercentage = 0;  // TestResult rows x 100 / 10000
        int clientResults = 0;   // TestResult rows of the current client
        MoxString clientId;
        MoxString locationId;
    };

    // a and b are not used; fill now, clean pending and wake task as the
    // window manager passes them.
    VelmorUiSelfTestWindow(const PegRect& rect, uint16_t style, int a, int b, bool fillNow, bool cleanPending,
                           bool wakeTask);
    ~VelmorUiSelfTestWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // Every row (the supply only while it may be measured: see mayMeasure).
    void refreshAll();
    // Voltage, frequency and polarity, measured now.
    void refreshMains();
    // The database clean (see above); sets the clean-done flag once checked.
    void dbClean();
    void startRefreshTimer();
    void stopRefreshTimer();

    // The row's label, value 0..10 (null outside).
    MoxUiPrompt* getLabel(int row) const;
    MoxUiPrompt* getValue(int index) const;
    bool isCleanPending() const { return cleanPending_; }
    bool getKeysEnabled() const { return keysEnabled_; }

    // A window counts as a home page when its first soft-key label is 987.
    static bool isHomePage(const MoxUiWindow* window);

    // Creates the statistics task "homeScreenDbThread" (halted) once; a failed
    // creation is tried again by the next call.
    static void startDbThread();
    // Lets the statistics task run one more pass; nothing without the task.
    static void wakeDbThread();
    // Whether the statistics task exists.
    static bool hasDbThread();
    // One pass of the task: the statistics from the asset database.
    static void updateDbStatistics();
    // A copy of the record, taken under its lock.
    static Statistics statistics();
    // Whether the database clean has checked the file since the start.
    static bool isCleanDone();
    // Whether some home page has started its refresh timer.
    static bool refreshTimerEverStarted();
    // Forgets the record and the switches, as after a restart (tests: one
    // process, many starts).
    static void resetProcessState();
    // Called by the task at the end of each pass, before it waits for the
    // next wake (tests; null: none).
    static void setPassObserver(void (*observer)());

private:
    void setValue(int index, const MoxString& text, PegColorValue colour);
    // Every row but the supply.
    void refreshRows();
    void showStatistics();
    void showUser();
    void showDateTime();
    void checkRtcBattery();
    bool mayMeasure() const;
    void scanned(const PegMessage& msg);
    void disableKeys() { keysEnabled_ = false; }

    MoxUiPrompt* labels_[kRows] = {};
    MoxUiPrompt* values_[kRows] = {};
    bool cleanPending_ = false;
    bool keysEnabled_ = true;
    bool hiddenOnce_ = false;
    bool dateNoteShown_ = false;  // the row that says the clock has stopped
    bool rtcChecked_ = false;
};
