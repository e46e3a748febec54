// The cable-resistance calculator dialog: it sends the resistance to its
// controller (EvMoxUiResistanceCalc).
//
// So far its least form: the dialog with its title; its fields and keys come
// with the rest of its screens.
#pragma once

#include "ui/screen/MoxUiDialogBox.h"

class OMReactive;

class VelmorUiResistanceCalculator : public MoxUiDialogBox {
public:
    VelmorUiResistanceCalculator(const PegRect& rect, OMReactive* controller);
    ~VelmorUiResistanceCalculator() override;

    void buildContent() override;
    OMReactive* getController() const { return controller_; }

private:
    OMReactive* controller_;
};
