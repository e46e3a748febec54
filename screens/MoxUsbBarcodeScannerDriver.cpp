/*
 * Collects key words on one path and turns them into texts on another, with the ring between them.
 * Each completed receive enters onKeyData, which stores its word at writeIndex and asks for the
 * next receive through its return value. In Scanning, a repeating timeout runs processRing, which
 * reads from readIndex, copies a finished line into one of the text buffers and hands it to
 * postText. rootState_processEvent decides which events count in which state, and the connection
 * must be requested, given an activity and armed, in that order, before Ready is reached.
 */
#include "screens/MoxUsbBarcodeScannerDriver.h"

#include <cstring>
#include <string>

#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "drivers/DriverLog.h"
#include "platform/gui/PegKit.h"
#include "platform/kernel/Settings.h"
#include "ui/screen/MoxUiScreen.h"

// clang-format off
const unsigned char BarcodeKeyTable[2][kBarcodeKeyUsages] = {
    {
        // 0x00
        0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l',
        // 0x10
        'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '1', '2',
        // 0x20: 40 Enter, 43 Tab, 44 space
        '3', '4', '5', '6', '7', '8', '9', '0', '\r', 0, 0, '\t', ' ', '-', '=', '[',
        // 0x30
        ']', '\\', '#', ';', '\'', '`', ',', '.', '/', 0, 0, 0, 0, 0, 0, 0,
        // 0x40
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x50: the keypad from 84 (88 keypad Enter)
        0, 0, 0, 0, '/', '*', '-', '+', '\r', '1', '2', '3', '4', '5', '6', '7',
        // 0x60
        '8', '9', '0', '.', '\\', 0, 0, '=', 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x70
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x80
        0, 0, 0, 0, 0, ',', '=', 0, 0, 0, 0, 0, 0, 0, 0, 0,
    },
    {
        // 0x00
        0, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',
        // 0x10
        'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '!', '"',
        // 0x20: 32 the pound sign (Latin-1)
        0xA3, '$', '%', '^', '&', '*', '(', ')', '\r', 0, 0, '\t', ' ', '_', '+', '{',
        // 0x30: 53 the not sign (Latin-1)
        '}', '|', '~', ':', '@', 0xAC, '<', '>', '?', 0, 0, 0, 0, 0, 0, 0,
        // 0x40
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x50
        0, 0, 0, 0, '/', '*', '-', '+', '\r', '1', '2', '3', '4', '5', '6', '7',
        // 0x60
        '8', '9', '0', '.', '|', 0, 0, '=', 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x70
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x80
        0, 0, 0, 0, 0, ',', '=', 0, 0, 0, 0, 0, 0, 0, 0, 0,
    },
};
// clang-format on

namespace {

MoxInstance<MoxUsbBarcodeScannerDriver> singleton;

// __VA_OPT__ adds the comma only when arguments follow, so a message with a format alone still
// compiles.
#define SCANNER_ERROR(format, ...) DRV_ERROR("MoxUsbBarcodeScanner", format __VA_OPT__(, ) __VA_ARGS__)
#define SCANNER_WARNING(format, ...) DRV_WARNING("MoxUsbBarcodeScanner", format __VA_OPT__(, ) __VA_ARGS__)

// A text of at most kMaxTextWords characters, each at most two bytes of UTF-8, and its NUL.
constexpr size_t kWorkBytes = 2 * MoxUsbBarcodeScannerDriver::kMaxTextWords + 1;
// With 255 words this is 2 * 255 + 1 = 511 bytes against 1024; the memcpy in processRing has no
// check of its own and relies on it.
static_assert(kWorkBytes <= MoxUsbBarcodeScannerDriver::kTextBufferBytes, "a text fits its buffer");

// The receive buffer record as every receive starts with it: one immediate buffer, the last.
constexpr Buffer kEmptyReceiveBuffer{LastBuffer, 0, 0, 0};

}  // namespace

MoxUsbBarcodeScannerDriver* MoxUsbBarcodeScannerDriver::getInstance() {
    // The lambda is written inside a member function, which is what lets it reach the private
    // constructor.
    return singleton.get([] { return new MoxUsbBarcodeScannerDriver; });
}

void MoxUsbBarcodeScannerDriver::resetInstance() {
    singleton.reset();
}

// The handler record carries this object's address, which onKeyData gets back as its argument.
// start() stays last, so the members and the initial state are set up before the thread runs.
MoxUsbBarcodeScannerDriver::MoxUsbBarcodeScannerDriver()
    : OMThread(kThreadName, kThreadPriority, kThreadStack, kEventQueue, false),
      OMReactive(nullptr),
      handlerRecord(reinterpret_cast<Address>(this), &MoxUsbBarcodeScannerDriver::onKeyData) {
    setThread(this, true);
    startBehavior();
    start();
}

