#include "ui/windows/MoxUiLanguageWindow.h"

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegCheckBox.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "platform/gui/PegVertList.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/screen/MoxUiScreen.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::SetLanguage;  // "Set Language"
constexpr int kFont = 34;
constexpr uint16_t kEntryStyle = AF_ENABLED | TJ_LEFT | FF_NONE;  // 0x8041
constexpr uint16_t kListStyle = TT_COPY;                          // 0x2000
constexpr int kListGap = 4;
constexpr int kLargerFamily = 3;

// Per row: the question in that language, the language's own name.
struct Row {
    int16_t prompt;
    int16_t name;
};
constexpr Row kRows[MoxUiLanguageWindow::kLanguages] = {
    {txt::PleaseSelectYourLanguage, txt::English},   // English
    {txt::WahlenSieIhreSprache, txt::Deutsch},       // German
    {txt::SelecteerUwTaal, txt::Nederlands},         // Dutch
    {txt::SeleccioneSuIdiomaPorFavor, txt::EspaOl},  // Spanish
    {txt::SIlVousPlaT, txt::FranAis},                // French
    {txt::ProszWybraJZyk, txt::Polski},              // Polish
};

// The list of prompts from x 15 to 195, below the tab row; the check boxes
// beside its rows, 20 pixels apart, from x 195 on: with the longest name
// ("Nederlands") they end at the page's right edge.
constexpr int kListLeft = 15;
constexpr int kListTop = 18;
constexpr int kBoxLeft = 195;
constexpr int kRowPitch = 20;

void entryColours(PegThing* t) {
    t->SetColor(PCI_NORMAL, WHITE);
    t->SetColor(PCI_SELECTED, BLUE);
    t->SetColor(PCI_NTEXT, BLACK);
    t->SetColor(PCI_STEXT, WHITE);
    t->SetFont(kFont);
    t->RemoveStatus(PSF_SHOW_FOCUS);
}

// The start-up controllers own the window while start-up runs: Esc must
// not lead anywhere then.
bool isStartupController(OMReactive* controller) {
    if (controller == nullptr) return false;
    for (MoxControllerId id :
         {MoxControllerId::Startup, MoxControllerId::TesskaStartup, MoxControllerId::VelmorStartup})
        if (controller == MoxControllerRegistry::get(id)) return true;
    return false;
}

}  // namespace

MoxUiLanguageWindow::MoxUiLanguageWindow(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    const int language = MoxConfiguration::getInstance().getLanguageSetting();
    setTabTextId(kTabText);

    const PegFont* font = PegFontTable::Get(kFont);
    const int boxLeft = rect.wLeft + kBoxLeft;
    list_ = new PegVertList(PegRect(rect.wLeft + kListLeft, rect.wTop + kListTop, boxLeft, rect.wBottom), kListId,
                            kListStyle);
    list_->SetGap(kListGap);

    const int boxHeight = kRowPitch;
    // The kit's box: font height - 2 square, one pixel in, the label 4 beyond.
    const int boxSide = PegFontTable::TextHeight(font) - 2;
    for (int row = kLanguages; row >= 1; --row) {
        const Row& r = kRows[row - 1];
        auto* prompt = new PegPrompt(0, 0, r.prompt, static_cast<uint16_t>(row), kEntryStyle, kFont);
        entryColours(prompt);
        list_->Add(prompt, false);
        prompts_[row - 1] = prompt;

        const int top = rect.wTop + kRowPitch * row;
        const int width = 1 + boxSide + 4 + PegFontTable::TextWidth(lookupUiText(r.name), font) + 2;
        auto* box =
            new PegCheckBox(PegRect(boxLeft, top, boxLeft + width - 1, top + boxHeight - 1), r.name, 0, kEntryStyle);
        entryColours(box);
        Add(box, false);
        checkBoxes_[row - 1] = box;
    }

    const int initial = (language >= 1 && language <= kLanguages) ? language : 1;
    list_->SetSelected(prompts_[initial - 1]);
    tickLanguage(initial);
    // Last, so the list is the first child: the notebook's Down goes to it.
    Add(list_, false);
}

MoxUiLanguageWindow::~MoxUiLanguageWindow() = default;

PegCheckBox* MoxUiLanguageWindow::getCheckBox(int row) const {
    return row >= 1 && row <= kLanguages ? checkBoxes_[row - 1] : nullptr;
}

PegPrompt* MoxUiLanguageWindow::getPrompt(int row) const {
    return row >= 1 && row <= kLanguages ? prompts_[row - 1] : nullptr;
}

int MoxUiLanguageWindow::getSelectedLanguage() const {
    int selected = 0;
    for (int i = 0; i < kLanguages; ++i)
        if (checkBoxes_[i] != nullptr && checkBoxes_[i]->IsChecked()) selected = i + 1;
    return selected;
}

void MoxUiLanguageWindow::tickLanguage(int row) {
    PegLockGuard g;
    for (int i = 0; i < kLanguages; ++i) {
        PegCheckBox* box = checkBoxes_[i];
        if (box == nullptr) continue;
        bool tick = i + 1 == row;
        if (box->IsChecked() == tick) continue;
        box->SetChecked(tick);
        box->Redraw();
    }
}

int MoxUiLanguageWindow::Message(const PegMessage& msg) {
    if (msg.wType == SignalType(kListId, PSF_LIST_SELECT) && msg.pSource != nullptr && msg.pSource->IsVertList())
        tickLanguage(msg.iData);
    return MoxUiWindow::Message(msg);
}

void MoxUiLanguageWindow::keyHandler(const PegMessage& msg) {
    switch (msg.iData) {
        case MoxUiKeys::Enter: {
            // The tab goes blank before the controller hears of the choice:
            // its next window must not lose its own tab text to this one.
            if (MoxUiScreen* screen = getScreen())
                if (MoxUiNotebook* notebook = screen->getNotebook()) {
                    PegLockGuard g;
                    notebook->SetTabTextId(0, -1);
                    notebook->RebuildTabs();
                }
            sendToController(new EvMoxUiLanguageSave(getSelectedLanguage()));
            return;
        }
        case MoxUiKeys::Esc:
            if (MoxIdentification::getInstance().getFamily() == kLargerFamily && getScreen() != nullptr &&
                !isStartupController(getController()))
                MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
            return;
        default:
            // Every other key is dropped: not passed to the window base.
            return;
    }
}
