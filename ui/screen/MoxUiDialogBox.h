// The base of the program's modal dialogs (the larger family's resistance
// calculator and repair-code dialog): the kit's dialog with a title in font
// 34 whose key messages all pass through one overridable keyHandler, so a
// concrete dialog decides key by key what it handles and leaves the rest to
// the kit dialog.
//
//   class VelmorUiResistanceCalculator : public MoxUiDialogBox {
//   public:
//       VelmorUiResistanceCalculator(const PegRect& rect, OMReactive* controller)
//           : MoxUiDialogBox(rect, 681, nullptr, FF_THICK), controller_(controller) {
//           buildContent();
//       }
//       void buildContent() override { /* widgets */ }
//   };
//
// The window manager opens a dialog over the current page (it keeps its
// pointer until the dialog leaves the screen); a dialog ends itself by
// removing and destroying itself through the kit (EndDialog, or
// Presentation()->Destroy / DestroyLater).
#pragma once

#include <cstdint>

#include "platform/gui/PegDialog.h"

class MoxUiDialogBox : public PegDialog {
public:
    static constexpr int kTitleFont = 34;

    // Owner null: the parent the dialog has when shown becomes its owner.
    MoxUiDialogBox(const PegRect& rect, int16_t titleId, PegThing* owner, uint16_t style);
    ~MoxUiDialogBox() override;

    // Keys (33) go to keyHandler and count as handled (0) whatever it
    // returns; everything else goes to the kit dialog.
    int Message(const PegMessage& msg) override;
    // By default the kit dialog's own handling of the key.
    virtual int keyHandler(const PegMessage& msg);
    // Creates, places and adds the dialog's widgets; each concrete dialog's
    // constructor calls its own once.
    virtual void buildContent() = 0;
};
