// The date and time form; the first setup at start-up cannot be left unset.
//
// So far its least form: the window with its tab text and soft keys, and
// soft key 5, which keeps the clock's present reading: at start-up it writes
// that reading to the real-time clock too, records that the date and time
// have been set and lets the start-up go on (EvMoxDateTimeSet); from the
// setup menu it and Esc go back. The fields come with the rest of its screens.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class VelmorUiSetDateTimeWindow : public MoxUiWindow {
public:
    VelmorUiSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup);
    ~VelmorUiSetDateTimeWindow() override;

    void keyHandler(const PegMessage& msg) override;

private:
    bool firstSetup_;
};
