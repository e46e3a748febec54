/*
 * Shows a test group on one page and lets a supervisor add, change or delete one, while other
 * users can just look. The form works on a buffer owned by its caller (record, test flags,
 * specifications), so what is entered here is still there when the form is built again with keep
 * set. Widget signals come in through Message, a handler per field writes the buffer and answers
 * with a result code, and fieldChanged turns that code into changed bits and the state of soft key
 * 5. The open pop-up is remembered in dialog_, which decides what the next key means. Leaving
 * sends an event to a controller and makes the form deaf to further input.
 */
#include "screens/VelmorUiEditTestGroupWindow1.h"

#include <algorithm>

#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "storage/MoxEventLog.h"
#include "storage/MoxUserManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"
#include "ui/widgets/MoxUiCheckBox.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace Rules = TestGroupRules;

namespace {

// Tab texts by mode 1..4.
constexpr int16_t kTabTexts[] = {txt::AddTestGroup, txt::EditTestGroup, txt::DeleteTestGroup, txt::ViewTestGroups};
// Labels by field.
constexpr int16_t kLabels[VelmorUiEditTestGroupWindow1::kFields] = {
    txt::Name,       txt::Description473, txt::Supply,   txt::Visual464, txt::EarthBond,
    txt::Continuity, txt::Insulation,     txt::Polarity, txt::Class,     txt::Flash465,
    txt::Leakage467, txt::Load469,        txt::Rcd471,   txt::TouchLeak, txt::SubsLeak};
// Takes the place of the plain leakage label when the model has several leakage tests; labelOf
// makes the choice.
constexpr int16_t kDiffLeakLabel = txt::DiffLeak;
// The test of each field (0: not a test).
constexpr int kTests[VelmorUiEditTestGroupWindow1::kFields] = {0,
                                                               0,
                                                               0,
                                                               Rules::Visual,
                                                               Rules::EarthBond,
                                                               Rules::Continuity,
                                                               Rules::Insulation,
                                                               Rules::Polarity,
                                                               0,
                                                               Rules::Flash,
                                                               Rules::Leakage,
                                                               Rules::Load,
                                                               Rules::Rcd,
                                                               Rules::TouchLeakage,
                                                               Rules::SubstituteLeakage};
// Class items: "1", "2", "EXT".
constexpr int kClasses[] = {Rules::ClassI, Rules::ClassII, Rules::ExtensionLead};
constexpr int16_t kExtText = txt::Ext;

// Stands in for a group name when the list is empty, and for the description of an empty form.
constexpr int16_t kBlankText = txt::Space;
constexpr int16_t kGoOnIcon = txt::U;
constexpr int16_t kDeleteIcon = txt::J;

// Pop-ups: texts and titles.
constexpr int16_t kExistsText = txt::TestGroupAlreadyExists;
constexpr int16_t kInUseText = txt::TestGroupIsInUse;
constexpr int16_t kDeleteQuestion = txt::AreYouSureYouWant;
constexpr int16_t kUnsavedQuestion = txt::TestGroupDataHasNot;
constexpr int16_t kPleaseWait = txt::DatabaseOperationInProgressPlease;
constexpr int16_t kDatabaseFailure = txt::DatabaseOperationFailurePressOk;
constexpr int16_t kInformationTitle = txt::Information346;
constexpr int16_t kWarningTitle = txt::Warning;
constexpr int16_t kMessageTitle = txt::Message;
constexpr int16_t kErrorTitle = txt::Error345;
constexpr uint16_t kPopUpStyle = 4;
constexpr int kPlainColours = 0;
constexpr int kErrorColours = 1;

constexpr int kSupervisor = 2;
constexpr int kLabelFont = 34;
constexpr int kFieldFont = 34;
constexpr int kMarkFont = 36;
constexpr uint16_t kLabelStyle = 0x8041;  // enabled, left-aligned, no frame
constexpr uint16_t kEntryStyle = 0xa041;  // enabled, own copy, left-aligned, no frame
constexpr uint16_t kComboStyle = AF_ENABLED | FF_THIN;
constexpr uint16_t kFieldStyle = AF_ENABLED | FF_THIN | TJ_LEFT;

// Layout: rows of the page (the notebook's page is about 276 x 215).
constexpr int kTop = 3;
// Row n starts at kTop + n * kPitch. The longest column has seven tests in rows 2 to 8, so its
// last row starts at 3 + 8 * 19 = 155 and ends at 172, inside the page height of about 215.
constexpr int kPitch = 19;
// One less than kPitch, which leaves a free pixel line between two rows.
constexpr int kHeight = 18;
constexpr int kLeft = 4;
constexpr int kPageWidth = 276;
constexpr int kNameWidth = 112;
constexpr int kNameBoxWidth = 150;
constexpr int kComboWidth = 54;
// Two less than kHeight: makeCheckBox starts one pixel down, so the box keeps a pixel free above
// and below within its row.
constexpr int kBoxSize = 16;
constexpr int kMarkWidth = 10;

const PegRect kScreenRect(0, 0, 319, 239);

// Measured from the looked-up text, so columns fit the labels whatever their length; the font must
// be the one makeLabel sets.
int labelWidth(int16_t textId) {
    return PegFontTable::TextWidth(lookupUiText(textId), PegFontTable::Get(kLabelFont));
}

void rowColours(PegThing* t) {
    t->SetColor(PCI_NORMAL, WHITE);
    t->SetColor(PCI_SELECTED, BLUE);
    t->SetColor(PCI_NTEXT, BLACK);
    t->SetColor(PCI_STEXT, WHITE);
}

// The kit's view of a text ("" for none).
const PEGCHAR* pegText(const MoxString& text) {
    // Hands out the string's own characters without copying them, so the result must not outlive
    // the string or a change to it.
    return text.getText() != nullptr ? reinterpret_cast<const PEGCHAR*>(text.getText()) : u"";
}

// A missing widget or one without text gives an empty string, so callers can pass the result of a
// failed cast or an empty selection.
MoxString widgetText(const PegThing* t) {
    if (t == nullptr || t->GetText() == nullptr) return MoxString();
    return MoxString(t->GetText());
}

// The panel drops the keys of the previous page without drawing over them:
// drawn again once this page is shown.
void redrawSoftKeyPanel(MoxUiWindow* window) {
    // A window that is not on a screen has no panel to redraw.
    MoxUiScreen* s = window->getScreen();
    if (s == nullptr) return;
    if (PegWindow* panel = s->getSoftKeyPanel(); panel != nullptr && panel->IsVisible()) panel->Invalidate();
}

}  // namespace

// ---- construction -----------------------------------------------------------------------

