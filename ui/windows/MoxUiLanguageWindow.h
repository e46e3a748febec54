// The choice of the user-interface language, shown during start-up when no
// valid language is stored and from the setup menus. Six rows, one per
// language: a line in that language asking for the choice (a prompt of the
// list, its object id the language code 1..6) and beside it a check box with
// the language's own name. Moving the list's selection moves the tick; Enter
// reports the ticked language to the controller (EvMoxUiLanguageSave), which
// stores it and opens the next window.
//
// Esc goes back to the larger family's main menu (EvMoxUiBack to it), but
// only on the larger family, with a screen link, and when no start-up
// controller owns the window. Every other key is dropped, so the global
// keys have no effect while it is shown.
#pragma once

#include <cstdint>

#include "ui/screen/MoxUiWindow.h"

class PegCheckBox;
class PegPrompt;
class PegVertList;

class MoxUiLanguageWindow : public MoxUiWindow {
public:
    static constexpr int kLanguages = 6;
    static constexpr uint16_t kListId = 1;

    MoxUiLanguageWindow(const PegRect& rect, uint16_t style);
    ~MoxUiLanguageWindow() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;

    // 1 + the row (0..5) of the last ticked box in row order; 0 when none is.
    int getSelectedLanguage() const;
    // Ticks the box of `row` (1..6) and clears the others; outside 1..6
    // clears all six.
    void tickLanguage(int row);

    PegVertList* getList() const { return list_; }
    PegCheckBox* getCheckBox(int row) const;
    PegPrompt* getPrompt(int row) const;

private:
    PegCheckBox* checkBoxes_[kLanguages] = {};
    PegVertList* list_ = nullptr;
    PegPrompt* prompts_[kLanguages] = {};
};
