// A simulated target in virtual time with the kit started on a memory
// screen and a small set of test texts installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gui/PegMemoryScreen.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegTextTable.h"
#include "tests/gui/PngImage.h"
#include "tests/support/SimTarget.h"

class GuiFixture : public ::testing::Test {
public:
    static const PegLanguageTable* testTables();

protected:
    void SetUp() override;
    void TearDown() override;

    // Sends a key the way the keypad does: queued, no target (the focus gets it).
    void pressKey(int key);
    // Handles what is queued.
    int dispatch() { return pm->DispatchPending(); }
    PngImage grab(const PegRect& rect) const;
    // Compares `rect` of the displayed frame with tests/gui/reference/<name>.png
    // (MOX_GUI_UPDATE_REFS=1 writes the reference instead).
    void expectMatchesReference(const std::string& name, const PegRect& rect) const;

    std::unique_ptr<testsupport::SimTarget> target;
    PegPresentationManager* pm = nullptr;
    PegMemoryScreen* screen = nullptr;
};
