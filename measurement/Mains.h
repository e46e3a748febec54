// The supply the instrument is plugged into: voltage, line polarity, wiring,
// frequency, which live test socket may be used, and switching a socket on.
// All operations return 0 or an error number unless said otherwise. Every
// reading holds the analogue front end's lock (ADC::frontEnd) from its
// select to the end of its burst; the checks of several readings hold it
// throughout. Any thread may call.
#pragma once

#include "platform/oxf/OMProtected.h"

class Mains : public OMProtected {
public:
    enum Polarity { PolarityNormal = 1, PolarityReversed = 2 };
    // Live test sockets, numbered as the supply-voltage codes.
    enum Socket { Socket230V = 1, Socket120V = 2, Socket110V = 3 };

    // Built on first use; the calibration constants must be readable by then.
    static Mains* getInstance();
    // For a fresh target: the next getInstance reads the constants again.
    static void resetInstance();

    // Calibrated live-neutral voltage; 77 when out of range (the value is kept).
    int getInputRMSVoltage(double* volts);
    int getMainsPolarity(int* polarity);
    int checkSupplyWiring();
    int criticalMainsTests();
    int getMainsFrequency(double* hertz);
    int checkMainsFrequency(double hertz);
    int checkInputVoltage(double volts);
    int getAvailableLiveTestSockets(bool sockets[4]);
    bool isLiveTestSocketAvailable(const int* socket);
    int enableTestSocket(const int* socket);
    bool isCentreTappedSupply() const { return centreTapped; }
    int initCalConstants();
    bool isCalibrated() const { return calibrated; }

private:
    Mains();
    ~Mains() override = default;
    // Gain x1, the channel, 30 ms, one standard burst.
    int readChannel(int channel, double* volts, int* failedStep);
    // The constants read again when the store changed since (a manual
    // calibration); whether they could be read. Under the front end's lock.
    bool calibrationCurrent();

    double mainsVoltageGain = 0.0;
    double testVoltageGain = 0.0;
    bool centreTapped = false;
    bool calibrated = false;
    unsigned calibrationChanges = 0;  // Calibration::changes() when they were read
};
