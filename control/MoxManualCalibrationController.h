// Runs the manual calibration: the technician picks an option in the options
// window, and this controller leads him through the option's steps (the
// option table, ManCalStepData) in the calibration window, calling the
// option's step object to switch the hardware, take its readings and compute
// the option's constants.
//
// Each measuring phase's constants are written to the calibration database
// (Calibration::set) as soon as the step that completes the phase has them,
// so an option left later keeps the phases it finished. A phase with a
// constant that is not finite is refused whole: its gain and offset come
// from the same readings, and one stored without the other would be wrong.
//
// Every way out of a running option puts the step's hardware to rest
// (cleanUp) and takes the instrument's safe state (CleanUp::makeSafe); a
// safe state that cannot be confirmed is logged and shown in a pop-up, and
// the option does not count as calibrated.
//
// An abort shows "ERROR: CALIBRATION ABORTED" in the window for 2 s (a
// framework timeout; the main thread goes on) before the options come back.
// The window is reached through the screen, under its lock, each time; no
// window pointer is kept.
//
// Built on MoxController, not on the bare reactive class, so that the
// power-down controller can tell it of a mains failure (EvTestAborted(36)).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/MoxController.h"
#include "core/MoxManCalResults.h"
#include "ui/windows/MoxUiManCalOptionsWindow.h"

class MoxManualCalibration;
class MoxUiScreen;
class OMTimeout;
struct ManCalStepRecord;

class MoxManualCalibrationController : public MoxController, public MoxUiManCalProgress {
public:
    // Root states; the calibrating sub-states below.
    enum State { Idle = 1, Calibrating = 2, AbortShown = 3 };
    enum SubState { NoSubState = 0, StartOption, WaitForInput, Measuring, ConstantsStored, StepDone, NextStep };

    static constexpr int kOptionCount = 14;
    static constexpr int kStepCount = 20;
    static constexpr int kAbortPauseMs = 2000;
    // The reference given by TEST on a step that lets TEST stand in for its value.
    static constexpr double kTestReference = -1.0;

    static MoxManualCalibrationController* getInstance();
    // Forgets the instance: the next getInstance builds it afresh (tests, for a new target).
    static void resetInstance();
    ~MoxManualCalibrationController() override;

    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }
    MoxUiScreen* getItsMoxUiScreen() const { return itsMoxUiScreen; }

    // 1 once option n has run to its last step since the start (cleared by an
    // abort); 0 otherwise and outside 1..14.
    int isOptionCalibrated(int option) const override;

    // The step object of option n; the controller owns it (the old one is
    // destroyed). Null leaves the option without one: every step call then
    // counts as failed.
    void setStepObject(int option, MoxManualCalibration* object);
    MoxManualCalibration* getStepObject(int option) const;

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    int getState() const { return rootState_subState; }
    int getSubState() const { return calibratingSubState; }
    int getSelectedOption() const { return selectedOption; }
    int getStepIndex() const { return stepIndex; }
    double getReference() const { return reference; }
    // The result of the last safe state taken (0 confirmed, else 43).
    int getSafeStateResult() const { return safeStateResult; }

private:
    MoxManualCalibrationController();

    void enterRoot(int state);
    void enterSub(int sub);
    int processCalibrating();
    int processAbortShown();

    const ManCalStepRecord* currentStep() const;
    MoxManualCalibration* currentObject() const;
    bool uses230V() const;

    void startOption(int option);
    void showStep(int step);
    void giveReference(double value);
    void writeConstants(const MoxManCalResults& results);
    void stepDone();
    void advance();

    // The ways out of a running option.
    void leave(bool cleanUpStep);
    void cancel();
    void escape();
    void abort(bool cleanUpStep);
    void returnToOptions();
    void abortPauseOver();

    int takeSafeState();
    // An error of the option's start (the board's outputs not to be had) in a pop-up.
    void showError(int error);

    std::unique_ptr<MoxManualCalibration> stepObjects[kOptionCount + 1];
    uint8_t optionDone[kOptionCount + 1] = {};
    int selectedOption = 0;
    int stepIndex = 0;
    double reference = 0.0;
    int calibratingSubState = NoSubState;
    // A valid option with its window: the hardware may have been touched.
    bool optionRunning = false;
    // The safe state of this way out has been taken (and shown when it failed).
    bool safeStateTaken = false;
    int safeStateResult = 0;
    // The board's outputs are this option's from its start to its end.
    bool ownsOutputs = false;
    OMTimeout* abortTimeout = nullptr;

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
};
