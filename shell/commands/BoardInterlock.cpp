#include "shell/commands/BoardInterlock.h"

#include <cstdio>

#include "drivers/Board.h"
#include "drivers/Mux.h"
#include "platform/kernel/KernelErrors.h"

namespace shellcmd {

namespace {

// How long a channel selected again is let settle before the reading goes on.
constexpr int kSettleMs = 30;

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

// A reading is refused while a test of the main application runs and on battery.
bool mayRead(const char* name) {
    if (Board_Owner() == BOARD_TESTS) return refuse(name, "a test is running");
    if (Board_Held() == DRV_HELD) return refuse(name, "the instrument is on battery");
    return true;
}

bool takeBoard(const char* name, BoardUse use) {
    // Whatever this program switches on is the shell's.
    Board_SetProgram(BOARD_SHELL);
    // Switching off is never refused, whoever owns the outputs and whatever holds them.
    if (use == BoardUse::Energise || use == BoardUse::Select) {
        if (int e = Board_Claim(); e != 0) return refuseFor(name, e);
    }
    if (use == BoardUse::Read && !mayRead(name)) return false;
    if (use == BoardUse::Select || use == BoardUse::Read) {
        int e = Board_LockFrontEnd(kFrontEndWaitMs);
        if (e != Success) {
            if (use == BoardUse::Select) Board_Release();
            return e == OperationTimedOut ? refuse(name, "the front end is busy") : refuseFor(name, e);
        }
    }
    return true;
}

bool sayRefused(const char* name, int refusal) {
    return refuseFor(name, refusal);
}

BoardTaken::BoardTaken(const char* name, BoardUse use, bool needed)
    : name_(name), use_(use), taken_(needed && takeBoard(name, use)), ok_(!needed || taken_) {
    if (taken_ && use == BoardUse::Read) {
        Board_Selection(&channel_, &gain_);
        takes_ = Board_FrontEndTakes();
    }
}

bool BoardTaken::turn() {
    if (!taken_ || use_ != BoardUse::Read) return taken_;
    Board_UnlockFrontEnd();
    int e = Board_LockFrontEnd(kFrontEndWaitMs);
    if (e != Success) {
        taken_ = false;
        return e == OperationTimedOut ? refuse(name_, "the front end is busy") : refuseFor(name_, e);
    }
    if (!mayRead(name_)) return false;
    // Another program's reading came in between: ours goes on as it began.
    if (Board_FrontEndTakes() != takes_ + 1) {
        if (Mux_Init() != 0 || (gain_ >= 0 && Mux_SelectGain(gain_) != 0) ||
            (channel_ >= 0 && Mux_Select(channel_) != 0))
            return refuse(name_, "the front end could not be selected again");
        SleepMilliseconds(kSettleMs);
    }
    takes_ = Board_FrontEndTakes();
    return true;
}

void giveBoardBack(BoardUse use) {
    if (use == BoardUse::Select || use == BoardUse::Read) Board_UnlockFrontEnd();
    if (use != BoardUse::Read) Board_Release();
}

}  // namespace shellcmd
