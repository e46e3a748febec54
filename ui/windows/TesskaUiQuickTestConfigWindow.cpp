/*
 * Lays out a column of labels and combo boxes, fills it from the configuration and the current
 * user's settings, and writes each choice back as it is made. The position number ties the parts
 * together: it indexes labels_, boxes_ and storedIndex_, gives a box its id, and picks the row or
 * user bit to save. A selection runs from Message through choiceMade to saveSetting, which ends in
 * saveConfiguration for a duration or saveUserBit for an option. The result decides whether
 * storedIndex_ moves on or the list is put back.
 */
#include "ui/windows/TesskaUiQuickTestConfigWindow.h"

#include <initializer_list>
#include <string>

#include "core/MoxConfiguration.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/windows/TesskaUiSetupTestGroupBase.h"

namespace {

using Base = TesskaUiSetupTestGroupBase;
using C = MoxConfiguration;

constexpr int16_t kNoLabel = -1;
constexpr int16_t kInfinite = txt::Infinite;
constexpr int16_t kOff = txt::Off;
constexpr int16_t kOn = txt::On;
// A signal of the kit nothing here uses (128 + 16 x 9 + 12): dropped.
constexpr uint16_t kDroppedSignal = 284;
// A list reaches no closer than this to the window's bottom edge.
constexpr int kListRoomMargin = 40;

// The order matters: the four durations must stay 1 to 4, because they index kDurations and the
// constructor takes every position from RisoTime up to IpeTime as a duration.
enum Position { Heading = 0, RisoTime = 1, RpeTime = 2, VATime = 3, IpeTime = 4, Misc = 5, Reverse = 6, MeasurePE = 7 };

struct Duration {
    const char* settingName;
    int (C::*get)() const;
    void (C::*set)(int);
};
// Entry 0 is empty because position 0 is the heading, and the entries after IpeTime are empty too,
// so only positions 1 to 4 may be looked up here.
const Duration kDurations[TesskaUiQuickTestConfigWindow::kLabels] = {
    {},
    {"RisoTestTime", &C::getRisoTestTime, &C::setRisoTestTime},
    {"RpeTestTime", &C::getRpeTestTime, &C::setRpeTestTime},
    {"VATestTime", &C::getVaTestTime, &C::setVaTestTime},
    {"IpeTestTime", &C::getIpeTestTime, &C::setIpeTestTime}};

// The stored duration of a row (a switch, not the table's member pointer:
// GCC's flow analysis at -O1 under the sanitizers cannot follow that one).
int storedDuration(const C& cfg, int position) {
    // IpeTime is served by the default, so any position outside 1 to 4 would also read the Ipe
    // time.
    switch (position) {
        case RisoTime:
            return cfg.getRisoTestTime();
        case RpeTime:
            return cfg.getRpeTestTime();
        case VATime:
            return cfg.getVaTestTime();
        default:
            return cfg.getIpeTestTime();
    }
}

// Durations in seconds, then "Infinite" (0: no time limit).
Base::OptionList durations(std::initializer_list<int> seconds) {
    Base::OptionList list;
    for (int s : seconds) {
        // A label is the number with "s", except that 60 becomes "1m": {50, 60} gives 50s, 1m and
        // then the Infinite entry with value 0.
        const std::string label = s == 60 ? "1m" : std::to_string(s) + "s";
        list.push_back({Base::expandLabel(label.c_str()), static_cast<int16_t>(s)});
    }
    list.push_back({Base::uiText(kInfinite), 0});
    return list;
}

Base::OptionList durationsOf(int position) {
    switch (position) {
        case RisoTime:
            return durations({1, 2, 3, 4, 5, 10, 15, 20});
        case RpeTime:
        case VATime:
            return durations({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 25, 30, 40, 50, 60});
        default:
            return durations({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    }
}

int32_t userSettings() {
    UserRecord user;
    // If the current user can't be read, the settings count as 0 and both options show Off.
    return MoxUserManager::getInstance().getCurrentUser(user) == 0 ? user.Settings : 0;
}

}  // namespace

TesskaUiQuickTestConfigWindow::TesskaUiQuickTestConfigWindow(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style),
      schukoFitted_(MoxIdentification::getInstance().isSchukoFitted()),
      relayFitted_(MoxIdentification::getInstance().getRelayFitted()) {
    setTabTextId(txt::Options);
    const bool keypad0 = MoxIdentification::getInstance().getKeypadType() == 0;
    labelIds_[Heading] = txt::QuickTestConfig;
    labelIds_[RisoTime] = keypad0 ? txt::RisoTestTime : txt::InsTestTime;
    labelIds_[RpeTime] = keypad0 ? txt::RpeTestTime : txt::BondTestTime;
    labelIds_[VATime] = keypad0 ? txt::VaTestTime : txt::LoadTestTime;
    labelIds_[IpeTime] = keypad0 ? txt::IpeTestTime : txt::LeakageTestTime;
    // The options' heading gets a label as soon as one of the two options is fitted.
    labelIds_[Misc] = schukoFitted_ || relayFitted_ ? int16_t{txt::MiscConfig} : kNoLabel;
    labelIds_[Reverse] = relayFitted_ ? int16_t{txt::ReverseLNPolarity} : kNoLabel;
    labelIds_[MeasurePE] = schukoFitted_ ? int16_t{txt::MeasurePeOption} : kNoLabel;

    PegLockGuard g;
    const PegRect& c = GetClient();
    const int labelRight = c.wLeft + 90;
    int k = 0;
    for (int p = 0; p < kLabels; ++p) {
        if (labelIds_[p] == kNoLabel) continue;
        // k counts only the labels shown, so a missing one leaves no gap. This must keep step with
        // y below: with Schuko but no relay, MeasurePE is the seventh label, at 8 + 25 x 6 = 158,
        // and its box also lands at 33 + 4 x 25 + 25 = 158.
        const int top = c.wTop + 8 + 25 * k;
        labels_[p] = Base::makeLabel(PegRect(c.wLeft + 20, top, labelRight, top + 25), labelIds_[p],
                                     static_cast<uint16_t>(p + 1));
        Add(labels_[p], false);
        ++k;
    }

    const MoxConfiguration& cfg = MoxConfiguration::getInstance();
    const int32_t settings = userSettings();
    int y = c.wTop + 33;
    for (int p = RisoTime; p <= MeasurePE; ++p) {
        if (p == Misc) {
            y += 25;  // the row of the options' heading
            continue;
        }
        if ((p == Reverse && !relayFitted_) || (p == MeasurePE && !schukoFitted_)) continue;
        Base::OptionList options;
        int present = 0;
        if (p <= IpeTime) {
            options = durationsOf(p);
            present = storedDuration(cfg, p);
        } else {
            options = {{Base::uiText(kOff), 0}, {Base::uiText(kOn), 1}};
            // The option's bit becomes 0 or 1, the values of the Off and On entries: settings of 4
            // give Reverse 0 and MeasurePE 1.
            present = (settings & (p == Reverse ? kReversePolarityBit : kMeasurePEBit)) != 0 ? 1 : 0;
        }
        boxes_[p] = Base::makeComboBox(PegPoint{static_cast<int16_t>(c.wLeft + 205), static_cast<int16_t>(y)},
                                       c.wLeft + 275, static_cast<uint16_t>(kFirstBoxId + p), options, present,
                                       GetReal().wBottom, kListRoomMargin);
        // Read back from the box, so that a refused first change already has an entry to return
        // to.
        storedIndex_[p] = boxes_[p]->GetSelectedIndex();
        Add(boxes_[p], false);
        y += 25;
    }
}

TesskaUiQuickTestConfigWindow::~TesskaUiQuickTestConfigWindow() = default;

PegPrompt* TesskaUiQuickTestConfigWindow::getLabel(int position) const {
    return position >= 0 && position < kLabels ? labels_[position] : nullptr;
}

VelmorUiComboBox* TesskaUiQuickTestConfigWindow::getComboBox(int position) const {
    return position >= 0 && position < kPositions ? boxes_[position] : nullptr;
}

int TesskaUiQuickTestConfigWindow::getLabelCount() const {
    int n = 0;
    for (PegPrompt* l : labels_) n += l != nullptr;
    return n;
}

int TesskaUiQuickTestConfigWindow::getComboBoxCount() const {
    int n = 0;
    for (VelmorUiComboBox* b : boxes_) n += b != nullptr;
    return n;
}

int TesskaUiQuickTestConfigWindow::positionOf(const PegThing* box) const {
    for (int p = 0; p < kPositions; ++p)
        if (box != nullptr && boxes_[p] == box) return p;
    return -1;
}

int TesskaUiQuickTestConfigWindow::saveUserBit(int32_t bit, bool on) {
    MoxUserManager& users = MoxUserManager::getInstance();
    UserRecord user;
    const int r = users.getCurrentUser(user);
    if (r != 0) return r;
    // An unchanged bit counts as success without a write. With Settings 6 and bit 2, on = true
    // returns 0 at once, while on = false stores 6 & ~2 = 4.
    if (((user.Settings & bit) != 0) == on) return 0;
    // A copy: the manager keeps its record until the write succeeded.
    user.Settings = on ? (user.Settings | bit) : (user.Settings & ~bit);
    return users.updateUserSettings(user);
}

int TesskaUiQuickTestConfigWindow::saveSetting(const PegMessage& msg) {
    const PegThing* source = msg.pSource;
    // A message from anything but a combo box saves nothing and returns 0, the same as success.
    if (source == nullptr || !source->IsComboBox()) return 0;
    const auto* box = static_cast<const VelmorUiComboBox*>(source);
    // Undoes the id given in the constructor: id 16 is position 6, Reverse.
    const int position = box->Id() - kFirstBoxId;
    switch (position) {
        case RisoTime:
        case RpeTime:
        case VATime:
        case IpeTime: {
            const PegThing* selected = box->GetSelected();
            if (selected == nullptr) return 0;
            const Duration& d = kDurations[position];
            // The selected entry's id is the value stored, in seconds, with 0 for no limit; its
            // place in the list plays no part.
            return Base::saveConfiguration(Base::configurationRow(d.settingName), static_cast<int16_t>(selected->Id()),
                                           d.get, d.set);
        }
        case Reverse:
            // Index 1 is On because the constructor lists Off first.
            return saveUserBit(kReversePolarityBit, box->GetSelectedIndex() == 1);
        case MeasurePE:
            return saveUserBit(kMeasurePEBit, box->GetSelectedIndex() == 1);
        default:
            return 0;
    }
}

void TesskaUiQuickTestConfigWindow::choiceMade(const PegMessage& msg, int position) {
    VelmorUiComboBox* box = boxes_[position];
    const int result = saveSetting(msg);
    if (result == 0) {
        // Moves on only after a successful save, so storedIndex_ keeps naming the entry that
        // matches what is stored.
        storedIndex_[position] = box->GetSelectedIndex();
        return;
    }
    // Refused: the list shows what is still stored, and the user is told.
    box->SetSelectedIndex(storedIndex_[position]);
    box->SetRestoreEntry(box->EntryAt(storedIndex_[position]));
    Base::showSaveError(this, result);
}

void TesskaUiQuickTestConfigWindow::moveFocus(int step) {
    for (int n = 1; n <= kPositions; ++n) {
        // Steps round the column past positions without a box. The second % is needed because C++
        // keeps the sign of a negative remainder: from 1 with step -1, n = 2 gives -1, which
        // becomes 8. With neither option fitted the search goes on through 7, 6 and 5 to 4, so Up
        // on the first list reaches the last.
        const int position = ((focused_ + step * n) % kPositions + kPositions) % kPositions;
        if (VelmorUiComboBox* box = boxes_[position]) {
            focused_ = position;
            if (PegPresentationManager* pm = Presentation()) pm->SetFocus(box);
            return;
        }
    }
}

int TesskaUiQuickTestConfigWindow::Message(const PegMessage& msg) {
    if (msg.wType == kDroppedSignal) return 0;
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE && msg.pSource != nullptr &&
        msg.pSource->IsComboBox()) {
        const int position = positionOf(msg.pSource);
        if (position >= 0) {
            // Any signal from a box makes it the focused position, so the next arrow key starts
            // from the list last used.
            focused_ = position;
            // The low four bits are the signal's code; the sender was already found by its
            // pointer, so the higher bits are not needed.
            const int code = (msg.wType - FIRST_SIGNAL) & 0xf;
            if (code == PSF_LIST_SELECT) choiceMade(msg, position);
            if (code == PSF_KEY_RECEIVED && msg.iData == MoxUiKeys::Up) moveFocus(-1);
            if (code == PSF_KEY_RECEIVED && msg.iData == MoxUiKeys::Down) moveFocus(1);
            // Signals of the window's own boxes end here and don't reach the window base.
            return 0;
        }
    }
    // Only the first PM_CURRENT puts the focus on the Riso list; later ones leave focused_ alone.
    // That box is built on every instrument, so it needs no null check, and the message still goes
    // on to the base.
    if (msg.wType == PM_CURRENT && firstFocus_) {
        firstFocus_ = false;
        focused_ = RisoTime;
        if (PegPresentationManager* pm = Presentation()) pm->SetFocus(boxes_[RisoTime]);
    }
    return MoxUiWindow::Message(msg);
}
