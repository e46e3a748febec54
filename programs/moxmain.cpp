// moxmain: the main application.
#include "app/MoxMain.h"

#include "core/MoxStartupTrace.h"
#include "measurement/ATM8Screen.h"
#include "platform/gui/PegKit.h"

int main(int argc, char** argv) {
    MoxStartupTrace::setSink(&MoxStartupTrace::printStep);
    moxStartStaticObjects();
    PegKit::SetScrollBarWidth(12);
    // The kit draws on the board's LCD.
    PegKit::SetScreenFactory(&ATM8Screen::Create);
    return generatedMain(argc, argv);
}