VelmorUiEditTestGroupWindow1::VelmorUiEditTestGroupWindow1(const PegRect& rect, uint16_t style, int* mode,
                                                           TestGroupRecord* group, uint8_t* flags,
                                                           TestSpecificationRecord* specifications, bool keep)
    : MoxUiWindow(rect, style),
      record_(group),
      selected_(flags),
      specifications_(specifications),
      keep_(keep),
      mode_(mode != nullptr ? *mode : Rules::ModeView) {
    // The order of the steps from here on matters: the user settles the mode, the model settles
    // the voltages, and mode, voltages and groups must all be known before the widgets are built.
    UserRecord user;
    // A current user that cannot be read counts as not being a supervisor, which leads to view
    // mode below.
    supervisor_ = MoxUserManager::getInstance().getCurrentUser(user) == 0 && user.Type == kSupervisor;
    // Only a supervisor changes test groups; a mode outside 1..4 only shows them.
    if (!supervisor_ || mode_ < Rules::ModeAdd || mode_ > Rules::ModeView) mode_ = Rules::ModeView;
    model_ = Rules::readModel();
    // Fills volts_ in the order in which the supply box lists them; supplyChosen relies on that
    // order to turn an item back into a voltage.
    voltCount_ = Rules::offeredVoltages(model_.supplyCode, volts_);
    // With keep set the caller's buffer holds entries made earlier and must survive; without it
    // the buffer starts from the defaults for this supply.
    if (!keep_) Rules::resetBuffer(*record_, selected_, specifications_, model_.supplyCode);
    // Add mode types a new name instead of choosing one, so it needs no list.
    if (mode_ != Rules::ModeAdd) readGroups();

    // The mode is within 1 to 4 by now, so the index is within 0 to 3; view mode, 4, takes the
    // last text.
    setTabTextId(kTabTexts[mode_ - 1]);
    // Soft key 1 is labelled under the same condition under which keyHandler accepts it: delete
    // mode with at least one group.
    setSoftKeyLabels(mode_ == Rules::ModeDelete && groupCount_ > 0 ? kDeleteIcon : kNoText, kNoText, kNoText, kNoText,
                     kNoText);
    // Has to come before the buffer is shown, since showing it looks the widgets up in fields_.
    buildFields();

    if (mode_ == Rules::ModeAdd) {
        if (keep_) {
            // Name and description taken as entered.
            modified_ = 3;
            // The setting of 3 above is bit 0 for the name plus bit 1 for the description, the
            // pair mayGoOn asks for in add mode. The name is written here because showBuffer fills
            // in the description but not the name.
            if (auto* name = dynamic_cast<VelmorUiEditField*>(fields_[FieldName]);
                name != nullptr && record_->TestGroupId.getText() != nullptr)
                name->SetText(reinterpret_cast<const PEGCHAR*>(record_->TestGroupId.getText()));
        }
        // Passing true leaves the test flags as they stand in the buffer, whether just reset or
        // kept.
        showBuffer(true);
    } else if (!keep_) {
        // Starts with the first group of the sorted list, the same entry buildFields has selected
        // in the name box.
        loadGroup(0, false);
    } else {
        // The groups were read afresh, so the kept one is found by its stored index and not by an
        // earlier position in the list.
        int k = 0;
        for (int i = 0; i < groupCount_; ++i)
            if (groups_[i].TestGroupIndex == record_->TestGroupIndex) k = i;
        if (auto* box = dynamic_cast<VelmorUiComboBox*>(fields_[FieldName])) {
            box->SetSelectedIndex(k);
            box->SetRestoreEntry(box->EntryAt(k));
        }
        loaded_ = groupCount_ > 0 ? k : -1;
        // Which fields were changed before is not known here, so the kept data is marked as
        // changed; hasUnsavedData can then ask before edits are dropped.
        modified_ = kAllModified;
        loadGroup(k, true);
    }
    // Sets the label without touching the panel, as the window is still being constructed.
    updateSoftKey5(false);
}

// Undoes what the form left running: the notice timer and the hold on the soft key panel taken at
// PM_SHOW.
VelmorUiEditTestGroupWindow1::~VelmorUiEditTestGroupWindow1() {
    KillTimer(kTimerId);
    if (MoxUiScreen* s = getScreen()) s->setKeepSoftKeyPanel(false);
}

// Reads the whole group list in one call. A record is bound through five consecutive pointers, so
// group 3 uses rows[15] to rows[19]. The pointers lead into groups_, which is therefore given its
// full size first and must not be reallocated until the read is done.
void VelmorUiEditTestGroupWindow1::readGroups() {
    groups_.assign(MoxTestGroupTable::kMaxGroups, TestGroupRecord());
    std::vector<void*> rows(5 * MoxTestGroupTable::kMaxGroups);
    for (int i = 0; i < MoxTestGroupTable::kMaxGroups; ++i) MoxTestGroupTable::bind(groups_[i], &rows[5 * i]);
    int32_t n = 0;
    const int r = MoxTestGroupTable::readSorted(rows.data(), n);
    // A failed read (more than 100 groups among others) leaves the list empty.
    groupCount_ = r == 0 ? std::clamp<int32_t>(n, 0, MoxTestGroupTable::kMaxGroups) : 0;
    // Cuts off the unused records, so that the size of groups_ equals groupCount_.
    groups_.resize(groupCount_);
}

// The right and bottom edges of a PegRect belong to it, hence the - 1: x = 4 and width = 50 cover
// 4 to 53. Labels refuse focus so that it stays with the entry fields.
PegThing* VelmorUiEditTestGroupWindow1::makeLabel(int x, int y, int width, int16_t textId) {
    auto* label = new PegPrompt(PegRect(x, y, x + width - 1, y + kHeight - 1), textId, 0, kLabelStyle);
    label->SetFont(kLabelFont);
    label->SetColor(PCI_NORMAL, WHITE);
    label->SetColor(PCI_SELECTED, WHITE);
    label->SetColor(PCI_NTEXT, BLACK);
    label->SetColor(PCI_STEXT, BLACK);
    label->RemoveStatus(PSF_SHOW_FOCUS | PSF_ACCEPTS_FOCUS);
    Add(label, false);
    return label;
}

// Item ids start at 1. A selection signal brings the id back and Message subtracts 1, which gives
// the index into groups_, volts_ or kClasses. The entry style keeps its own copy of the text, so a
// temporary string may be passed.
void VelmorUiEditTestGroupWindow1::addComboItem(VelmorUiComboBox* box, const MoxString& text, int id) {
    const PegRect& r = box->GetReal();
    auto* entry =
        new PegPrompt(PegRect(0, 0, r.Width() - 1, kHeight - 3), pegText(text), static_cast<uint16_t>(id), kEntryStyle);
    entry->SetFont(kFieldFont);
    rowColours(entry);
    box->AddEntry(entry);
}

