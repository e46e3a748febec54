// moxmain: the main application.
#include "core/MoxMain.h"
#include "core/MoxStartupTrace.h"
#include "platform/gui/PegKit.h"

int main(int argc, char** argv) {
    MoxStartupTrace::setSink(&MoxStartupTrace::printStep);
    moxStartStaticObjects();
    PegKit::SetScrollBarWidth(12);
    return generatedMain(argc, argv);
}
