// The form that adds an asset. The main menu opens it to add one (add mode,
// no test-group name); the test-group controller opens it with its group's
// name to learn the asset under which a run without one is saved
// (save-results mode).
//
// So far its least form: the window with its tab text and soft keys, and in
// save-results mode the keys the test-group controller's save flow answers
// to (to the window's controller): Esc EvMoxUiBack, home EvMoxUiMainMenu,
// Enter EvMoxUiOkKey, TEST EvMoxUiTestOn while the controller lets it
// (setTestKeyEnabled), otherwise nothing; quick test and power do nothing
// there. Its fields, the saving of the asset and the events that name it
// (EvTGCSaveResults, EvMoxUiStartTest) come with the rest of its screens:
// without an asset it sends neither. In add mode every key goes to the base.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxString.h"
#include "ui/screen/MoxUiWindow.h"

class VelmorUiAddAssetWindow : public MoxUiWindow {
public:
    VelmorUiAddAssetWindow(const PegRect& rect, uint16_t style, const PEGCHAR* assetId, const MoxString& testGroupName);
    ~VelmorUiAddAssetWindow() override;

    void keyHandler(const PegMessage& msg) override;

    // While set, TEST only sends EvMoxUiTestOn to the controller; starts
    // clear. Called from the controller's thread.
    void setTestKeyEnabled(bool enabled) { testKeyEnabled_ = enabled; }
    bool getTestKeyEnabled() const { return testKeyEnabled_; }
    bool isSaveResultsMode() const { return saveResultsMode_; }

private:
    std::atomic<bool> testKeyEnabled_{false};
    bool saveResultsMode_;
};
