/*
 * Takes a date and time in six digit fields, checks them as one entry and sets the system clock
 * with it. build() fills the fields from the clock, Message() turns the fields' signals into
 * validation and focus moves, and soft key 5 starts save(), which goes through checkEntry() to the
 * clock, then the event log and the configuration. A pop-up puts its reason in popUpState_, and
 * keyHandler() reads that when the pop-up closes to decide whether the user stays, goes back or
 * start-up continues. Once active_ is false, keys and field signals are ignored.
 */
#include "screens/VelmorUiSetDateTimeWindow.h"

#include <cstdio>

#include "clock/SystemClock.h"
#include "core/ErrorNumbers.h"
#include "core/MoxConfiguration.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiClientFormSupport.h"
#include "storage/MoxEventLog.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/VelmorUiEditField.h"

using velmorclients::currentUserIsSupervisor;
using velmorclients::refusedTones;
using velmorclients::sendToMainMenu;
using velmorclients::setFieldText;
using velmorclients::textOf;

namespace {

constexpr int16_t kTab = txt::DateTime;
constexpr int16_t kHeadingNotSet = txt::DateAndTimeNotSet;
constexpr int16_t kHeadingSet = txt::EnterDateAndTimeBelow;
constexpr int16_t kDateLabel = txt::Date400;
constexpr int16_t kTimeLabel = txt::Time401;
constexpr int16_t kDateSeparator = txt::Slash;
constexpr int16_t kTimeSeparator = txt::Colon;
constexpr int16_t kSaveLabel = txt::K;
constexpr int16_t kFailureText = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kRangeText = txt::ErrorSystemTime;  // "Error - System Time"
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kDateTimeSetRow = 2;

// One entry per field, in the order of the Field indices. The limits go both to the edit field and
// to checkEntry(), so typing and saving apply the same range.
struct DigitField {
    uint16_t id;
    int characters;
    int low, high;
    const char* reset;  // null: the text stays as typed
    int16_t hint;
};
// Day, month, year, hour, minute, second. Hours end at 23 and minutes and
// seconds at 59: a 24 would set the clock back to the start of the day
// entered, a 60 would only be refused later. The year's limits are the
// real-time clock's; no year stands in for a wrong one.
constexpr DigitField kFields[VelmorUiSetDateTimeWindow::FieldCount] = {
    {2, 2, 1, 31, "01", txt::Dd},
    {3, 2, 1, 12, "01", txt::Mm408},
    {4, 4, VelmorUiSetDateTimeWindow::kFirstYear, VelmorUiSetDateTimeWindow::kLastYear, nullptr, txt::Yyyy},
    {5, 2, 0, 23, "00", txt::Hh},
    {6, 2, 0, 59, "01", txt::Mm},
    {7, 2, 0, 59, "01", txt::Ss},
};

// Layout, relative to the client area.
constexpr int kHeadingTop = 6, kHeadingBottom = 44;
constexpr int kLeft = 8;
constexpr int kLabelWidth = 56;
constexpr int kDateTop = 62;
constexpr int kTimeTop = 122;
constexpr int kHintGap = 2;
constexpr int kFieldHeight = 18;
constexpr int kDigitWidth = 10;
constexpr int kSeparatorWidth = 12;

// month0 counts from 0 and indexes the table unchecked, so callers must pass 0 to 11. February
// gives 29 for 2024 and 2000, but 28 for 2100, which divides by 100 and not by 400.
int daysInMonth(int month0, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month0 == 1 && leap ? 29 : days[month0];
}

// A field's text as a number: digits only, at least one, at most four.
bool readNumber(const MoxString& text, int& value) {
    const unsigned short* units = text.getText();
    // The limit of four characters keeps the value at 9999 or below, so the sum cannot overflow.
    // After a false return value may hold a partial number: "12a" leaves 12.
    if (units == nullptr || text.length() < 1 || text.length() > 4) return false;
    value = 0;
    for (int i = 0; i < text.length(); ++i) {
        if (units[i] < '0' || units[i] > '9') return false;
        value = value * 10 + (units[i] - '0');
    }
    return true;
}

// Sets the normal and the selected colours alike, so the mark looks the same whether or not the
// field has the focus. Passing false restores black on white.
void markRefused(VelmorUiEditField* field, bool refused) {
    const PegColorValue background = refused ? YELLOW : WHITE;
    const PegColorValue text = refused ? RED : BLACK;
    field->SetColor(PCI_NORMAL, background);
    field->SetColor(PCI_SELECTED, background);
    field->SetColor(PCI_NTEXT, text);
    field->SetColor(PCI_STEXT, text);
    if (field->IsVisible()) field->Redraw();
}

PegPrompt* makeText(int x, int y, int16_t textId, int font) {
    auto* prompt = new PegPrompt(x, y, textId, 0, AF_ENABLED | TJ_LEFT | FF_NONE, font);
    // Labels, hints and separators must not take the focus, because the key handling expects it on
    // one of the six digit fields.
    prompt->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SHOW_FOCUS);
    return prompt;
}

}  // namespace