// The widget id is field + 1, the number Message works the field out from; makeCheckBox and
// makeEditField follow the same rule.
VelmorUiComboBox* VelmorUiEditTestGroupWindow1::makeComboBox(const PegRect& rect, int field, bool enabled) {
    auto* box = new VelmorUiComboBox(rect, static_cast<uint16_t>(field + 1), kComboStyle, enabled);
    box->RemoveStatus(PSF_SHOW_FOCUS);
    box->SetFont(kFieldFont);
    // Lets keys reach this window's keyHandler while the box has the focus, which navigate depends
    // on.
    box->setPassKeysToParent(true);
    rowColours(box);
    return box;
}

// A disabled box also gives up its focus, so focusField passes it over.
MoxUiCheckBox* VelmorUiEditTestGroupWindow1::makeCheckBox(int x, int y, int field, bool enabled) {
    auto* box = new MoxUiCheckBox(PegRect(x, y + 1, x + kBoxSize - 1, y + kBoxSize), -1,
                                  static_cast<uint16_t>(field + 1), enabled ? AF_ENABLED : 0, false, 0);
    box->SetFont(kFieldFont);
    if (!enabled) box->RemoveStatus(PSF_ACCEPTS_FOCUS);
    return box;
}

VelmorUiEditField* VelmorUiEditTestGroupWindow1::makeEditField(const PegRect& rect, int field, int maxLength,
                                                               bool enabled) {
    auto* edit =
        new VelmorUiEditField(rect, -1, static_cast<uint16_t>(field + 1), kFieldStyle, maxLength, false, false, false);
    if (!enabled) {
        // Without EF_EDIT the text can be shown but not typed over.
        edit->SetStyle(static_cast<uint16_t>(edit->Style() & ~EF_EDIT));
        edit->RemoveStatus(PSF_ACCEPTS_FOCUS);
    }
    return edit;
}

// Normal and selected colours are made equal, so the widget looks the same in both states.
// Removing PSF_ACCEPTS_FOCUS is what makes focusField leave it alone.
void VelmorUiEditTestGroupWindow1::greyOut(PegThing* widget) {
    widget->SetColor(PCI_NORMAL, LIGHTGRAY);
    widget->SetColor(PCI_SELECTED, LIGHTGRAY);
    widget->SetColor(PCI_NTEXT, BLACK);
    widget->SetColor(PCI_STEXT, BLACK);
    widget->RemoveStatus(PSF_ACCEPTS_FOCUS);
}

// Registers a widget twice: by field for the handlers, and by column for navigation. The order of
// calls within a column becomes the order of the Up and Down keys, so fields must be placed from
// top to bottom.
void VelmorUiEditTestGroupWindow1::place(int column, int field, PegThing* widget) {
    fields_[field] = widget;
    columns_[column].push_back(field);
    Add(widget, false);
}

void VelmorUiEditTestGroupWindow1::buildFields() {
    // Holds the GUI lock while the widgets are added one after another.
    PegLockGuard g;
    const PegRect& c = GetClient();
    const bool editable = mode_ == Rules::ModeAdd || mode_ == Rules::ModeEdit;
    // Top edge of a row: row 2, the first below name and description, lies 3 + 2 * 19 = 41 pixels
    // below the client area's top.
    auto y = [&](int row) { return c.wTop + kTop + row * kPitch; };

    // The rows of columns 2 and 3 (column 1 is name and description).
    std::vector<int> second = {FieldSupply,     FieldVisual,     FieldEarthBond,
                               FieldContinuity, FieldInsulation, FieldPolarity};
    // A model with several leakage tests gets seven rows in another order, otherwise five. The
    // labels and the widgets are both laid out from this list, which keeps them on the same rows.
    std::vector<int> third =
        model_.multiLeak
            ? std::vector<int>{FieldClass,       FieldFlash, FieldLoad, FieldRcd, FieldLeakage, FieldSubstituteLeakage,
                               FieldTouchLeakage}
            : std::vector<int>{FieldClass, FieldFlash, FieldLeakage, FieldLoad, FieldRcd};
    auto labelOf = [&](int field) {
        return field == FieldLeakage && model_.multiLeak ? kDiffLeakLabel : kLabels[field];
    };

    // ---- labels -------------------------------------------------------------------------
    const int firstWidth = std::max(labelWidth(kLabels[FieldName]), labelWidth(kLabels[FieldDescription])) + 4;
    makeLabel(c.wLeft + kLeft, y(0), firstWidth, kLabels[FieldName]);
    makeLabel(c.wLeft + kLeft, y(1), firstWidth, kLabels[FieldDescription]);
    const int secondX = c.wLeft + kLeft;
    // The right half starts 276 / 2 + 2 = 140 pixels from the client area's left edge.
    const int thirdX = c.wLeft + kPageWidth / 2 + 2;
    int secondWidth = 0, thirdWidth = 0;
    // The widest label plus 4 pixels sets the width of the column, so its widgets line up behind
    // the labels.
    for (int f : second) secondWidth = std::max(secondWidth, labelWidth(labelOf(f)) + 4);
    for (int f : third) thirdWidth = std::max(thirdWidth, labelWidth(labelOf(f)) + 4);
    for (size_t i = 0; i < second.size(); ++i)
        makeLabel(secondX, y(2 + static_cast<int>(i)), secondWidth, labelOf(second[i]));
    for (size_t i = 0; i < third.size(); ++i)
        makeLabel(thirdX, y(2 + static_cast<int>(i)), thirdWidth, labelOf(third[i]));

    // ---- column 1 -------------------------------------------------------------------------
    const int fieldX = c.wLeft + kLeft + firstWidth + 2;
    const int right = c.wLeft + kPageWidth - 4;
    // Just add mode has a typed name. The other modes put a list of groups in the same slot of
    // fields_, so code that uses FieldName casts to the type it expects and does nothing when the
    // cast fails.
    if (mode_ == Rules::ModeAdd) {
        place(0, FieldName,
              makeEditField(PegRect(fieldX, y(0), fieldX + kNameWidth - 1, y(0) + kHeight - 1), FieldName, kNameLength,
                            true));
        auto* mark = new PegPrompt(
            PegRect(fieldX + kNameWidth + 2, y(0), fieldX + kNameWidth + 2 + kMarkWidth, y(0) + kHeight - 1), u"*", 0,
            kLabelStyle);
        mark->SetFont(kMarkFont);
        mark->RemoveStatus(PSF_SHOW_FOCUS | PSF_ACCEPTS_FOCUS);
        Add(mark, false);
    } else {
        VelmorUiComboBox* names =
            makeComboBox(PegRect(fieldX, y(0), fieldX + kNameBoxWidth - 1, y(0) + kHeight - 1), FieldName, true);
        // The box gets one blank item so that it has an entry to select. Choosing it has no
        // effect: nameChosen refuses an item at or above groupCount_, here 0.
        if (groupCount_ == 0) {
            addComboItem(names, MoxString(static_cast<short>(kBlankText)), 1);
        } else {
            // Items are added in the order of groups_, so an item's index is also the index of its
            // group.
            for (int i = 0; i < groupCount_; ++i) addComboItem(names, groups_[i].TestGroupId, i + 1);
        }
        names->SetSelectedIndex(0);
        names->SetRestoreEntry(names->EntryAt(0));
        names->fitListHeight(kScreenRect, false);
        place(0, FieldName, names);
    }
    // Leaves room for the star: counted from the client area's left edge, right is 272, the
    // description ends at 260 and the star covers 262 to 272.
    const int descriptionRight = right - kMarkWidth - 2;
    VelmorUiEditField* description = makeEditField(PegRect(fieldX, y(1), descriptionRight, y(1) + kHeight - 1),
                                                   FieldDescription, kDescriptionLength, editable);
    if (!editable) greyOut(description);
    place(0, FieldDescription, description);
    auto* mark = new PegPrompt(PegRect(descriptionRight + 2, y(1), right, y(1) + kHeight - 1), u"*", 0, kLabelStyle);
    mark->SetFont(kMarkFont);
    mark->RemoveStatus(PSF_SHOW_FOCUS | PSF_ACCEPTS_FOCUS);
    Add(mark, false);

    // ---- columns 2 and 3 ---------------------------------------------------------------------
    auto build = [&](int column, const std::vector<int>& fields, int x) {
        // Position i goes to row i + 2, exactly as the labels above do.
        for (size_t i = 0; i < fields.size(); ++i) {
            const int f = fields[i];
            const int top = y(2 + static_cast<int>(i));
            if (f == FieldSupply || f == FieldClass) {
                VelmorUiComboBox* box =
                    makeComboBox(PegRect(x, top, x + kComboWidth - 1, top + kHeight - 1), f, editable);
                if (f == FieldSupply) {
                    // The list shows the offered voltages with their unit, so 110 appears as
                    // "110V".
                    for (int v = 0; v < voltCount_; ++v) addComboItem(box, MoxString(volts_[v], "%dV"), v + 1);
                } else {
                    // These three items must stay in the order of kClasses, which is indexed by
                    // the item number.
                    addComboItem(box, MoxString("1"), 1);
                    addComboItem(box, MoxString("2"), 2);
                    addComboItem(box, MoxString(static_cast<short>(kExtText)), 3);
                }
                box->SetSelectedIndex(0);
                box->SetRestoreEntry(box->EntryAt(0));
                box->fitListHeight(kScreenRect, false);
                if (!editable) greyOut(box);
                place(column, f, box);
            } else {
                place(column, f, makeCheckBox(x, top, f, editable));
            }
        }
    };
    build(1, second, secondX + secondWidth + 2);
    build(2, third, thirdX + thirdWidth + 2);
}

