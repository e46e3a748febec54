#include "core/ErrorNumbers.h"

namespace {

struct ErrorRow {
    short textId;
    const char* text;
};

constexpr ErrorRow rows[] = {
#define MOX_ERROR(number, textId, text) {textId, text},
#include "core/ErrorTable.def"
#undef MOX_ERROR
};

static_assert(sizeof rows / sizeof rows[0] == MOX_ERROR_COUNT, "the error table has one row per number");

}  // namespace

short getErrorTextId(int error) {
    return error >= 0 && error < MOX_ERROR_COUNT ? rows[error].textId : -1;
}

const char* getErrorText(int error) {
    return error >= 0 && error < MOX_ERROR_COUNT ? rows[error].text : "Unknown error number";
}

int getErrorNumberForTextId(short textId) {
    for (int i = 0; i < MOX_ERROR_COUNT; ++i) {
        if (rows[i].textId == textId) return i;
    }
    return 0;
}