VelmorUiSetDateTimeWindow::VelmorUiSetDateTimeWindow(const PegRect& rect, uint16_t style, bool firstSetup)
    : MoxUiWindow(rect, style), firstSetup_(firstSetup) {
    setTabTextId(kTab);
    // At start-up nobody is logged in yet, and the clock must be set.
    editable_ = firstSetup_ || currentUserIsSupervisor();
    // editable_ must be settled before this line and before build(), as both read it: a user who
    // may not edit gets no save label and grey fields.
    setSoftKeyLabels(kNoText, kNoText, kNoText, kNoText, editable_ ? kSaveLabel : kNoText);
    build();
}

VelmorUiSetDateTimeWindow::~VelmorUiSetDateTimeWindow() {
    // Undoes what PM_SHOW set, on the screen remembered then. A window that was never shown has
    // nothing to undo.
    if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(false);
}

void VelmorUiSetDateTimeWindow::build() {
    const PegRect& c = GetClient();
    auto* heading =
        new PegTextBox(PegRect(c.wLeft + kLeft, c.wTop + kHeadingTop, c.wRight - kLeft, c.wTop + kHeadingBottom), 0,
                       FF_NONE | TJ_LEFT | TT_WRAP);
    heading->SetTextId(firstSetup_ ? kHeadingNotSet : kHeadingSet);
    heading->SetFont(34);
    heading->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE | PSF_SHOW_FOCUS);
    AddToEnd(heading, false);

    DateTimeRecord reading;
    SystemClock::getInstance().getDateTime(reading);
    // In the order of the Field indices, since the loop below picks them by index. The clock
    // counts months from 0 and the field shows them from 1, so checkEntry() takes the 1 off again.
    const int values[FieldCount] = {reading.getDay(),  reading.getMonth() + 1, reading.getYear(),
                                    reading.getHour(), reading.getMinute(),    reading.getSecond()};

    for (int row = 0; row < 2; ++row) {
        const int top = c.wTop + (row == 0 ? kDateTop : kTimeTop);
        AddToEnd(makeText(c.wLeft + kLeft, top + 1, row == 0 ? kDateLabel : kTimeLabel, 35), false);
        int x = c.wLeft + kLeft + kLabelWidth;
        for (int column = 0; column < 3; ++column) {
            // Row 0 holds day, month and year (0 to 2), row 1 hour, minute and second (3 to 5).
            // moveInRow() and moveToOtherRow() rely on this layout of three per row.
            const int index = row * 3 + column;
            const DigitField& cell = kFields[index];
            // Two digits give 26 pixels and four give 46. With the 12 for each separator, the date
            // fields start 64, 102 and 140 pixels from the client edge.
            const int width = cell.characters * kDigitWidth + 6;
            auto* field = new VelmorUiEditField(PegRect(x, top, x + width - 1, top + kFieldHeight - 1), -1, cell.id,
                                                AF_ENABLED | FF_RECESSED | TJ_LEFT, cell.characters, true, false, true);
            MoxString reset(cell.reset != nullptr ? cell.reset : "");
            // The year passes null here, so a wrong year is not replaced; the other fields pass
            // the text that stands in for a value out of range.
            field->setNumericLimits(true, cell.low, cell.high, '0', '9', cell.reset != nullptr ? &reset : nullptr);
            char text[8];
            std::snprintf(text, sizeof text, index == Year ? "%u" : "%02d", values[index]);
            setFieldText(field, MoxString(text));
            // Without the edit style the fields only display the clock; they still exist and can
            // be walked through with the arrow keys.
            if (!editable_) {
                field->SetStyle(static_cast<uint16_t>(field->Style() & ~EF_EDIT));
                field->SetColor(PCI_NORMAL, LIGHTGRAY);
                field->SetColor(PCI_SELECTED, LIGHTGRAY);
            }
            fields_[index] = field;
            AddToEnd(field, false);
            AddToEnd(makeText(x + 2, top + kFieldHeight + kHintGap, cell.hint, 34), false);
            x += width;
            if (column < 2) {
                const int16_t separator = row == 0 ? kDateSeparator : kTimeSeparator;
                AddToEnd(makeText(x + 3, top + 1, separator, 35), false);
                AddToEnd(makeText(x + 3, top + kFieldHeight + kHintGap, separator, 34), false);
                x += kSeparatorWidth;
            }
        }
    }
}

