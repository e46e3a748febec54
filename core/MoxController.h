// The base of every controller: a reactive object with a statechart, the
// object that runs its current test, two display hooks for test controllers
// and the switch of the system functions (key input, fuse monitoring) around
// a test.
//
// Controllers without a thread of their own run on the framework's main
// thread. Active controllers derive from OMThread first and bind themselves:
//
//   MoxStartupController::MoxStartupController()
//       : OMThread("MoxStartupController", 127), MoxController(nullptr) {
//       setThread(this, true);
//       startBehavior();
//       start();
//   }
#pragma once

#include "platform/oxf/OMReactive.h"

class OMThread;

class MoxController : public OMReactive {
public:
    explicit MoxController(OMThread* thread = nullptr);
    ~MoxController() override;

    bool startBehavior() override;
    // Enters the initial state: sub-state and active state 1.
    void rootState_entDef() override;
    // The base consumes nothing; each controller puts its statechart here.
    int rootState_processEvent() override;

    // Test controllers show an error's text or a UI text (-1 clears it).
    virtual void showErrorNumber(int error);
    virtual void showTextMessage(short textId);

    OMReactive* getItsTest() const { return itsTest; }
    void setItsTest(OMReactive* test) { itsTest = test; }

    // Through the installed system functions (MoxSystemFunctions): registers
    // this controller with the power-down controller (a mains failure then
    // aborts its work), switches key input off when asked and fuse monitoring
    // off. Returns the fuse call's result (0 or 22).
    int disableSystemFunctions(bool disableKeys);
    // Key input and fuse monitoring back on; 0, the fuse call's error, or
    // non-zero while the power-down controller holds them off (then nothing
    // changes). The registration stays.
    int enableSystemFunctions();

private:
    OMReactive* itsTest = nullptr;
};
