// The label printer: the one object of the main application that drives a
// USB label printer through the printer management interface
// (PrinterManagementInterface.h). It follows one printer's events in a small
// printer state machine, tells the printer's model from its IEEE 1284 device
// ID, prints the test label of an asset's latest result (a ZPL label or a
// P-touch raster label, screens/label/LabelFormats.h) and reports the
// printer's condition to the window on screen as kit messages
// (LabelPrinterStatus), which the label-printing window turns into texts.
//
// Statechart (the framework's main thread; it has no thread of its own):
//   Idle    -EvStart->    opens the interface: EvContinue to itself when it
//                         opened, else a retry every second (the driver
//                         program may not have registered its connections
//                         yet), EvShutdown after the last one     -> Opening
//   Opening -EvContinue-> running                                 -> Running
//   Opening, Running -EvShutdown-> not running, interface closed  -> Closed
// The family start-up sends EvStart.
//
// Printer state machine: every accepted printer event (the interface's
// callback, on the main thread) and every print request (startPrint, from
// the label-printing window on the GUI side, or from the controller that
// builds it) runs the handler of the current LabelPrinterState under the
// object's lock. While the printer is out of paper the object asks the driver
// for the port status every 2 seconds, so that loading paper is noticed.
//
// Lock order: the screen's lock (the GUI kit's lock) before the printer lock.
// startPrint takes the kit's lock first (its callers, windows, hold it
// already; the raster label draws into a kit bitmap); a status message is
// posted to the screen only after the printer lock has been released.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/MoxString.h"
#include "platform/gui/PegThing.h"
#include "platform/oxf/OMProtected.h"
#include "platform/oxf/OMReactive.h"

class MoxUiScreen;
struct PegBitmap;

class MoxUsbLabelPrinter : public OMReactive, public PegThing {
public:
    // Statechart states.
    enum State { Idle = 1, Opening = 2, Running = 3, Closed = 4 };
    enum LabelPrinterState { NotConnected = 0, Ready = 1, Printing = 2, NoPaper = 3, Error = 4 };
    enum LabelPrinterModel { ModelUnknown = 0, ModelRaster = 1, ModelZpl = 2 };
    // Kit message types of the status messages.
    enum LabelPrinterStatus {
        StatusReady = 0x4001,
        StatusNoPaper = 0x4002,
        StatusNotConnected = 0x4003,
        StatusConnected = 0x4004,
        StatusError = 0x4005,
    };
    // The print request among the printer events (0..7 come from the driver).
    static constexpr uint32_t PrintRequest = 9;
    // Results of a print request: the label window's status text index.
    enum PrintResult { PrintInProgress = 0, PrintNotConnected = 1, PrintNoPaper = 2, PrintError = 3 };

    static constexpr int kOpenRetries = 10;
    static constexpr long kOpenRetryMs = 1000;
    static constexpr long kPaperPollMs = 2000;
    static constexpr size_t kDeviceIdCapacity = 1024;
    static constexpr size_t kReceivedCapacity = 1024;
    static constexpr size_t kOutputCapacity = 0x3000;

    static MoxUsbLabelPrinter* getInstance();
    // Forgets the instance (tests, for a new target): closes the interface if open.
    static void resetInstance();
    ~MoxUsbLabelPrinter() override;

    bool startBehavior() override;
    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // Stores the asset index and second-copy flag and runs a print request:
    // PrintInProgress, or why not (3 at once for asset index 0 or while not running).
    int startPrint(int assetIndex, int secondCopy);
    // The interface's event callback: the followed printer's events run the
    // printer state machine; CONNECTED makes its printer the followed one.
    void onPrinterEvent(uint32_t printerId, uint32_t event);
    // The pending-redraw word, cleared by reading it (never set: 0).
    int takePendingFlag();
    // Clears printer id, model and state and opens the interface; true when it opened.
    bool openPrinterInterface();
    // Posts a status message to the current window of the screen.
    void postStatus(int status);

    // The screen whose current window gets the status messages (the main
    // menu's); none: the screen built last.
    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }

    // Read by tests and the window (single words).
    bool isRunning() const { return running.load() != 0; }
    int getPrinterState() const { return printerState.load(); }
    int getPrinterModel() const { return printerModel.load(); }
    uint32_t getPrinterId() const { return printerId.load(); }
    int getOpenAttempts() const { return openAttempts.load(); }

private:
    MoxUsbLabelPrinter();

    // The printer state machine; the status to post after unlocking (0 none).
    int runPrinterStateMachine(uint32_t event, int* status);
    int handleNotConnected(uint32_t event, int* status);
    int handleReady(uint32_t event, int* status);
    int handlePrinting(uint32_t event, int* status);
    int handleNoPaper(uint32_t event, int* status);
    int handleError(uint32_t event, int* status);
    void clearPrinter();
    void resetPrinter();
    void pollPaperLater();

    bool printLabel();
    void readPrinterData();
    void detectModel();
    int readLastTestResult(int32_t assetIndex);
    int readAsset(int32_t assetIndex);
    int readLocation(int32_t locationIndex);
    int readClient(int32_t clientIndex);

    // Statechart steps.
    void tryToOpen();
    void shutdown();
    MoxUiScreen* screen() const;

    static void eventCallback(uint32_t printerId, uint32_t event);

    OMProtected lock;
    std::atomic<int> pendingRedraw{0};
    std::atomic<int> running{0};
    int assetIndex = 0;
    int secondCopy = 0;
    std::atomic<uint32_t> printerId{0};
    std::atomic<int> printerModel{ModelUnknown};
    std::atomic<int> printerState{NotConnected};
    std::atomic<int> openAttempts{0};
    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};

    uint8_t deviceId[kDeviceIdCapacity] = {};
    uint8_t receivedData[kReceivedCapacity] = {};
    uint8_t output[kOutputCapacity] = {};

    // Asset fields.
    MoxString AssetId;
    int32_t LocationIndex = 0;
    int32_t RetestFrequency = 0;
    // Location fields.
    MoxString LocationId;
    int32_t ClientIndex = 0;
    // Client fields.
    MoxString ClientId;
    int32_t PrintDate = 0;
    int32_t PrintNextDate = 0;
    // Test-result fields.
    int32_t TestResultIndex = 0;
    int32_t ResultAssetIndex = 0;
    int64_t DateTime = 0;  // seconds since 1970
    int32_t OverallResult = 0;
    int32_t RepairCode = 0;
    MoxString UserNotes;
    MoxString UserName;
    MoxString LicenceNumber;

    PegBitmap* canvas = nullptr;  // the raster label, kept between prints
    int lastRasterLine = 0;

    OMTimeout* retryTimeout = nullptr;
    OMTimeout* paperPoll = nullptr;
    enum ArrivedTimeout { NoTimeout, RetryTimeout, PaperPollTimeout };
    ArrivedTimeout arrived = NoTimeout;
};
