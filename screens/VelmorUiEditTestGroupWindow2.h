// Page 2 of the test-group editor, on the main menu's edit buffer.
//
// So far its least form: the window with its tab text and soft keys; its content and
// keys come with the rest of its screens.
#pragma once

#include <cstdint>

#include "storage/MoxTestGroupTable.h"
#include "ui/screen/MoxUiWindow.h"

class VelmorUiEditTestGroupWindow2 : public MoxUiWindow {
public:
    VelmorUiEditTestGroupWindow2(const PegRect& rect, uint16_t style, TestGroupRecord* group, uint8_t* flags,
                                 TestSpecificationRecord* specifications);
    ~VelmorUiEditTestGroupWindow2() override;
};
