// The warning shown once at the end of start-up; Enter confirms it.
//
// So far its least form: the tab text and the keys (Enter sends
// EvMoxUiOkKey; every other key is dropped, so the global keys have no
// effect while it is shown); its texts come with the rest of it.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class MoxWindowStartupWarning : public MoxUiWindow {
public:
    MoxWindowStartupWarning(const PegRect& rect, uint16_t style);
    ~MoxWindowStartupWarning() override;

    void keyHandler(const PegMessage& msg) override;
};
