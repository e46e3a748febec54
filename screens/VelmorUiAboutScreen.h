// The about page of the larger family, opened from the setup menu: who to
// contact for support (UI text 376, its web address and telephone number
// taken from the instrument's settings) and which instrument, firmware,
// operating system and asset database this is, one centred line each:
//
//   For technical support contact: / <web> / Or call <phone>
//   Serial Number:  <serial number>
//   Firmware Version:   <version>
//   Build Date:  <build date>
//   OS Version:  <the first 255 bytes of /var/id/brelease.txt, "release" -> "-">
//   Asset Database Version:  <Value of the asset database's Schema row 2>
//
// The labels are in the language in force; the values are shown as they are
// stored. A release file that is missing or cannot be read, or a version row
// that cannot be read, leaves only the label. The release text is read once
// when the page is built, bounded to 255 bytes; its line breaks and other
// control characters show as blanks, and blanks at either end are dropped.
//
// Esc sends EvMoxUiBack to the main menu (once); every other key goes to
// the window base and the window manager.
#pragma once

#include <cstdint>

#include "core/MoxString.h"
#include "ui/screen/MoxUiWindow.h"

class PegTextBox;

class VelmorUiAboutScreen : public MoxUiWindow {
public:
    static constexpr int kLines = 6;
    static constexpr int kReleaseBytes = 255;
    static constexpr const char* kReleaseFile = "/var/id/brelease.txt";

    VelmorUiAboutScreen(const PegRect& rect, uint16_t style);
    ~VelmorUiAboutScreen() override;

    void keyHandler(const PegMessage& msg) override;

    // Line 0..5 (null outside).
    PegTextBox* getLine(int index) const;
    const MoxString& getReleaseText() const { return release_; }
    bool isActive() const { return active_; }

    // The operating-system release text of `path` as the page shows it
    // (empty when the file cannot be read).
    static MoxString readReleaseText(const char* path);
    // The asset database's version (empty when it cannot be read).
    static MoxString readAssetDatabaseVersion();

private:
    MoxString release_;
    PegTextBox* lines_[kLines] = {};
    bool active_ = true;
};