VelmorUiEditField* VelmorUiSetDateTimeWindow::getField(int field) const {
    return field >= 0 && field < FieldCount ? fields_[field] : nullptr;
}

// Returns the index of the first field that has the focus or is current, or -1 when none is; the
// callers then do nothing.
int VelmorUiSetDateTimeWindow::focusedField() const {
    for (int i = 0; i < FieldCount; ++i)
        if (fields_[i]->HasFocus() || fields_[i]->IsCurrent()) return i;
    return -1;
}

// Has the focused field apply its own limits. This is only a check while typing: save() does not
// depend on it and tests all six texts again.
void VelmorUiSetDateTimeWindow::validateFocused() {
    const int at = focusedField();
    if (at < 0 || !editable_) return;
    bool valid = true;
    fields_[at]->validateText(valid, false);
}

void VelmorUiSetDateTimeWindow::moveInRow(int step) {
    const int at = focusedField();
    if (at < 0) return;
    const int row = at / 3;
    // Wraps within the row; the added 3 keeps the remainder from going negative. Left from the
    // hour (column 0) gives -1 + 3 = 2, the second; right from the year gives 3 % 3 = 0, the day.
    const int column = ((at % 3 + step) % 3 + 3) % 3;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fields_[row * 3 + column]);
}

void VelmorUiSetDateTimeWindow::moveToOtherRow() {
    const int at = focusedField();
    if (at < 0) return;
    // Keeps the column: the month (1) goes to the minute (4), and the minute to 7 % 6 = 1, the
    // month.
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fields_[(at + 3) % FieldCount]);
}

int VelmorUiSetDateTimeWindow::Message(const PegMessage& msg) {
    switch (msg.wType) {
        case PM_SHOW:
            shownOn_ = getScreen();
            if (shownOn_ != nullptr) shownOn_->setKeepSoftKeyPanel(true);
            return MoxUiWindow::Message(msg);
        case PM_CURRENT:
            // Only the first time: when the window becomes current again, for instance after a
            // pop-up, the focus must stay on the field the user was in or was sent to by refuse().
            if (firstFocus_) {
                firstFocus_ = false;
                if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fields_[Day]);
            }
            return MoxUiWindow::Message(msg);
        case PM_KEY:
            return MoxUiWindow::Message(msg);
        default:
            break;
    }
    for (int i = 0; i < FieldCount; ++i) {
        if (msg.pSource != fields_[i]) continue;
        // Field signals are swallowed while a pop-up is up or after the window has been left, so
        // the focus cannot move underneath.
        if (!active_ || popUpState_ != NoPopUp) return 0;
        if (msg.wType == SignalType(kFields[i].id, PSF_TEXT_EDITDONE)) {
            validateFocused();
            return 0;
        }
        if (msg.wType == SignalType(kFields[i].id, PSF_KEY_RECEIVED)) {
            const int key = msg.iData;
            if (key == MoxUiKeys::Left || key == MoxUiKeys::Right) {
                // Validation comes before the move, because validateFocused() works on whichever
                // field has the focus at that moment.
                validateFocused();
                moveInRow(key == MoxUiKeys::Left ? -1 : 1);
            } else {
                validateFocused();
                moveToOtherRow();
            }
            return 0;
        }
        break;
    }
    return MoxUiWindow::Message(msg);
}