// ---- the buffer on the form ----------------------------------------------------------------

void VelmorUiEditTestGroupWindow1::loadGroup(int k, bool kept) {
    // With no groups there is nothing to load. Kept entries are still shown in edit mode;
    // otherwise the form is blanked. The -1 in loaded_ makes askDelete refuse.
    if (groupCount_ == 0) {
        if (kept && (mode_ == Rules::ModeAdd || mode_ == Rules::ModeEdit))
            showBuffer(true);
        else
            showEmpty();
        loaded_ = -1;
        return;
    }
    k = std::clamp(k, 0, groupCount_ - 1);
    // Flags and specifications are cleared first, so nothing of the group shown before is left
    // when the new one has fewer tests. With kept set, the buffer is not touched at all.
    if (!kept) {
        for (int i = 0; i < TestGroupEditBuffer::kFlags; ++i) selected_[i] = 0;
        for (int i = 0; i < TestGroupEditBuffer::kSpecifications; ++i) specifications_[i] = TestSpecificationRecord();
        const TestGroupRecord& g = groups_[k];
        TestSpecificationRecord read[MoxTestGroupTable::kMaxSpecifications];
        int32_t n = 0;
        // A group whose tests could not be read is shown without them and
        // cannot go on to page 2, where saving would drop them.
        unreadable_ = MoxTestGroupTable::readSpecifications(g.TestGroupIndex, read, n) != 0;
        // During construction there is no screen for a pop-up yet, so the failure is just noted in
        // unreadable_ and reported at the first PM_CURRENT. Later loads report it at once.
        if (unreadable_) {
            n = 0;
            if (!firstFocus_) databaseFailure();
        }
        // Only rows of known tests: a 0 would end the list early.
        int count = 0;
        // Stops one short of the array's size, so at least the last slot stays cleared and marks
        // the end. Kept rows are packed together: of a known test, a 0 and another known test, the
        // two known ones land in slots 0 and 1.
        for (int i = 0; i < n && count < TestGroupEditBuffer::kSpecifications - 1; ++i)
            if (read[i].IndividualTestIndex >= Rules::kFirstTest && read[i].IndividualTestIndex <= Rules::kLastTest)
                specifications_[count++] = read[i];
        // The index is needed to delete the group and the name to log it, so the record is copied
        // whole and not just the fields that are shown.
        record_->Class = g.Class;
        record_->Description = g.Description;
        record_->TestGroupId = g.TestGroupId;
        record_->VoltageOutput = g.VoltageOutput;
        record_->TestGroupIndex = g.TestGroupIndex;
    }
    // Remembered so that nameChosen can tell a new choice from the current one, and so that
    // Message can put the box back after a refused one.
    loaded_ = k;
    showBuffer(kept);
}

void VelmorUiEditTestGroupWindow1::showBuffer(bool kept) {
    PegLockGuard g;
    if (auto* description = dynamic_cast<VelmorUiEditField*>(fields_[FieldDescription]))
        description->SetText(pegText(record_->Description));
    // A voltage this instrument does not offer becomes its default.
    int supplyItem = -1;
    for (int v = 0; v < voltCount_; ++v)
        if (volts_[v] == record_->VoltageOutput) supplyItem = v;
    // The record itself is corrected, not just the display, so the buffer and the box agree.
    // Should the default not be among the offered voltages either, supplyItem stays -1 and the box
    // falls back to item 0.
    if (supplyItem < 0) {
        record_->VoltageOutput = Rules::defaultVoltage(model_.supplyCode);
        for (int v = 0; v < voltCount_; ++v)
            if (volts_[v] == record_->VoltageOutput) supplyItem = v;
    }
    if (auto* box = dynamic_cast<VelmorUiComboBox*>(fields_[FieldSupply])) {
        box->SetSelectedIndex(std::max(supplyItem, 0));
        box->SetRestoreEntry(box->GetSelected());
    }
    int classItem = -1;
    for (int i = 0; i < 3; ++i)
        if (kClasses[i] == record_->Class) classItem = i;
    // A class outside the three known ones is replaced in the record too, for the same agreement.
    if (classItem < 0) {
        record_->Class = Rules::ClassI;
        classItem = 0;
    }
    if (auto* box = dynamic_cast<VelmorUiComboBox*>(fields_[FieldClass])) {
        box->SetSelectedIndex(classItem);
        box->SetRestoreEntry(box->GetSelected());
    }
    // Comes after the corrections above because it takes the record with its voltage and class. It
    // is skipped for a kept buffer, whose flags already hold the user's own ticks.
    if (!kept)
        Rules::selectStored(*record_, specifications_, Rules::specificationCount(specifications_), selected_, model_);
    // The flags are the truth and the check boxes follow them; fields without a test are passed
    // over.
    for (int f = 0; f < kFields; ++f)
        if (testOf(f) != 0) setChecked(f, Rules::isSelected(selected_, testOf(f)));
}

