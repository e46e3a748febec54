// The barcode reader: turns the key messages of a USB barcode scanner (or any
// USB keyboard) into scanned texts for the window on screen.
//
// The USB monitor program sends one message per key press and per key
// release on the connection "KeyData" (8 bytes: the key word, 0). The driver
// receives them on its own framework thread into a ring of key words; while
// scanning is on, every 500 ms it assembles the pending words into one text
// ended by Enter and posts it to the current window of its screen as a kit
// message:
//   wType   kScanMessage (0x4000, the kit's first user message)
//   iData   the key words consumed for the text, the Enter included
//   pData   the text: UTF-8, NUL-ended, at most 255 characters; it stays
//           valid until three further texts have been posted (four buffers
//           are used in turn)
// The larger family's home page answers it with EvMoxUsbBarcodeScanDataAvail
// to the main-menu controller.
//
// Key word: bits 0-7 the HID usage, bit 16 set on a press; bits 12-15 the
// modifiers (Shift 0x2000), bits 8-10 the lock LEDs. Characters come from the
// release words (BarcodeKeyTable, the UK PC layout), Shift choosing the row;
// presses, modifier keys (usages 0x90 and up) and keys without an entry give
// none. The Latin-1 characters of the table (pound 0xA3, not 0xAC) are posted
// as their UTF-8 forms.
//
// Statechart (thread "MoxUsbBarcodeScanner", priority 100, fixed queue of 100):
//   Idle       -EvStart->  initialise: "KeyData" requested, the receive
//                          armed; EvContinue to itself, else EvShutdown -> Connecting
//   Connecting  while "KeyData" cannot be requested (the programs of the
//               instrument start side by side, so the USB monitor may not
//               have registered it yet) initialise runs again every second,
//               up to kConnectRetries times, before the EvShutdown
//   Connecting -EvMoxUsbStartBarcodeScanData-> remembered (startPending)
//   Connecting -EvContinue-> (a remembered start is sent again)      -> Ready
//   Connecting, Ready -EvShutdown-> the receive activity closed      -> Stopped
//   Ready      -EvMoxUsbStartBarcodeScanData-> pending words dropped -> Scanning
//   Scanning   entry and every 500 ms: processRing
//   Scanning   -EvMoxUsbStopBarcodeScanData-> poll cancelled         -> Ready
// Stopped is final. The family start-up sends EvStart; the main-menu and
// test-group controllers switch scanning on and off.
//
// The ring keeps the newest 1023 words: a word that arrives when it is full
// overwrites the oldest unread one; a poll with more than 255 pending words
// drops the oldest down to 255. A "KeyData" still not there after the last
// retry, or a receive activity that cannot be made or armed, leaves the
// driver Stopped with a console line and without a word to the user; when
// the monitor's end of "KeyData" closes, the driver receives no more (it
// goes on polling what it has).
//
// The receive handler, the statechart and the assembly all run on the
// driver's thread, so the ring needs no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/gui/PegMessage.h"
#include "platform/kernel/Kernel.h"
#include "platform/oxf/OMActivityHandler.h"
#include "platform/oxf/OMReactive.h"
#include "platform/oxf/OMThread.h"

class MoxUiScreen;

// The UK PC keyboard layout by HID usage: row 0 unshifted, row 1 shifted; 0
// where a key gives no character. Bytes above 0x7F are Latin-1.
constexpr int kBarcodeKeyUsages = 144;
extern const unsigned char BarcodeKeyTable[2][kBarcodeKeyUsages];

class MoxUsbBarcodeScannerDriver : public OMThread, public OMReactive {
public:
    enum State { Idle = 1, Connecting = 2, Ready = 3, Scanning = 4, Stopped = 5 };

    static constexpr const char* kThreadName = "MoxUsbBarcodeScanner";
    static constexpr int kThreadPriority = 100;
    static constexpr long kThreadStack = 32768;
    static constexpr int kEventQueue = 100;
    static constexpr Value kActivityPriority = 100;
    static constexpr const char* kKeyDataName = "KeyData";