// Returns 0 for Monday to 6 for Sunday; the year must be 1970 or later and month0 0 to 11. For 1
// January 2024, 19723 days have passed, and (19723 + 3) % 7 = 0, a Monday.
int VelmorUiSetDateTimeWindow::weekdayOf(int day, int month0, int year) {
    // Days since 1 January 1970, a Thursday (3).
    long days = 0;
    for (int y = 1970; y < year; ++y) days += (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365;
    for (int m = 0; m < month0; ++m) days += daysInMonth(m, year);
    days += day - 1;
    return static_cast<int>((days + 3) % 7);
}

// Stops at the first field that fails and reports it with the range it takes; badField of 0 or
// more means refused. The record is filled only when the whole entry is good.
VelmorUiSetDateTimeWindow::Check VelmorUiSetDateTimeWindow::checkEntry(const MoxString texts[FieldCount]) {
    Check check;
    int values[FieldCount] = {};
    auto refused = [&](int field, int low, int high) {
        check.badField = field;
        check.low = low;
        check.high = high;
        return check;
    };
    for (int i = 0; i < FieldCount; ++i) {
        const DigitField& cell = kFields[i];
        if (!readNumber(texts[i], values[i]) || values[i] < cell.low || values[i] > cell.high)
            return refused(i, cell.low, cell.high);
        // The day is known to fit its month once the month and year are read.
        if (i == Year) {
            // Day and month have already passed their own limits here, so the table index is in
            // range. 31/04/2024 passes 1 to 31 first, then is refused as a day with the range 1 to
            // 30.
            const int last = daysInMonth(values[Month] - 1, values[Year]);
            if (values[Day] > last) return refused(Day, 1, last);
        }
    }
    const int month0 = values[Month] - 1;
    check.record =
        DateTimeRecord(weekdayOf(values[Day], month0, values[Year]), static_cast<unsigned char>(values[Day]), month0,
                       values[Year], static_cast<unsigned char>(values[Hour]),
                       static_cast<unsigned char>(values[Minute]), static_cast<unsigned char>(values[Second]), 0);
    return check;
}

void VelmorUiSetDateTimeWindow::showPopUp(const MoxString& text, int16_t title, uint32_t mask, int colourType,
                                          int state) {
    // The state has to match the pop-up's close mask: keyHandler() accepts Esc only for
    // ValueRefused, the one pop-up that closes on it.
    popUpState_ = state;
    if (MoxUiScreen* s = getScreen()) s->showPopUp(text, title, mask, kPopUpStyle, colourType);
}

void VelmorUiSetDateTimeWindow::refuse(const Check& check) {
    // "Error - System Time", then the row, the field and the range it takes:
    // "Date: DD (1 - 28)".
    MoxString text(static_cast<short>(kRangeText));
    text += MoxString("\n\n");
    text += MoxString(static_cast<short>(check.badField < Hour ? kDateLabel : kTimeLabel));
    text += MoxString(" ");
    text += MoxString(static_cast<short>(kFields[check.badField].hint));
    char range[32];
    std::snprintf(range, sizeof range, " (%d - %d)", check.low, check.high);
    text += MoxString(range);
    markRefused(fields_[check.badField], true);
    // The focus is placed before the pop-up opens, so that the user can correct this field once it
    // is closed.
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(fields_[check.badField]);
    showPopUp(text, kWarningTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, 0, ValueRefused);
    refusedTones();
}

void VelmorUiSetDateTimeWindow::save() {
    MoxString texts[FieldCount];
    // Marks from an earlier attempt are cleared on every field first, so that only the field
    // refused now stands out.
    for (int i = 0; i < FieldCount; ++i) {
        texts[i] = textOf(fields_[i]);
        markRefused(fields_[i], false);
    }
    const Check check = checkEntry(texts);
    if (check.badField >= 0) {
        refuse(check);
        return;
    }
    const DateTimeRecord& r = check.record;
    const int result = SystemClock::getInstance().setDateTime(r, true);
    if (result != 0) {
        // Nothing is logged or recorded for a setting that did not take.
        int16_t textId = getErrorTextId(result);
        if (textId < 0) textId = kRangeText;
        // Outside the first setup the window stays open after this pop-up, and the user can try
        // again.
        showPopUp(MoxString(static_cast<short>(textId)), kErrorTitle, MoxUiPopUp::kCloseOnEnter, 1, ClockFailure);
        refusedTones();
        return;
    }
    // The log says what the user entered, as the fields show it.
    MoxString set("New Time: ");
    // One join follows each field, which gives for example "New Time: 05/03/2024 - 14:07:09".
    const char* const joins[FieldCount] = {"/", "/", " - ", ":", ":", ""};
    for (int i = 0; i < FieldCount; ++i) {
        set += texts[i];
        set += MoxString(joins[i]);
    }
    MoxEventLog::getInstance().write(MoxEventLog::GeneralLog, true, 0, MoxString("Changed Date/Time"), set);
    MoxConfiguration& config = MoxConfiguration::getInstance();
    // The date is already recorded as set, so there is nothing to store and the window can close.
    if (!firstSetup_ && config.getDateTimeSet() != 0) {
        leave(MoxUiKeys::Esc);
        return;
    }
    // A date set from the setup menu clears the mark that it is not set (a
    // clock that stood at its end), so that the next start does not ask again.
    config.setDateTimeSet(1);
    int row = kDateTimeSetRow;
    if (config.save(row) != 0) {
        // The clock is set; only the record of it is missing, so the next
        // start asks again. Told, and the start-up goes on once it is read.
        showPopUp(MoxString(static_cast<short>(kFailureText)), kErrorTitle, MoxUiPopUp::kCloseOnEnter, 1,
                  DatabaseFailure);
        return;
    }
    if (!firstSetup_) {
        leave(MoxUiKeys::Esc);
        return;
    }
    finishFirstSetup();
}

void VelmorUiSetDateTimeWindow::finishFirstSetup() {
    // Cleared before the event is sent, so that further keys cannot save or leave a second time.
    active_ = false;
    sendToController(new EvMoxDateTimeSet());
}

// Esc goes back through the main menu. Another key, such as QuickTest, is handed straight to the
// base class, because this class's own keyHandler() ignores keys once active_ is false.
void VelmorUiSetDateTimeWindow::leave(int key) {
    active_ = false;
    if (key == MoxUiKeys::Esc)
        sendToMainMenu(new EvMoxUiBack());
    else
        MoxUiWindow::keyHandler(PegMessage::Key(key, 0, this));
}

void VelmorUiSetDateTimeWindow::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    if (popUpState_ != NoPopUp) {
        // The pop-up hands its keys here before it closes on Enter or Esc.
        const int state = popUpState_;
        // Keys that do not close the pop-up are dropped, so nothing behind it reacts. After a
        // refused value the state is simply cleared and editing continues.
        if (key != MoxUiKeys::Enter && !(key == MoxUiKeys::Esc && state == ValueRefused)) return;
        popUpState_ = NoPopUp;
        // At start-up a clock that cannot be set must not hold the instrument
        // up for good: once told, start-up goes on without the date recorded
        // as set, and the next start asks again.
        if (state == DatabaseFailure && !firstSetup_)
            leave(MoxUiKeys::Esc);
        else if (state == DatabaseFailure || (state == ClockFailure && firstSetup_))
            finishFirstSetup();
        return;
    }
    switch (key) {
        case MoxUiKeys::Esc:
        case MoxUiKeys::QuickTest:
            // The first setup cannot be left by these keys; it ends through finishFirstSetup().
            if (firstSetup_) return;
            leave(key);
            return;
        // These keys are consumed here and do not reach the base class.
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
            return;
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            moveInRow(key == MoxUiKeys::Left ? -1 : 1);
            return;
        case MoxUiKeys::SoftKey5:
            if (editable_) save();
            return;
        default:
            break;
    }
    MoxUiWindow::keyHandler(msg);
}
