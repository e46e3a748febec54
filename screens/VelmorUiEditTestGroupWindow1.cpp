#include "screens/VelmorUiEditTestGroupWindow1.h"

VelmorUiEditTestGroupWindow1::VelmorUiEditTestGroupWindow1(const PegRect& rect, uint16_t style, int* selection,
                                                           TestGroupRecord* group, uint8_t* flags,
                                                           TestSpecificationRecord* specifications, bool keep)
    : MoxUiWindow(rect, style) {
    (void)selection;
    (void)group;
    (void)flags;
    (void)specifications;
    (void)keep;
    setTabTextId(304);
}

VelmorUiEditTestGroupWindow1::~VelmorUiEditTestGroupWindow1() = default;