    static constexpr uint32_t kRingWords = 1024;
    static constexpr int kTextBuffers = 4;
    static constexpr size_t kTextBufferBytes = 1024;
    // The most key words one text is assembled from (and characters it has).
    static constexpr uint32_t kMaxTextWords = 255;
    static constexpr long kPollMs = 500;
    // "KeyData" is asked for at EvStart and, while it is not there, again
    // every kConnectRetryMs, kConnectRetries times.
    static constexpr int kConnectRetries = 10;
    static constexpr long kConnectRetryMs = 1000;
    static constexpr uint16_t kScanMessage = FIRST_USER_MESSAGE;

    // Key word bits.
    static constexpr uint32_t kUsageMask = 0xFF;
    static constexpr uint32_t kShiftBit = 0x2000;
    static constexpr uint32_t kPressBit = 0x10000;
    static constexpr char kEnter = '\r';

    static MoxUsbBarcodeScannerDriver* getInstance();
    // Forgets the instance (tests, for a new target): its thread ends and its
    // receive activity is closed.
    static void resetInstance();
    ~MoxUsbBarcodeScannerDriver() override;

    void rootState_entDef() override;
    int rootState_processEvent() override;
    bool isTimeoutWanted(const OMTimeout* timeout) override;

    // The screen whose current window gets the texts (the main menu's);
    // none: the screen built last.
    void setItsMoxUiScreen(MoxUiScreen* screen) { itsMoxUiScreen = screen; }

    // The character of a key word (a byte of BarcodeKeyTable); false for a
    // press, a usage of 0x90 or more, or a key without one.
    static bool translateKey(uint32_t word, char* character);

    // Read by tests (single words).
    int getState() const { return rootState_active; }
    // Assemblies run since the start (one on entering Scanning, one per poll),
    // counted once each has posted its text.
    int getPolls() const { return polls.load(); }
    // Key words received since the start.
    uint32_t getReceivedWords() const { return receivedWords.load(); }
    // Requests of "KeyData" made since EvStart (1 + the retries).
    int getConnectAttempts() const { return connectAttempts.load(); }

private:
    MoxUsbBarcodeScannerDriver();

    void enter(State next);
    void enterReady();
    void enterScanning();
    void enterStopped();

    // One try of initialise: EvContinue to itself when it connected, a retry
    // in kConnectRetryMs while "KeyData" cannot be requested and retries are
    // left, else EvShutdown.
    void tryToConnect();
    // Requests "KeyData", creates the receive activity on this thread's task
    // and arms it; false at the first failure (keyData is still NullObject
    // when the request failed).
    bool initialise();
    // Clears the receive buffer record and starts one receive on "KeyData".
    bool armReceive();
    // The receive activity's handler (on this thread): stores the key word
    // and returns "KeyData" with the buffer for the next receive.
    static Object onKeyData(Address argument, Activity activity, Error status, Buffer** buffers);
    void storeKeyWord();
    // One text, when an Enter is among the pending words: posted, its words consumed.
    void processRing();
    void discardPending();
    uint32_t pendingWords() const { return (writeIndex - readIndex) % kRingWords; }
    void postText(const char* text, uint32_t words);
    MoxUiScreen* screen() const;

    uint32_t ring[kRingWords] = {};
    uint32_t writeIndex = 0;
    uint32_t readIndex = 0;
    char textBuffers[kTextBuffers][kTextBufferBytes] = {};
    int nextTextBuffer = 0;
    uint8_t startPending = 0;

    Connection keyData = NullObject;
    Activity receiveActivity = NullObject;
    OMActivityHandler handlerRecord;
    Buffer receiveBuffer{LastBuffer, 0, 0, 0};

    OMTimeout* pollTimeout = nullptr;
    OMTimeout* retryTimeout = nullptr;

    std::atomic<MoxUiScreen*> itsMoxUiScreen{nullptr};
    std::atomic<int> polls{0};
    std::atomic<uint32_t> receivedWords{0};
    std::atomic<int> connectAttempts{0};
};
