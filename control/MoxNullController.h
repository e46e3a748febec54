// Measures the resistance of the test lead (or of the extension lead) for
// the lead-null window, which decides whether it is stored as the null that
// bond and continuity results subtract.
//
// TEST on the window sends EvMoxUiTestOnNull (0 lead, 1 extension lead). A
// model with the earth-bond measurement (capability feature 1) measures a
// 2 s bond at 10 A without the relay check and without the bond test's own
// null check; the others a 2 s forward-only continuity without the relay
// check. The reading goes to the window's saveNullValue; an aborted
// measurement (Esc on the window, a mains loss, a test error) hands it 20 ohms,
// above every limit, so nothing is stored.
//
// Every way out waits until the test object is idle again, puts back the test
// flags changed for the null exactly as they were (a relay self-check never
// stays off for later tests) and switches the system functions on again.
// The window is reached through page 0 of the screen, only while that is a
// null window opened for this controller; no window pointer is kept.
//
// State numbers (read by the window): 4 idle, 3 measuring, 5 finished and 6
// aborted while the test object winds down.
#pragma once

#include "control/SingleTestController.h"

class MoxNullController : public SingleTestController {
public:
    enum State { Measuring = 3, Idle = 4, Finished = 5, Aborted = 6 };
    static constexpr int kDurationS = 2;
    static constexpr int kBond10A = 1;
    // What an aborted measurement hands the window: above both null limits.
    static constexpr double kAbortedValue = 20.0;

    static MoxNullController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxNullController() override;

    int rootState_processEvent() override;

    // The error's text in the null window's info box.
    void showErrorNumber(int error) override;

    unsigned char getExtensionLead() const { return extensionLead; }

private:
    MoxNullController();

    void start(unsigned char lead);
    void finished(double value);
    void aborted(int error);
    // Once the test object is idle: ends the null.
    void testIdleAgain() override { end(); }
    void end();
    void restoreTestFlags();
    // saveNullValue on the null window, when it is still page 0.
    void handToWindow(double value);

    unsigned char extensionLead = 0;
    // The value the window gets at the end.
    double handedValue = 0.0;

    // The flags the null changed, and what they were before.
    bool bondFlagsChanged = false;
    bool bondRelayCheck = true;
    int bondSafetyCheck = 0;
    bool continuityFlagsChanged = false;
    bool continuityRelayCheck = true;
    bool continuityForwardOnly = false;
};
