#include "screens/MoxWindowRestoreDefaults.h"

MoxWindowRestoreDefaults::MoxWindowRestoreDefaults(const PegRect& rect, uint16_t style, int zero)
    : MoxUiWindow(rect, style) {
    (void)zero;
    setTabTextId(340);
}

MoxWindowRestoreDefaults::~MoxWindowRestoreDefaults() = default;
