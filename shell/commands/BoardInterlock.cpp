#include "shell/commands/BoardInterlock.h"

#include <cstdio>

#include "drivers/Board.h"
#include "platform/kernel/KernelErrors.h"

namespace shellcmd {

namespace {

bool refuse(const char* name, const char* why) {
    std::printf("%s: refused: %s\n", name, why);
    std::fflush(stdout);
    return false;
}

bool refuseFor(const char* name, int error) {
    if (error == DRV_HELD) return refuse(name, "the instrument is on battery");
    if (error == DRV_BUSY) return refuse(name, "a test is running");
    if (error == DRV_UNCONFIRMED) return refuse(name, "the safe state is not confirmed");
    if (error == DRV_SUPPLY_FAULT) {
        std::printf("%s: refused: the supply is faulty (error %d); unplug the instrument\n", name, Board_SupplyFault());
        std::fflush(stdout);
        return false;
    }
    std::printf("%s: refused: the board is not available (%s)\n", name, ErrorString(error));
    std::fflush(stdout);
    return false;
}

}  // namespace

bool takeBoard(const char* name, BoardUse use) {
    // Whatever this program switches on is the shell's.
    Board_SetProgram(BOARD_SHELL);
    // Switching off is never refused, whoever owns the outputs and whatever holds them.
    if (use == BoardUse::Energise || use == BoardUse::Select) {
        if (int e = Board_Claim(); e != 0) return refuseFor(name, e);
    }
    if (use == BoardUse::Select || use == BoardUse::Read) {
        int e = Board_LockFrontEnd(kFrontEndWaitMs);
        if (e != Success) {
            if (use == BoardUse::Select) Board_Release();
            return e == OperationTimedOut ? refuse(name, "the front end is busy") : refuseFor(name, e);
        }
    }
    return true;
}

bool mayStillEnergise(const char* name) {
    int e = Board_MayEnergise();
    return e == 0 || refuseFor(name, e);
}

void giveBoardBack(BoardUse use) {
    if (use == BoardUse::Select || use == BoardUse::Read) Board_UnlockFrontEnd();
    if (use != BoardUse::Read) Board_Release();
}

}  // namespace shellcmd
