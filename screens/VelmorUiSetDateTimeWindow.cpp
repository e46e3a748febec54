#include "screens/VelmorUiSetDateTimeWindow.h"

#include "core/DateTimeRecord.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "core/SystemClock.h"
#include "ui/screen/MoxUiKeys.h"

VelmorUiSetDateTimeWindow::VelmorUiSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup)
    : MoxUiWindow(rect, style), firstSetup_(firstSetup) {
    setTabTextId(399);
    setSoftKeyLabels(304, 304, 304, 304, 997);
}

VelmorUiSetDateTimeWindow::~VelmorUiSetDateTimeWindow() = default;

void VelmorUiSetDateTimeWindow::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::SoftKey5:
            if (firstSetup_) {
                // The clock's reading goes to the real-time clock as well, so
                // a clock that lost its date holds a real one from now on.
                SystemClock& clock = SystemClock::getInstance();
                DateTimeRecord reading;
                if (clock.getDateTime(reading) == 0) clock.setDateTime(reading, true);
                MoxConfiguration& cfg = MoxConfiguration::getInstance();
                cfg.setDateTimeSet(1);
                int row = 2;
                cfg.save(row);
                sendToController(new EvMoxDateTimeSet());
            } else {
                sendToController(new EvMoxUiBack());
            }
            return;
        case MoxUiKeys::Esc:
            // At start-up the date has to be set; from the setup menu Esc goes back.
            if (!firstSetup_) sendToController(new EvMoxUiBack());
            return;
        case MoxUiKeys::Home:
            return;
        default:
            MoxUiWindow::keyHandler(msg);
    }
}
