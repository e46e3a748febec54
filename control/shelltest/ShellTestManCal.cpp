/*
 * Passes one request and its answer between the server and the main menu through a single atomic
 * state. ask() sets it to Pending, then take() and await() each try to swap Pending for their own
 * outcome; only one swap can succeed, so both sides agree on whether the options open. ask() must
 * run before the event is sent, or take() finds nothing pending.
 */
#include "control/shelltest/ShellTestManCal.h"

#include "platform/kernel/Kernel.h"

namespace ShellTestManCal {

const char* reasonOf(Answer answer) {
    switch (answer) {
        case Opened:
        case AlreadyOpen:
            return nullptr;
        case NotHomePage:
            return "Not available - the home screen shows another page (manual calibration opens from its home page)";
        case NotHomeScreen:
            return "Not available - the instrument is not on its home screen (a menu, a test or a window is open)";
        case NotStarted:
            return "Not available - the instrument is starting, its main menu is not open yet";
        case Stopped:
            return "Not available - the instrument has stopped (system stop)";
        case NoCalibration:
            return "Not available - this instrument has no manual calibration";
        case SafeStateUnconfirmed:
            return "Not available - the safe state is not confirmed, the outputs may be live";
        case NoAnswer:
        case Pending:
        default:
            return "Not available - the main menu did not answer";
    }
}

void Question::ask() {
    state = Pending;
}

Answer Question::await(int waitMs, int pollMs) {
    // Counts the requested sleeps, not a clock: with waitMs 100 and pollMs 40 the state is read at
    // 0, 40, 80 and 120. pollMs must be above 0 for the wait to run out.
    for (int waited = 0;; waited += pollMs) {
        const int now = state.load();
        if (now != Pending) return static_cast<Answer>(now);
        if (waited >= waitMs) break;
        SleepMilliseconds(pollMs);
    }
    // A failed exchange writes the current state into expected, which is how an answer arriving
    // after the last poll is still returned.
    int expected = Pending;
    if (state.compare_exchange_strong(expected, kGivenUp)) return NoAnswer;
    // Answered at the last moment.
    return static_cast<Answer>(expected);
}

bool Question::take(Answer answer) {
    int expected = Pending;
    return state.compare_exchange_strong(expected, answer);
}

Question& question() {
    static Question q;
    return q;
}

Answer refusal(bool notStarted, bool stopped, bool alreadyOpen) {
    if (notStarted) return NotStarted;
    if (stopped) return Stopped;
    if (alreadyOpen) return AlreadyOpen;
    return NotHomeScreen;
}

bool answer(const void* sender, Answer answer) {
    if (sender != &question()) return true;
    return question().take(answer);
}

}  // namespace ShellTestManCal