// Blanks the widgets and clears the flags, but leaves the record as it is.
void VelmorUiEditTestGroupWindow1::showEmpty() {
    if (auto* description = dynamic_cast<VelmorUiEditField*>(fields_[FieldDescription]))
        description->SetText(lookupUiText(kBlankText));
    for (int f : {FieldSupply, FieldClass})
        if (auto* box = dynamic_cast<VelmorUiComboBox*>(fields_[f])) {
            box->SetSelectedIndex(0);
            box->SetRestoreEntry(box->GetSelected());
        }
    for (int i = 0; i < TestGroupEditBuffer::kFlags; ++i) selected_[i] = 0;
    for (int f = 0; f < kFields; ++f)
        if (testOf(f) != 0) setChecked(f, false);
}

// Does nothing when the field has no check box or already shows the wanted state, which saves a
// redraw. A box that is not visible yet is set without being drawn.
void VelmorUiEditTestGroupWindow1::setChecked(int field, bool on) {
    auto* box = dynamic_cast<MoxUiCheckBox*>(fields_[field]);
    if (box == nullptr || box->IsChecked() == on) return;
    box->SetChecked(on);
    if (box->IsVisible()) box->Redraw();
}

// ---- changes ---------------------------------------------------------------------------------

int VelmorUiEditTestGroupWindow1::nameChanged(bool committed) {
    // The change handlers share one result code: above 0 for a change, 0 for no change, below 0
    // for refused. In modes where the name is a list the cast fails and the answer is 0.
    auto* edit = dynamic_cast<VelmorUiEditField*>(fields_[FieldName]);
    if (edit == nullptr) return 0;
    MoxString text = widgetText(edit);
    const int length = text.length();
    // Accepts 1 to kNameLength characters. Anything else also clears the name in the record, so an
    // earlier valid name cannot linger there.
    if (length < 1 || length > kNameLength) {
        record_->TestGroupId.clear();
        return -1;
    }
    // While typing, a fitting length is enough; the table is searched only on commit. The name
    // thus counts as changed before it is known to be free, which is why goOn commits again.
    if (!committed) return 1;
    // The lookup, the field and the record all use the form groupName returns, so the name checked
    // is the name kept.
    const MoxString upper = Rules::groupName(text);
    bool exists = false;
    const int r = MoxTestGroupTable::idExists(upper, exists);
    // If the table cannot tell whether the name exists, the name is refused and not assumed to be
    // free.
    if (r != 0) {
        record_->TestGroupId.clear();
        databaseFailure();
        return -1;
    }
    if (exists) {
        record_->TestGroupId.clear();
        timedNotice(kExistsText, DialogExists);
        return -1;
    }
    // The field is rewritten only when groupName changed the text.
    if (upper != text) edit->SetText(reinterpret_cast<const PEGCHAR*>(upper.getText()));
    if (edit->IsVisible()) edit->Redraw();
    // Compared before the assignment; committing the same name again gives 0 and leaves the
    // changed bits alone.
    const bool same = record_->TestGroupId == upper;
    record_->TestGroupId = upper;
    return same ? 0 : 1;
}

int VelmorUiEditTestGroupWindow1::nameChosen(int item) {
    if (item < 0 || item >= groupCount_) return -1;
    // Choosing the group already shown must not load it again, as that would overwrite edits in
    // the buffer.
    if (item == loaded_) return 0;
    loadGroup(item, false);
    // The buffer now holds what is stored for the new group, so no field counts as changed.
    modified_ = 0;
    return 0;
}

// The parameter is unnamed because typing and committing are treated alike: the record follows the
// text at each signal. An empty text is refused, which takes soft key 5 away until something is
// entered.
int VelmorUiEditTestGroupWindow1::descriptionChanged(bool) {
    MoxString text = widgetText(fields_[FieldDescription]);
    if (text.length() == 0) {
        record_->Description.clear();
        return -1;
    }
    if (record_->Description == text) return 0;
    record_->Description = text;
    return 1;
}

int VelmorUiEditTestGroupWindow1::classChosen(int item) {
    if (item < 0 || item >= 3) return -1;
    // Item 0 is class I, item 1 class II and item 2 the extension lead.
    const int chosen = kClasses[item];
    if (chosen == record_->Class) return 0;
    // Gets the flags as well as the record, so the earth bond and continuity boxes are set again
    // from the flags afterwards.
    Rules::setClass(*record_, selected_, chosen);
    for (int f : {FieldEarthBond, FieldContinuity}) setChecked(f, Rules::isSelected(selected_, testOf(f)));
    return 1;
}

int VelmorUiEditTestGroupWindow1::supplyChosen(int item) {
    if (item < 0 || item >= voltCount_) return -1;
    const int volts = volts_[item];
    if (volts == record_->VoltageOutput) return 0;
    // Works like the class change: the flags go in with the record, and the RCD box is then
    // matched to its flag.
    Rules::setVoltage(*record_, selected_, volts);
    setChecked(FieldRcd, Rules::isSelected(selected_, Rules::Rcd));
    return 1;
}

int VelmorUiEditTestGroupWindow1::testTicked(int field, bool on) {
    const int test = testOf(field);
    if (test == 0) return 0;
    // Taking a tick away needs no check against the rules. The flag of test t is at t - 1.
    if (!on) {
        selected_[test - 1] = 0;
        return 1;
    }
    // The box has already ticked itself when the signal arrives, so a refused tick must be taken
    // back both in the flags and on the screen.
    if (!Rules::maySelect(test, *record_, selected_, model_)) {
        selected_[test - 1] = 0;
        setChecked(field, false);
        return -1;
    }
    selected_[test - 1] = 1;
    return 1;
}

// Turns a handler's result into the field's bit, and 0 leaves the bits as they are. The name is
// bit value 1, the description 2 and the supply 4. Outside add mode an empty group list sets no
// bits, as there is no group to change.
void VelmorUiEditTestGroupWindow1::fieldChanged(int field, int result) {
    const uint32_t bit = 1u << field;
    if (result > 0 && (mode_ == Rules::ModeAdd || groupCount_ > 0)) modified_ |= bit;
    if (result < 0) {
        modified_ &= ~bit;
        // A refused text is emptied.
        auto* edit = dynamic_cast<VelmorUiEditField*>(fields_[field]);
        if (edit != nullptr && isTextField(field) && edit->TextLength() > 0) {
            edit->SetText(u"");
            if (edit->IsVisible()) edit->Redraw();
        }
    }
    // Refreshed after any result, since a refusal can take the key away just as a change can bring
    // it.
    updateSoftKey5(true);
}

