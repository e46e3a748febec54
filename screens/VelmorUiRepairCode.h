// The repair-code dialog of a test-group run (failed visual inspection, or
// the notes and repair code of soft key 3): TEST sends the failure mask, the
// notes and the repair code to its controller (EvMoxUiVisualFail), Esc sends
// 0 and two empty texts; either way the dialog then closes itself, and it
// answers once.
//
// So far its least form: the dialog with its title, answering TEST with the
// notes and code it was opened with and no failure (mask 0); its check
// boxes, fields and the rest of its keys come with the rest of its screens.
#pragma once

#include "core/MoxString.h"
#include "ui/screen/MoxUiDialogBox.h"

class OMReactive;

class VelmorUiRepairCode : public MoxUiDialogBox {
public:
    // notes and repairCode may be null (empty texts).
    VelmorUiRepairCode(const PegRect& rect, OMReactive* controller, bool withCheckBoxes, const PEGCHAR* notes,
                       const PEGCHAR* repairCode);
    ~VelmorUiRepairCode() override;

    void buildContent() override;
    int keyHandler(const PegMessage& msg) override;
    OMReactive* getController() const { return controller_; }

private:
    // Sends the answer to the controller and closes the dialog.
    void answer(int failureMask, const MoxString& notes, const MoxString& repairCode);

    OMReactive* controller_;
    MoxString notes_;
    MoxString repairCode_;
    int failureMask_ = 0;
    bool answered_ = false;
};