MoxUsbBarcodeScannerDriver::~MoxUsbBarcodeScannerDriver() {
    // Dispatching ends before the timeouts and the activity are taken down, since the event
    // handling uses both.
    endDispatching();
    cancelTimeout(pollTimeout);
    pollTimeout = nullptr;
    cancelTimeout(retryTimeout);
    retryTimeout = nullptr;
    // enterStopped may have closed the activity already and left NullObject, so it is closed once
    // only.
    if (receiveActivity != NullObject) {
        CloseActivity(receiveActivity);
        receiveActivity = NullObject;
    }
}

// ---- statechart ---------------------------------------------------------------------------

void MoxUsbBarcodeScannerDriver::rootState_entDef() {
    enter(Idle);
}

// There are no nested states, so both fields hold the same value; rootState_processEvent and
// getState read rootState_active.
void MoxUsbBarcodeScannerDriver::enter(State next) {
    rootState_subState = next;
    rootState_active = next;
}

// Both timeouts reach rootState_processEvent under the same event id, so a timeout matching
// neither pointer has to be turned away here.
bool MoxUsbBarcodeScannerDriver::isTimeoutWanted(const OMTimeout* timeout) {
    // The retries belong to Connecting and the polls to Scanning: the state
    // tells which one arrived.
    return takeTimeout(pollTimeout, timeout) || takeTimeout(retryTimeout, timeout);
}