void VelmorUiEditTestGroupWindow1::textFieldCommitted(int field) {
    if (field == FieldName && mode_ == Rules::ModeAdd)
        fieldChanged(field, nameChanged(true));
    else if (field == FieldDescription && (mode_ == Rules::ModeAdd || mode_ == Rules::ModeEdit))
        fieldChanged(field, descriptionChanged(true));
}

// Commits the name before the description and stops at the first refusal. The result goes through
// fieldChanged before the return, so the bits and the soft key are right even when this fails.
bool VelmorUiEditTestGroupWindow1::commitTextFields() {
    if (mode_ == Rules::ModeAdd) {
        const int r = nameChanged(true);
        fieldChanged(FieldName, r);
        if (r < 0) return false;
    }
    if (mode_ == Rules::ModeAdd || mode_ == Rules::ModeEdit) {
        const int r = descriptionChanged(true);
        fieldChanged(FieldDescription, r);
        if (r < 0) return false;
    }
    return true;
}

// A scan counts only while the description has the focus, no pop-up is open and the form has not
// been left; otherwise it is dropped.
void VelmorUiEditTestGroupWindow1::barcode(const char* utf8) {
    auto* description = dynamic_cast<VelmorUiEditField*>(fields_[FieldDescription]);
    if (description == nullptr || utf8 == nullptr || !description->HasFocus() || dialog_ != DialogNone || !active_)
        return;
    if (mode_ != Rules::ModeAdd && mode_ != Rules::ModeEdit) return;
    MoxString text;
    text.fromUtf8(reinterpret_cast<const unsigned char*>(utf8));
    // Cut to the field's room.
    if (text.length() > kDescriptionLength) text.remove(kDescriptionLength, text.length() - kDescriptionLength);
    description->SetText(pegText(text));
    if (description->IsVisible()) description->Redraw();
    // From here a scan takes the same path as typed text, so the bits and soft key 5 follow.
    fieldChanged(FieldDescription, descriptionChanged(true));
}

// ---- soft keys, keys, dialogs ------------------------------------------------------------------

bool VelmorUiEditTestGroupWindow1::mayGoOn() const {
    // Blocks all modes: a group whose tests are missing from the buffer must not reach the next
    // page.
    if (unreadable_) return false;
    switch (mode_) {
        case Rules::ModeEdit:
            // Needs a description and a group but no change, so an unaltered group can be taken on
            // to its tests.
            return record_->Description.length() > 0 && groupCount_ > 0;
        case Rules::ModeAdd:
            // Both bits must be set: a name alone gives 1, a description alone 2, together 3.
            return (modified_ & 3u) == 3u;
        case Rules::ModeView:
            return groupCount_ > 0;
        default:
            return false;
    }
}

bool VelmorUiEditTestGroupWindow1::hasUnsavedData() const {
    switch (mode_) {
        case Rules::ModeEdit:
            // Bit 0 is masked out because the name box merely chooses a group in this mode. A
            // modified_ of 1 raises no question, while 4, a changed supply, does.
            return record_->Description.length() > 0 && groupCount_ > 0 && (modified_ & ~1u) != 0;
        case Rules::ModeAdd:
            // A new group with just a name or just a description is left without a question.
            return (modified_ & 3u) == 3u;
        default:
            return false;
    }
}

void VelmorUiEditTestGroupWindow1::updateSoftKey5(bool redraw) {
    const bool show = mayGoOn();
    // Labels are counted from 0, so 4 is the fifth key.
    setSoftKeyLabel(4, show ? kGoOnIcon : kNoText);
    if (!redraw) return;
    if (MoxUiScreen* s = getScreen()) {
        // The hold taken at PM_SHOW must end before the panel is refreshed, and the refresh is
        // left to the window that is current.
        s->setKeepSoftKeyPanel(false);
        if (s->getCurrentWindow() == this) s->refreshSoftKeys(false);
    }
}

void VelmorUiEditTestGroupWindow1::goOn() {
    if (!mayGoOn()) return;
    // What the text fields hold counts as committed (a new name is checked).
    const int before = dialog_;
    // The commit can open a notice, for instance when the name is taken. The state is compared
    // with the earlier one and not with DialogNone, because view mode can get here with a pop-up
    // open. mayGoOn is asked again since the commit may have cleared a bit.
    if (!commitTextFields() || dialog_ != before || !mayGoOn()) return;
    leave(new EvMoxUiEditTestGroup(), false);
}

void VelmorUiEditTestGroupWindow1::askDelete() {
    MoxUiScreen* s = getScreen();
    // A negative loaded_ means that no stored group is shown, so the record's index must not be
    // used for deleting.
    if (s == nullptr || loaded_ < 0) return;
    bool used = false;
    // Checked before the question is asked, so the user is not made to confirm a deletion that
    // would be refused.
    if (MoxTestGroupTable::isUsedByAsset(record_->TestGroupIndex, used) != 0) {
        databaseFailure();
        return;
    }
    if (used) {
        timedNotice(kInUseText, DialogInUse);
        return;
    }
    // Esc closes this pop-up by itself. Enter does not: deleteGroup closes it before it shows the
    // next one.
    s->showPopUp(kDeleteQuestion, kWarningTitle, MoxUiPopUp::kCloseOnEsc, kPopUpStyle, kPlainColours);
    dialog_ = DialogDeleteConfirm;
}

void VelmorUiEditTestGroupWindow1::deleteGroup() {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->closePopUp();
    // Opened with no closing keys, so the message stays until the code below removes it.
    s->showPopUp(kPleaseWait, kMessageTitle, 0, kPopUpStyle, kPlainColours);
    dialog_ = DialogDeleting;
    bool deleted = false;
    // Success has two parts: the call's result, and deleted, which tells whether the group really
    // went. Both must hold before anything is logged.
    const int r = MoxTestGroupTable::deleteTestGroup(record_->TestGroupIndex, deleted);
    s->closePopUp();
    dialog_ = DialogNone;
    if (r == 0 && deleted) {
        // The log needs the name of the user; the group's name comes from the buffer, which still
        // holds it after the row is gone.
        UserRecord user;
        MoxUserManager::getInstance().getCurrentUser(user);
        MoxEventLog::getInstance().write(
            2, true, 0, MoxString("Test Group Deleted"),
            MoxString("Test Group ID: ") + record_->TestGroupId + MoxString(" <--> Deleted By: ") + user.Name);
        leave(new EvMoxUiTestGroupMenu(), false);
        return;
    }
    // An asset took the group meanwhile: nothing went.
    bool used = false;
    if (r == 0 && MoxTestGroupTable::isUsedByAsset(record_->TestGroupIndex, used) == 0 && used) {
        timedNotice(kInUseText, DialogInUse);
        return;
    }
    // Reached when the deletion failed, or when nothing was deleted and no asset was found to
    // explain it.
    databaseFailure();
}

