#include "ui/windows/TesskaUiOstrelMessage.h"

TesskaUiOstrelMessage::TesskaUiOstrelMessage(const PegRect& rect, uint16_t style) : MoxUiWindow(rect, style) {
    setTabTextId(10);
}

TesskaUiOstrelMessage::~TesskaUiOstrelMessage() = default;
