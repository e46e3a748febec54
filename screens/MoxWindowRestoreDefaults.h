// The restore of the factory settings: a page that warns what will be lost,
// asks once more, and then replaces the asset and configuration databases on
// /data0 by the factory copies on /data1, logs the user out and restarts the
// instrument through the clock's watchdog. The users (user.db) and the event
// log are kept.
//
// The window is also its own small statechart on the framework's main thread:
// its keys (GUI task) only queue EvMoxUiRestoreDefault_OK and _ESC to itself;
// the dialogue, the file checks and the restore run there.
//
//   Warning -OK-> Confirming (pop-up 656, "Press Y to confirm")
//   Warning -ESC-> EvMoxUiBack to the main menu, which leaves the page
//   Confirming -OK (Y)-> AssetLookup -> ConfigLookup -> Restoring (final)
//   Confirming -ESC-> Warning
//   AssetLookup: factory asset file missing -> AssetMissing (pop-up 658)
//   ConfigLookup: factory configuration file missing -> ConfigMissing (pop-up 659)
//   Warning or Confirming, the user no supervisor -> Refused (error 124's text)
//   AssetMissing, ConfigMissing, Refused -OK or ESC-> Warning
//
// Keys: Enter sends OK unless the question is open; Y or y sends OK only
// while the question is open, and only that OK confirms (an Enter pressed
// twice, its second OK arriving once the question is open, confirms
// nothing). Esc sends ESC. The line-start key closes the pop-up; other keys
// close it and go to the base window; the question, though, stays until it
// is answered or taken back. While the restore runs every key is
// dropped: nothing may take the page away or switch the instrument off in
// the middle of it (the pop-up closes itself on Enter and Esc).
//
// The restore keeps a working database until its replacement is whole: each
// database is copied to a safety copy in /data1/FactoryBackup (kept), the
// factory copy is copied beside the working file and written through, found
// sound (SQLite's integrity check, row 1 of its Schema table), and only then
// renamed over the working file, so that the file is at every moment either
// the old database or the factory one. The database manager's lock is held
// and its connection closed meanwhile; a file the manager then refuses is
// replaced by its safety copy in the same way. The event-log row is written
// before the first file changes.
//
// A safety copy never takes the place of the user's own data: a working
// database that holds nothing beyond the factory copy's rows (a restore
// run again) makes none, and the one of the earlier restore stays; an
// earlier safety copy that holds rows of the user's own is kept beside the
// new one under the next free number (mox_asset.db.1, .2, ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class MoxWindowRestoreDefaults : public OMReactive, public MoxUiWindow {
public:
    enum State {
        Restoring = 1,
        Confirming = 2,
        ConfigMissing = 3,
        AssetMissing = 4,
        Warning = 5,
        ConfigLookup = 6,
        AssetLookup = 7,
        Refused = 8,
    };

    // The files of a restore.
    static constexpr const char* kWorkingAsset = "/data0/mox_asset.db";
    static constexpr const char* kWorkingConfiguration = "/data0/configuration/mox_configuration.db";
    static constexpr const char* kFactoryAsset = "/data1/mox_asset.db";
    static constexpr const char* kFactoryConfiguration = "/data1/configuration/mox_configuration.db";
    static constexpr const char* kSafetyFolder = "/data1/FactoryBackup";

    // `zero`: unused (the show function passes 0).
    MoxWindowRestoreDefaults(const PegRect& rect, uint16_t style, int zero);
    ~MoxWindowRestoreDefaults() override;

    void keyHandler(const PegMessage& msg) override;
    void rootState_entDef() override;
    int rootState_processEvent() override;

    // The statechart's state (State), readable from any task.
    int getState() const { return getCurrentState(); }
    // The last key message the window had (type 0 before the first).
    PegMessage getLastKey() const;
    // The result of the last factory-file look-up: 0 found, 6 missing.
    int getFileCheck() const { return fileCheck_.load(); }

    // What a restore did with each of the two databases (for the console and tests).
    enum Outcome { Untouched = 0, Replaced = 1, PutBack = 2 };

    // Removes what a restore cut short (a power cut, a kill) left beside the
    // files: the factory copy being put beside a working file
    // ("<working>.factory") and a safety copy being written
    // ("<safety copy>.partial"); neither is anyone's data (the factory copy
    // and the earlier safety copy stay where they were). Each one removed
    // is said on the console and in the general log. Run at start-up, before
    // anything else can want them; /data1 is left read-only. The names
    // removed, in order.
    static std::vector<std::string> removeLeftovers();

private:
    void showPopUp(int16_t textId, uint32_t closeMask);
    void closePopUp();
    void closeErrorPopUp();
    static bool currentUserIsSupervisor();
    void refuse();
    void mountPartitions();
    int onWarning(short id);
    int onConfirming(short id);
    int onLookup(short id);
    int onErrorShown(short id);

    PegTextBox* warningText_ = nullptr;
    PegTextBox* promptText_ = nullptr;
    PegMessage lastKey_;
    std::atomic<int> fileCheck_{0};
    // The confirmation question is on the screen (set and cleared by the statechart).
    std::atomic<bool> questionOpen_{false};
    // Y or y was pressed while the question was open: the one OK that confirms.
    std::atomic<bool> confirmed_{false};
    // EvMoxUiBack has gone to the main menu: nothing more is sent.
    std::atomic<bool> leaving_{false};
};