void VelmorUiEditTestGroupWindow1::unsavedWarning(int key) {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->showPopUp(kUnsavedQuestion, kWarningTitle, MoxUiPopUp::kCloseOnEnter | MoxUiPopUp::kCloseOnEsc, kPopUpStyle,
                 kPlainColours);
    dialog_ = DialogUnsaved;
    // Kept so that Enter can carry out what the key asked for once the user agrees to lose the
    // changes.
    savedKey_ = key;
}

// active_ is cleared before the event is sent, so keys and widget signals that still arrive are
// ignored and no second event follows.
void VelmorUiEditTestGroupWindow1::leave(OMEvent* event, bool toMainMenu) {
    active_ = false;
    if (toMainMenu)
        MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, event);
    else
        sendToController(event);
}

// No key closes this pop-up; the timer does, through closeNotice. The state given must be one that
// the PM_TIMER case knows, or the notice would stay open.
void VelmorUiEditTestGroupWindow1::timedNotice(int16_t textId, int state) {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->showPopUp(textId, kInformationTitle, 0, kPopUpStyle, kPlainColours);
    dialog_ = state;
    SetTimer(kTimerId, kTimerTicks, 0);
}

// Enter closes the pop-up itself, and keyHandler then just resets dialog_. Without a screen
// nothing is shown and the state stays unchanged.
void VelmorUiEditTestGroupWindow1::databaseFailure() {
    MoxUiScreen* s = getScreen();
    if (s == nullptr) return;
    s->showPopUp(kDatabaseFailure, kErrorTitle, MoxUiPopUp::kCloseOnEnter, kPopUpStyle, kErrorColours);
    dialog_ = DialogDatabaseFailure;
}

void VelmorUiEditTestGroupWindow1::closeNotice() {
    KillTimer(kTimerId);
    if (MoxUiScreen* s = getScreen()) s->closePopUp();
    dialog_ = DialogNone;
}

// An open pop-up takes precedence: Enter answers it, and the arrow keys and leaving keys are held
// back until it is gone.
void VelmorUiEditTestGroupWindow1::keyHandler(const PegMessage& msg) {
    if (!active_) return;
    const int key = msg.iData;
    switch (key) {
        case MoxUiKeys::Enter:
            switch (dialog_) {
                case DialogUnsaved: {
                    const int saved = savedKey_;
                    // Cleared first, so the form no longer counts as having a question open when
                    // the key is carried out.
                    dialog_ = DialogNone;
                    if (saved == MoxUiKeys::Esc) {
                        leave(new EvMoxUiTestGroupMenu(), false);
                    } else if (saved == MoxUiKeys::Home) {
                        leave(new EvMoxUiMainMenu(), false);
                    } else {
                        // Quick test and power belong to the base window, so the Enter message is
                        // passed on with the saved key in its place.
                        PegMessage pass = msg;
                        pass.iData = static_cast<int16_t>(saved);
                        MoxUiWindow::keyHandler(pass);
                    }
                    return;
                }
                case DialogDeleteConfirm:
                    deleteGroup();
                    return;
                case DialogDatabaseFailure:
                    dialog_ = DialogNone;
                    return;
                default:
                    MoxUiWindow::keyHandler(msg);
                    return;
            }
        case MoxUiKeys::Esc:
        case MoxUiKeys::QuickTest:
        case MoxUiKeys::Home:
        case MoxUiKeys::Power:
            if (dialog_ != DialogNone) {
                // Esc resets the state for exactly the two pop-ups opened with kCloseOnEsc. The
                // flags and this condition must change together, or dialog_ would no longer match
                // the screen.
                if (key == MoxUiKeys::Esc && (dialog_ == DialogDeleteConfirm || dialog_ == DialogUnsaved))
                    dialog_ = DialogNone;
                return;
            }
            // Asked for all four leaving keys before any is acted on; a blocked key comes back
            // through savedKey_.
            if (hasUnsavedData()) {
                unsavedWarning(key);
                return;
            }
            if (key == MoxUiKeys::Esc) {
                if (mode_ == Rules::ModeView)
                    leave(new EvMoxUiBack(), true);  // the main menu comes back on its set-up page
                else
                    leave(new EvMoxUiTestGroupMenu(), false);
            } else if (key == MoxUiKeys::Home) {
                leave(new EvMoxUiMainMenu(), false);
            } else {
                MoxUiWindow::keyHandler(msg);
            }
            return;
        case MoxUiKeys::Up:
        case MoxUiKeys::Down:
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            if (dialog_ != DialogNone) return;
            // Modes that edit move through the form's own columns; the others leave the arrow keys
            // to the base window.
            if (mode_ == Rules::ModeAdd || mode_ == Rules::ModeEdit) {
                navigate(key);
                return;
            }
            MoxUiWindow::keyHandler(msg);
            return;
        case MoxUiKeys::SoftKey1:
            if (dialog_ == DialogNone && mode_ == Rules::ModeDelete && groupCount_ > 0) askDelete();
            return;
        case MoxUiKeys::SoftKey5:
            if (dialog_ == DialogNone || mode_ == Rules::ModeView) goOn();
            return;
        default:
            MoxUiWindow::keyHandler(msg);
            return;
    }
}

