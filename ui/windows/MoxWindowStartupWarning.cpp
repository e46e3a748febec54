/*
 * Builds a page of two wrapped text boxes, both through addTextBox, which adds each box to the
 * window and keeps its pointer for getTextBox. The upper text is picked once, during construction,
 * from what MoxIdentification reports then; nothing here picks it again later. Once the window is
 * built, keyHandler is the one place that reacts to the user.
 */
#include "ui/windows/MoxWindowStartupWarning.h"

#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTextBox.h"
#include "ui/screen/MoxUiKeys.h"

namespace {

constexpr int kFont = 34;
constexpr uint16_t kTextBoxId = 1;
constexpr uint16_t kTextBoxStyle = TT_COPY | TT_WRAP | TJ_LEFT | FF_NONE;  // 0x2441
constexpr int kMaxChars = 1000;
constexpr int kScrollMode = 2;
// Fixed screen rectangles: the two boxes cover the page top to bottom.
const PegRect kWarningRect(0, 0, 299, 175);
const PegRect kConfirmRect(0, 175, 299, 239);

}  // namespace

MoxWindowStartupWarning::MoxWindowStartupWarning(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(kTabText);
    addTextBox(0, kWarningRect, LIGHTRED, warningTextId(), kFont);
    addTextBox(1, kConfirmRect, BLACK, kConfirmText, kFont);
}

MoxWindowStartupWarning::~MoxWindowStartupWarning() = default;

int16_t MoxWindowStartupWarning::warningTextId() {
    const MoxIdentification& id = MoxIdentification::getInstance();
    // The socket is tested before the model, so a model 5 or 6 without the 110 V socket still gets
    // kWarningNo110V.
    if (!id.getTestSocket110V()) return kWarningNo110V;
    const int model = id.getModelNumber();
    return (model == 5 || model == 6) ? kWarningModels5And6 : kWarningWith110V;
}

void MoxWindowStartupWarning::addTextBox(int position, const PegRect& rect, PegColorValue textColour, int16_t textId,
                                         int font) {
    // Positions index the two entries of textBoxes_; any other value returns before a box is
    // allocated.
    if (position < 0 || position > 1) return;
    auto* box = new PegTextBox(rect, kTextBoxId, kTextBoxStyle, kMaxChars);
    box->SetTextId(-1);
    box->RemoveStatus(PSF_SHOW_FOCUS);
    box->SetScrollMode(kScrollMode);
    box->SetFont(font);
    box->SetTextId(textId);
    box->SetColor(PCI_NTEXT, textColour);
    Add(box, false);
    textBoxes_[position] = box;
}

PegTextBox* MoxWindowStartupWarning::getTextBox(int position) const {
    return position >= 0 && position <= 1 ? textBoxes_[position] : nullptr;
}

void MoxWindowStartupWarning::keyHandler(const PegMessage& msg) {
    // Without a controller Enter is dropped as well, and no event is allocated.
    if (msg.iData == MoxUiKeys::Enter && getController() != nullptr) sendToController(new EvMoxUiOkKey());
    // Every other key is dropped: not passed to the window base.
}