// Handles one event according to the active state. An event the state does not list is returned as
// not consumed and changes nothing; Stopped falls to the default branch, which is what makes it
// final.
int MoxUsbBarcodeScannerDriver::rootState_processEvent() {
    const OMEvent* event = getCurrentEvent();
    if (event == nullptr) return eventNotConsumed;
    const int id = event->getId();
    switch (static_cast<int>(rootState_active)) {
        case Idle:
            if (id != EvStart::Id) return eventNotConsumed;
            enter(Connecting);
            // Zeroed before the call, because tryToConnect counts itself and the first try must be
            // number 1.
            connectAttempts.store(0);
            tryToConnect();
            return eventConsumed;
        case Connecting:
            if (id == OMEvent::TimeoutEventId) {
                // Only the pending retry gets here (isTimeoutWanted).
                tryToConnect();
                return eventConsumed;
            }
            if (id == EvMoxUsbStartBarcodeScanData::Id) {
                // A flag and not a count: several starts while connecting lead to one start in
                // Ready.
                startPending = 1;
                return eventConsumed;
            }
            if (id == EvContinue::Id) {
                enterReady();
                return eventConsumed;
            }
            if (id == EvShutdown::Id) {
                // A retry left running would fire after the driver has stopped.
                cancelTimeout(retryTimeout);
                retryTimeout = nullptr;
                enterStopped();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Ready:
            if (id == EvMoxUsbStartBarcodeScanData::Id) {
                // The receive stays armed in Ready, so keys struck there are already in the ring.
                // Without this step they would be put in front of the first scanned text.
                discardPending();
                enterScanning();
                return eventConsumed;
            }
            if (id == EvShutdown::Id) {
                enterStopped();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Scanning:
            if (id == OMEvent::TimeoutEventId) {
                // Only the pending poll gets here (isTimeoutWanted).
                processRing();
                polls.fetch_add(1);
                // Each poll schedules the next one after its own work, so no second poll is
                // pending while processRing runs.
                pollTimeout = scheduleTimeout(kPollMs);
                // The state stays Scanning, so a later stop event is still accepted.
                if (pollTimeout == nullptr) SCANNER_ERROR("no timeout for the next poll; scanning halts\n");
                return eventConsumed;
            }
            if (id == EvMoxUsbStopBarcodeScanData::Id) {
                cancelTimeout(pollTimeout);
                pollTimeout = nullptr;
                enterReady();
                return eventConsumed;
            }
            return eventNotConsumed;
        default:
            return eventNotConsumed;
    }
}

// Reached from Connecting and again after each stop. The remembered start is cleared before it is
// sent, so a later return to Ready does not repeat it; sending it as an event takes it through the
// Ready branch, which drops the pending words first.
void MoxUsbBarcodeScannerDriver::enterReady() {
    enter(Ready);
    if (startPending != 0) {
        // A start that came while connecting.
        startPending = 0;
        gen(new EvMoxUsbStartBarcodeScanData());
    }
}

// Runs straight after discardPending, so the processRing here normally finds nothing and returns
// at once; keys are picked up from the first timeout on.
void MoxUsbBarcodeScannerDriver::enterScanning() {
    enter(Scanning);
    processRing();
    polls.fetch_add(1);
    pollTimeout = scheduleTimeout(kPollMs);
    if (pollTimeout == nullptr) SCANNER_ERROR("no timeout for the polls; nothing will be scanned\n");
}

void MoxUsbBarcodeScannerDriver::enterStopped() {
    // The receive closes first: whoever sees the state Stopped finds no
    // receive left to take a key.
    if (receiveActivity != NullObject) {
        const Error e = CloseActivity(receiveActivity);
        // Cleared even when closing failed: onKeyData then rejects a late completion, and the
        // destructor does not close the activity a second time.
        receiveActivity = NullObject;
        if (e != Success) SCANNER_WARNING("closing the receive activity failed: %d [%s]\n", e, ErrorString(e));
    }
    enter(Stopped);
}

// ---- receiving ----------------------------------------------------------------------------

void MoxUsbBarcodeScannerDriver::tryToConnect() {
    // fetch_add returns the old value, so adding 1 gives the number of this try.
    const int attempt = connectAttempts.fetch_add(1) + 1;
    if (initialise()) {
        gen(new EvContinue());
        return;
    }
    // The USB monitor starts beside this program and may not have registered
    // "KeyData" yet. Anything else that failed will not mend by waiting.
    if (keyData == NullObject && attempt <= kConnectRetries) {
        // Tries 1 to 10 can wait here; the 11th falls through to the shutdown. A NullObject in
        // keyData tells a failed request from a failure in a later step of initialise.
        retryTimeout = scheduleTimeout(kConnectRetryMs);
        if (retryTimeout != nullptr) return;
        SCANNER_ERROR("no timeout for the next try\n");
    }
    SCANNER_ERROR("no connection to the USB monitor after %d %s; nothing will be scanned\n", attempt,
                  attempt == 1 ? "try" : "tries");
    // If the activity was created but could not be armed, it is still open here; enterStopped
    // closes it when this event is handled.
    gen(new EvShutdown());
}

bool MoxUsbBarcodeScannerDriver::initialise() {
    // Read anew on each try. An empty setting counts as a failed request without calling the
    // kernel, so it is retried in the same way.
    const std::string password = settings::get("rm_password");
    Error e = password.empty() ? ResourceNotAvailable : RequestResource(&keyData, kKeyDataName, password.c_str());
    if (e != Success) {
        // tryToConnect tests this value to decide whether another try is worthwhile.
        keyData = NullObject;
        SCANNER_WARNING("cannot request \"KeyData\" (try %d): %d [%s]\n", connectAttempts.load(), e, ErrorString(e));
        return false;
    }
    e = CreateActivity(CurrentTask(), kActivityPriority, false, handlerRecord.id(), &receiveActivity);
    if (e != Success) {
        receiveActivity = NullObject;
        SCANNER_ERROR("cannot create the receive activity: %d [%s]\n", e, ErrorString(e));
        return false;
    }
    return armReceive();
}

// Starts the first receive only; the later ones follow from what onKeyData returns. The kernel is
// given the address of a member, so the activity must be closed before the object goes.
bool MoxUsbBarcodeScannerDriver::armReceive() {
    receiveBuffer = kEmptyReceiveBuffer;
    const Error e = AsynchronousReceive(receiveActivity, keyData, &receiveBuffer);
    if (e != Success) {
        SCANNER_ERROR("cannot receive on \"KeyData\": %d [%s]\n", e, ErrorString(e));
        return false;
    }
    return true;
}

Object MoxUsbBarcodeScannerDriver::onKeyData(Address argument, Activity activity, Error status, Buffer** buffers) {
    auto* self = reinterpret_cast<MoxUsbBarcodeScannerDriver*>(argument);
    // A completion of an activity closed since is not ours any more.
    if (self == nullptr || activity != self->receiveActivity || self->receiveActivity == NullObject) return 0;
    if (status == Success) {
        self->storeKeyWord();
    } else if (status == OtherEndOfTransferClosed || status == ObjectIsClosed) {
        // The monitor's end is gone: every further receive would fail at once.
        SCANNER_WARNING("\"KeyData\" closed (%d [%s]); no more keys are received\n", status, ErrorString(status));
        return 0;
    } else {
        // Other failures are logged and fall through to the next receive, so one bad transfer does
        // not end the reception.
        SCANNER_WARNING("receive on \"KeyData\" failed: %d [%s]\n", status, ErrorString(status));
    }
    // storeKeyWord has reset the record after a success; this covers the failed receive, which
    // skips it.
    self->receiveBuffer = kEmptyReceiveBuffer;
    *buffers = &self->receiveBuffer;
    return self->keyData;
}

void MoxUsbBarcodeScannerDriver::storeKeyWord() {
    // The key word: the message's first four bytes.
    ring[writeIndex] = static_cast<uint32_t>(receiveBuffer.TheAddress);
    // Equal indices mean an empty ring, so one slot stays unused. With readIndex 0 and writeIndex
    // 1023, the word goes into slot 1023, writeIndex wraps to 0 and readIndex moves to 1, giving
    // up the word in slot 0.
    writeIndex = (writeIndex + 1) % kRingWords;
    // A full ring gives up its oldest word rather than appear empty.
    if (writeIndex == readIndex) readIndex = (readIndex + 1) % kRingWords;
    receivedWords.fetch_add(1);
    receiveBuffer = kEmptyReceiveBuffer;
}

void MoxUsbBarcodeScannerDriver::discardPending() {
    // The words stay in the array, but pendingWords now gives 0 and later words overwrite them.
    readIndex = writeIndex;
}

// ---- assembling ---------------------------------------------------------------------------

bool MoxUsbBarcodeScannerDriver::translateKey(uint32_t word, char* character) {
    // Example: 0x2004 is a release of usage 4 with Shift and gives 'A'; 0x10004 is a press and
    // gives nothing. Shift is taken from the release word itself.
    if ((word & kPressBit) != 0) return false;
    const uint32_t usage = word & kUsageMask;
    // The mask lets through values up to 255, but a table row has 144 entries.
    if (usage >= static_cast<uint32_t>(kBarcodeKeyUsages)) return false;
    const unsigned char c = BarcodeKeyTable[(word & kShiftBit) != 0 ? 1 : 0][usage];
    if (c == 0) return false;
    *character = static_cast<char>(c);
    return true;
}

void MoxUsbBarcodeScannerDriver::processRing() {
    uint32_t n = pendingWords();
    if (n == 0) return;
    if (n > kMaxTextWords) {
        // The oldest go.
        readIndex = (writeIndex + kRingWords - kMaxTextWords) % kRingWords;
        n = kMaxTextWords;
    }
    // Assembled apart from textBuffers, so a poll that finds no Enter leaves the texts already
    // posted untouched.
    char work[kWorkBytes];
    size_t length = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char c = 0;
        // A skipped word still counts in i and is consumed with the text.
        if (!translateKey(ring[(readIndex + i) % kRingWords], &c)) continue;
        if (c != kEnter) {
            // char may be signed, in which case 0xA3 would be negative and pass as below 0x80.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                work[length++] = c;
            } else {
                // Latin-1 as UTF-8.
                work[length++] = static_cast<char>(0xC0 | (byte >> 6));
                work[length++] = static_cast<char>(0x80 | (byte & 0x3F));
            }
            continue;
        }
        work[length] = '\0';
        char* text = textBuffers[nextTextBuffer];
        std::memcpy(text, work, length + 1);
        // Example: the key 7 and then Enter, each a press and a release, give the text "7" and 4
        // words.
        const uint32_t words = i + 1;
        postText(text, words);
        // The words are consumed even if postText found no window, so such a text is lost, not
        // shown later.
        readIndex = (readIndex + words) % kRingWords;
        nextTextBuffer = (nextTextBuffer + 1) % kTextBuffers;
        // One text per poll: words after this Enter wait for the next one. An Enter on its own
        // posts an empty text.
        return;
    }
    // No Enter yet: the words wait for the next poll.
}

MoxUiScreen* MoxUsbBarcodeScannerDriver::screen() const {
    // Loaded once, so a change by setItsMoxUiScreen between the test and the use cannot matter.
    MoxUiScreen* s = itsMoxUiScreen.load();
    return s != nullptr ? s : MoxUiScreen::getInstance();
}

void MoxUsbBarcodeScannerDriver::postText(const char* text, uint32_t words) {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    // Under the screen's lock, so the window cannot go before its message is queued.
    MoxUiScreen::Lock guard(*s);
    MoxUiWindow* window = s->getCurrentWindow();
    if (window == nullptr) return;
    // processRing passes at most 255 words, so the narrowing to 16 bits loses nothing.
    PegMessage message(kScanMessage, window, static_cast<int16_t>(words));
    // The message carries only the pointer, which is why the text must lie in textBuffers and not
    // in the local array of processRing.
    message.pData = const_cast<char*>(text);
    PegKit::Post(message);
}
