// The remote "mancal" asked of the family's main menu, which alone knows
// whether it can open the manual-calibration options now (its home screen on
// the home page): the server asks, waits for the answer and replies with it,
// so that "OK" means the options were opened and a refusal says why not.
//
//   server:    ShellTestManCal::Question& q = ShellTestManCal::question();
//              q.ask();  menu->gen(new EvMoxStartManCal(), &q);
//              ShellTestManCal::Answer a = q.await(waitMs, poll);
//   main menu: if (ShellTestManCal::answer(ev->getSender(), ShellTestManCal::Opened)) open the options;
#pragma once

#include <atomic>

namespace ShellTestManCal {

enum Answer : int {
    Pending = 0,
    Opened,
    // Open already: answered as opened, nothing more is done.
    AlreadyOpen,
    // Refusals, each with its reason (reasonOf).
    NotHomePage,
    NotHomeScreen,
    NotStarted,
    Stopped,
    NoAnswer,
    NoCalibration,
    SafeStateUnconfirmed,
};

// The reply text's reason of a refusal ("Not available - ..."); null for
// Opened and AlreadyOpen.
const char* reasonOf(Answer answer);

// Why a main menu not on its home screen refuses the request: its start not
// done (the menu not up yet), the system stopped, the options open already,
// else another screen than home.
Answer refusal(bool notStarted, bool stopped, bool alreadyOpen);

// A main menu that answers the remote request (a menu that does not, a
// stand-in, is sent the request as before and is not waited for).
class Menu {
public:
    virtual ~Menu() = default;
};

// The one question: the server asks one at a time.
class Question {
public:
    void ask();
    // Waits up to waitMs (target time, in steps of pollMs) for the menu's
    // answer. NoAnswer when none came: the question is given up, and a late
    // answer then opens nothing.
    Answer await(int waitMs, int pollMs);
    // The menu's side: true when `answer` was taken (the menu then does what it said).
    bool take(Answer answer);

private:
    static constexpr int kIdle = -1;
    static constexpr int kGivenUp = -2;
    std::atomic<int> state{kIdle};
};

Question& question();

// The main menu's answer to EvMoxStartManCal: true when it is to act on
// `answer` (the event is the server's question and still awaited, or it came
// from anyone else); false when the server has given the question up.
bool answer(const void* sender, Answer answer);

}  // namespace ShellTestManCal
