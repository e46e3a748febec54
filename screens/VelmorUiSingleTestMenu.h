// What the larger family's leakage, insulation and flash menus share: a
// test options panel (heading, information lines, duration) whose menu
// entries each stand for one variant of the test, numbered 1..options.
//
// Choosing an entry (Enter on it, or TEST on the highlighted one) sends
// EvTestContinue to the larger family's main menu and the start event the
// deriving window makes for the entry to the window's controller (the
// test's single-test controller). It does so once: from then on the window
// takes no keys, so a second TEST press, however quick, starts nothing
// more. An entry that opens a submenu, an id outside 1..options, or a
// window without a controller starts nothing.
//
// Esc sends EvMoxUiBack to the main menu, home goes on to the window
// manager; after either the window takes no more keys. Soft key 5 moves the
// menu as the left-arrow key does (out of a submenu); the other keys go to
// the window base.
#pragma once

#include <cstdint>

#include "ui/tesska/TesskaUiQTOptionsWindow.h"

class OMEvent;

class VelmorUiSingleTestMenu : public TesskaUiQTOptionsWindow {
public:
    ~VelmorUiSingleTestMenu() override;

    int Message(const PegMessage& msg) override;
    void keyHandler(const PegMessage& msg) override;
    // Starts entry 1..options (see above).
    void selectOption(int option) override;
    bool getKeysEnabled() const { return keys_; }
    int getOptionCount() const { return options_; }

protected:
    VelmorUiSingleTestMenu(const PegRect& rect, uint16_t style, int line1Offset, int line2Offset, int options);

    // The start event of entry 1..options.
    virtual OMEvent* startEvent(int option) const = 0;
    // Places the texts under the menu, one after the other: information
    // line 1 (`lines1` lines high, none when 0), line 2 (`lines2`), then the
    // duration label and value on one line.
    void placeTexts(int lines1, int lines2);

private:
    int options_;
    bool keys_ = true;
};
