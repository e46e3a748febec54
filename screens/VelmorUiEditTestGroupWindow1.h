// Page 1 of the test-group editor, on the main menu's edit buffer.
//
// So far its least form: the window with its tab text; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "storage/MoxTestGroupTable.h"
#include "ui/screen/MoxUiWindow.h"

class VelmorUiEditTestGroupWindow1 : public MoxUiWindow {
public:
    VelmorUiEditTestGroupWindow1(const PegRect& rect, uint16_t style, int* selection, TestGroupRecord* group,
                                 uint8_t* flags, TestSpecificationRecord* specifications, bool keep);
    ~VelmorUiEditTestGroupWindow1() override;
};