int VelmorUiEditTestGroupWindow1::Message(const PegMessage& msg) {
    // A signal's number is FIRST_SIGNAL + id * 16 + code. The supply, field 2, has id 3 and so
    // uses the offsets 48 to 63; offset 50 would be its code 2.
    if (msg.wType >= FIRST_SIGNAL && msg.wType < FIRST_USER_MESSAGE) {
        const int id = (msg.wType - FIRST_SIGNAL) / 16;
        const int code = (msg.wType - FIRST_SIGNAL) % 16;
        const int field = id - 1;
        // The sender must be the very widget stored for the field, so a signal from another one
        // with the same id goes to the base window.
        if (field < 0 || field >= kFields || fields_[field] == nullptr || msg.pSource != fields_[field])
            return MoxUiWindow::Message(msg);
        // Swallowed once the form is left, so the buffer no longer changes after it was handed on.
        if (!active_) return 0;
        if (field == FieldName) {
            if (mode_ == Rules::ModeAdd) {
                if (code == PSF_TEXT_EDIT || code == PSF_TEXT_EDITDONE)
                    fieldChanged(field, nameChanged(code == PSF_TEXT_EDITDONE));
            } else if (code == PSF_LIST_SELECT) {
                const int r = nameChosen(msg.iData - 1);
                if (r < 0) {
                    // Back to the group shown.
                    if (auto* box = dynamic_cast<VelmorUiComboBox*>(fields_[FieldName]); box != nullptr && loaded_ >= 0)
                        box->SetSelectedIndex(loaded_);
                }
                // Called directly, because a chosen group does not go through fieldChanged, yet it
                // can change whether going on is allowed.
                updateSoftKey5(true);
            }
        } else if (field == FieldDescription) {
            if (code == PSF_TEXT_EDIT || code == PSF_TEXT_EDITDONE)
                fieldChanged(field, descriptionChanged(code == PSF_TEXT_EDITDONE));
        } else if (field == FieldSupply || field == FieldClass) {
            if (code == PSF_LIST_SELECT)
                fieldChanged(field, field == FieldSupply ? supplyChosen(msg.iData - 1) : classChosen(msg.iData - 1));
        } else if (code == PSF_CHECK_ON || code == PSF_CHECK_OFF) {
            fieldChanged(field, testTicked(field, code == PSF_CHECK_ON));
        }
        return 0;
    }
    switch (msg.wType) {
        case PM_SHOW:
            // The hold ends with the next updateSoftKey5(true), or at the latest in the
            // destructor.
            if (MoxUiScreen* s = getScreen()) s->setKeepSoftKeyPanel(true);
            break;
        case PM_CURRENT:
            if (firstFocus_) {
                // The base window handles the message first; the focus is set after that. Clearing
                // firstFocus_ makes later load failures show at once.
                const int result = MoxUiWindow::Message(msg);
                firstFocus_ = false;
                redrawSoftKeyPanel(this);
                focusField(0, 0);
                // Catches up on a read failure from the constructor, when no pop-up could be
                // shown.
                if (unreadable_) databaseFailure();
                return result;
            }
            break;
        case PM_TIMER:
            if (msg.iData == kTimerId) {
                // The timer closes just the two timed notices. If another pop-up has replaced the
                // notice meanwhile, it is left open.
                if (dialog_ == DialogInUse || dialog_ == DialogExists) closeNotice();
                return 0;
            }
            break;
        case FIRST_USER_MESSAGE:
            barcode(static_cast<const char*>(msg.pData));
            return 0;
        default:
            break;
    }
    return MoxUiWindow::Message(msg);
}

// ---- focus ------------------------------------------------------------------------------------

const std::vector<int>& VelmorUiEditTestGroupWindow1::columnFields(int column) const {
    return columns_[std::clamp(column, 0, 2)];
}

bool VelmorUiEditTestGroupWindow1::isTextField(int field) const {
    return (field == FieldName && mode_ == Rules::ModeAdd) || field == FieldDescription;
}

// column and row are written only when the field is found, so navigate can pass in its last known
// position as a fallback.
bool VelmorUiEditTestGroupWindow1::locate(int field, int& column, int& row) const {
    for (int c = 0; c < 3; ++c)
        for (size_t r = 0; r < columns_[c].size(); ++r)
            if (columns_[c][r] == field) {
                column = c;
                row = static_cast<int>(r);
                return true;
            }
    return false;
}

void VelmorUiEditTestGroupWindow1::focusField(int column, int row) {
    const std::vector<int>& fields = columnFields(column);
    if (fields.empty()) return;
    // A row beyond the end becomes the last one: moving from row 6 of a seven-row column to one
    // with six rows lands on row 5.
    row = std::clamp(row, 0, static_cast<int>(fields.size()) - 1);
    PegThing* widget = fields_[fields[row]];
    // A greyed-out or missing widget leaves both the focus and the remembered position where they
    // were.
    if (widget == nullptr || (widget->Status() & PSF_ACCEPTS_FOCUS) == 0) return;
    column_ = column;
    row_ = row;
    if (PegPresentationManager* pm = Presentation()) pm->SetFocus(widget);
}

void VelmorUiEditTestGroupWindow1::navigate(int key) {
    // Starts from the position last set by focusField, but the widget that really has the focus
    // wins, since it can change without this method.
    int column = column_, row = row_;
    const int focused = getFocusedField();
    if (focused >= 0) locate(focused, column, row);
    // Leaving a text field commits what it holds.
    if (focused >= 0 && isTextField(focused)) {
        textFieldCommitted(focused);
        // The commit has opened a notice or an error, so the focus stays on the field concerned.
        if (dialog_ != DialogNone) return;
    }
    const int rows = static_cast<int>(columnFields(column).size());
    switch (key) {
        case MoxUiKeys::Up:
            if (row > 0) {
                focusField(column, row - 1);
            } else {
                // Going up from the name leads to the last test of the second column; from the top
                // of either test column it leads to the description.
                const int to = column == 0 ? 1 : 0;
                focusField(to, static_cast<int>(columnFields(to).size()) - 1);
            }
            return;
        case MoxUiKeys::Down:
            if (row < rows - 1)
                focusField(column, row + 1);
            else
                focusField(column == 0 ? 1 : 0, 0);
            return;
        case MoxUiKeys::Left:
        case MoxUiKeys::Right:
            // Name and description fill the width of the page, so there is no column beside them.
            if (column == 0) return;
            // Columns 2 and 3 swap, keeping the row (or the other's last).
            focusField(column == 1 ? 2 : 1, row);
            return;
        default:
            return;
    }
}

// ---- read-outs ----------------------------------------------------------------------------------

PegThing* VelmorUiEditTestGroupWindow1::getField(int field) const {
    return field >= 0 && field < kFields ? fields_[field] : nullptr;
}

// A list box may hold the focus in one of its children, so a field also counts as focused when it
// is an ancestor of the focused widget. Without a match the answer is -1.
int VelmorUiEditTestGroupWindow1::getFocusedField() const {
    PegPresentationManager* pm = Presentation();
    PegThing* focus = pm != nullptr ? pm->GetCurrentThing() : nullptr;
    for (int f = 0; f < kFields && focus != nullptr; ++f)
        if (fields_[f] != nullptr && (fields_[f] == focus || fields_[f]->IsAncestorOf(focus))) return f;
    return -1;
}

bool VelmorUiEditTestGroupWindow1::isChecked(int field) const {
    auto* box = dynamic_cast<const MoxUiCheckBox*>(getField(field));
    return box != nullptr && box->IsChecked();
}

// Fields that are not list boxes answer -1.
int VelmorUiEditTestGroupWindow1::getSelectedItem(int field) const {
    auto* box = dynamic_cast<const VelmorUiComboBox*>(getField(field));
    return box != nullptr ? box->GetSelectedIndex() : -1;
}

MoxString VelmorUiEditTestGroupWindow1::getFieldText(int field) const {
    const PegThing* t = getField(field);
    // For a list box the text is that of its selected entry; with nothing selected the result is
    // empty.
    if (const auto* box = dynamic_cast<const VelmorUiComboBox*>(t)) return widgetText(box->GetSelected());
    return widgetText(t);
}

// Answers 0 both for fields without a test and for numbers out of range, so callers need a single
// check.
int VelmorUiEditTestGroupWindow1::testOf(int field) {
    return field >= 0 && field < kFields ? kTests[field] : 0;
}
