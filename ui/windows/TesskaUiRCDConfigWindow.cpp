/*
 * Offers a single row, a list of two RCD test sequences, built on the row helpers of
 * TesskaUiSetupTestGroupBase. The constructor passes addRow the entries and the value now held by
 * MoxConfiguration, and saveSetting writes a new value to the RCD_TEST_SEQUENCE row.
 */
#include "ui/windows/TesskaUiRCDConfigWindow.h"

#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int kRow = 1;
constexpr int16_t kLabel = txt::RcdTestType;  // "RCD Test Type"
// Sequence codes of RCD_TEST_SEQUENCE.
constexpr int16_t kFullSequence = 2;
constexpr int16_t k30mATest = 1;

}  // namespace

TesskaUiRCDConfigWindow::TesskaUiRCDConfigWindow(const PegRect& rect, uint16_t style)
    : TesskaUiSetupTestGroupBase(rect, style) {
    setTabTextId(txt::RcdSetup);
    // The entries in the language in force now.
    const OptionList sequences = {{uiText(txt::FullSequence), kFullSequence}, {uiText(txt::N30mATest), k30mATest}};
    const PegRect& c = GetClient();
    const int labelTop = c.wTop + 29;
    addRow(kRow, kLabel, PegRect(c.wLeft + 20, labelTop, 150, labelTop + labelHeight() - 1), sequences,
           MoxConfiguration::getInstance().getRcdTestSequence(),
           PegPoint{static_cast<int16_t>(c.wLeft + 155), static_cast<int16_t>(c.wTop + 30)}, 280);
}

TesskaUiRCDConfigWindow::~TesskaUiRCDConfigWindow() = default;

int TesskaUiRCDConfigWindow::saveSetting(int rowId, int value) {
    // Only the row id given to addRow is accepted, so a value meant for another row can't end up
    // as the test sequence.
    if (rowId != kRow) return kNoSuchRow;
    return saveConfiguration(configurationRow("RCD_TEST_SEQUENCE"), value, &MoxConfiguration::getRcdTestSequence,
                             &MoxConfiguration::setRcdTestSequence);
}
