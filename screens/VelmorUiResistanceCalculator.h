// The lead-resistance calculator dialog of a test-group run: it sends the
// resistance to its controller (EvMoxUiResistanceCalc: ohms, cancelled) and
// then closes itself, answering once. TEST finishes with the resistance (not
// cancelled), Esc cancels with 0 ohms.
//
// So far its least form: the dialog with its title, finishing on TEST or OK
// with 0 ohms (it has no fields to take a resistance from); its lists,
// fields and look-up come with the rest of its screens.
#pragma once

#include "ui/screen/MoxUiDialogBox.h"

class OMReactive;

class VelmorUiResistanceCalculator : public MoxUiDialogBox {
public:
    VelmorUiResistanceCalculator(const PegRect& rect, OMReactive* controller);
    ~VelmorUiResistanceCalculator() override;

    void buildContent() override;
    int keyHandler(const PegMessage& msg) override;
    OMReactive* getController() const { return controller_; }
    double getResistance() const { return resistance_; }

private:
    // Sends the answer to the controller and closes the dialog.
    void answer(double ohms, bool cancelled);

    OMReactive* controller_;
    double resistance_ = 0.0;
    bool answered_ = false;
};
