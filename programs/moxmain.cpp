// moxmain: the main application.
#include "app/MoxMain.h"

#include <cstdio>

#include "core/MoxStartupTrace.h"
#include "measurement/ATM8Screen.h"
#include "platform/gui/PegKit.h"

int main(int argc, char** argv) {
    // The console is a pipe to the target's log: each line goes out whole
    // as it ends (the tests' lines are written with printf, unflushed), so
    // none waits for the next run or is lost when the program is stopped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    MoxStartupTrace::setSink(&MoxStartupTrace::printStep);
    moxStartStaticObjects();
    PegKit::SetScrollBarWidth(12);
    // The kit draws on the board's LCD.
    PegKit::SetScreenFactory(&ATM8Screen::Create);
    return generatedMain(argc, argv);
}
