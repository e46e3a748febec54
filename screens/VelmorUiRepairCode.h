// The repair-code dialog of a failed visual inspection: TEST sends the
// failure, the notes and the repair code to its controller
// (EvMoxUiVisualFail), Esc sends an empty answer.
//
// So far its least form: the dialog with its title; its check boxes, fields
// and keys come with the rest of its screens.
#pragma once

#include "ui/screen/MoxUiDialogBox.h"

class OMReactive;

class VelmorUiRepairCode : public MoxUiDialogBox {
public:
    VelmorUiRepairCode(const PegRect& rect, OMReactive* controller, bool withCheckBoxes, const PEGCHAR* notes,
                       const PEGCHAR* repairCode);
    ~VelmorUiRepairCode() override;

    void buildContent() override;
    OMReactive* getController() const { return controller_; }

private:
    OMReactive* controller_;
};
