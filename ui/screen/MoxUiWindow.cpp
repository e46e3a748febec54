/*
 * Gives program windows their key routing, soft-key records and event sending. Message hands each
 * key to the virtual keyHandler, whose default toggles a soft key, switches off on power, or
 * passes the key up through the kit's Message. The controller and screen links are atomics that
 * may be null, so the code that uses one first copies it into a local.
 */
#include "ui/screen/MoxUiWindow.h"

#include <cassert>

#include "core/KeypadAccess.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/oxf/OMEvent.h"
#include "platform/oxf/OMReactive.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiScreen.h"

namespace {
std::atomic<int> g_live{0};
}

MoxUiWindow::MoxUiWindow(const PegRect& rect, uint16_t style) : PegWindow(rect, style) {
    // The focus given to the window goes on to its first widget; keys the
    // widgets do not use come back up through Message.
    AddStatus(PSF_KEEPS_CHILD_FOCUS);
    ++g_live;
}

MoxUiWindow::~MoxUiWindow() {
    // Read before clearLinks empties it, or the window manager could not be told. The derived part
    // of the window is already destroyed when forgetWindow runs.
    MoxUiScreen* screen = screen_;
    clearLinks();
    if (screen != nullptr) screen->forgetWindow(this);
    --g_live;
}

int MoxUiWindow::liveCount() {
    return g_live;
}

void MoxUiWindow::clearLinks() {
    controller_ = nullptr;
    screen_ = nullptr;
}

int MoxUiWindow::Message(const PegMessage& msg) {
    if (msg.wType == PM_KEY) {
        keyHandler(msg);
        return 0;
    }
    return PegWindow::Message(msg);
}

// The last step names PegWindow::Message outright; a plain Message call would come straight back
// here and recurse without end.
void MoxUiWindow::keyHandler(const PegMessage& msg) {
    int key = msg.iData;
    if (int soft = MoxUiKeys::softKeyIndex(key); soft >= 0) {
        softKeys_[soft].state = softKeys_[soft].state != 0 ? 0 : 1;
        return;
    }
    if (key == MoxUiKeys::Power) {
        KeypadAccess::enableKeypadInterrupt(false);
        KeypadAccess::enableTestKeyInterrupt(false);
        MoxControllerRegistry::send(MoxControllerId::PowerButton, new EvMoxPowerButtonOff());
        return;
    }
    // Up to the notebook and on to the window manager's global keys.
    PegWindow::Message(msg);
}

MoxUiSoftKey* MoxUiWindow::getSoftKey(int key) {
    assert(key >= 0 && key < kSoftKeys);
    return key >= 0 && key < kSoftKeys ? &softKeys_[key] : nullptr;
}

const MoxUiSoftKey* MoxUiWindow::getSoftKey(int key) const {
    assert(key >= 0 && key < kSoftKeys);
    return key >= 0 && key < kSoftKeys ? &softKeys_[key] : nullptr;
}

uint8_t MoxUiWindow::getSoftKeyState(int key) const {
    // Tested before getSoftKey, whose assert would stop a debug build on a bad index and whose
    // null would otherwise be dereferenced.
    if (key < 0 || key >= kSoftKeys) return 0;
    return getSoftKey(key)->state;
}

uint8_t MoxUiWindow::getSoftKeyColour(int key, int colour) const {
    if (key < 0 || key >= kSoftKeys || colour < 0 || colour > 3) return 15;
    return softKeys_[key].colours[colour];
}

void MoxUiWindow::setSoftKeyState(int key, uint8_t state) {
    if (key >= 0 && key < kSoftKeys) softKeys_[key].state = state;
}

void MoxUiWindow::setSoftKeyColour(int key, int colour, uint8_t value) {
    if (key >= 0 && key < kSoftKeys && colour >= 0 && colour <= 3) softKeys_[key].colours[colour] = value;
}

void MoxUiWindow::setSoftKeyLabel(int key, int16_t label) {
    if (key >= 0 && key < kSoftKeys) softKeys_[key].label = label;
}

void MoxUiWindow::setSoftKeyLabels(int16_t key1, int16_t key2, int16_t key3, int16_t key4, int16_t key5) {
    const int16_t labels[kSoftKeys] = {key1, key2, key3, key4, key5};
    for (int i = 0; i < kSoftKeys; ++i)
        if (labels[i] != kKeepLabel) softKeys_[i].label = labels[i];
}

bool MoxUiWindow::hasSoftKeys() const {
    for (const MoxUiSoftKey& k : softKeys_)
        if (k.label != kNoText) return true;
    return false;
}

void MoxUiWindow::postLeftKey() {
    // Runs at once, not queued, and through the virtual Message, so a derived window's override
    // sees the key first.
    Message(PegMessage::Key(MoxUiKeys::Left, 0, this));
}

bool MoxUiWindow::sendToController(OMEvent* event) {
    if (event == nullptr) return false;
    // A single load, so the null test and the send use the same pointer even if clearLinks runs in
    // between.
    OMReactive* to = controller_;
    if (to == nullptr) {
        // The caller gives the event away in either case, so an event that cannot be queued is
        // disposed of here.
        event->destroyAfterDispatch();
        return false;
    }
    return to->send(event);
}
