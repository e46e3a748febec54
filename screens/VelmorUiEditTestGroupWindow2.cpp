#include "screens/VelmorUiEditTestGroupWindow2.h"

VelmorUiEditTestGroupWindow2::VelmorUiEditTestGroupWindow2(const PegRect& rect, uint16_t style, TestGroupRecord* group,
                                                           uint8_t* flags, TestSpecificationRecord* specifications)
    : MoxUiWindow(rect, style) {
    (void)group;
    (void)flags;
    (void)specifications;
    setTabTextId(490);
    setSoftKeyLabels(1006, 304, 304, 304, 304);
}

VelmorUiEditTestGroupWindow2::~VelmorUiEditTestGroupWindow2() = default;
