/*
 * Expands the error list into a constant table and looks it up by number or by text id.
 * Compile-time checks tie each row's position to its number, so a lookup by number needs just a
 * range check.
 */
#include "core/ErrorNumbers.h"

namespace {

struct ErrorRow {
    int number;
    const char* name;
    short textId;
    const char* text;
};

constexpr ErrorRow rows[] = {
#define MOX_ERROR(number, name, textId, text) {number, #name, textId, text},
#include "core/ErrorTable.def"
#undef MOX_ERROR
};

static_assert(sizeof rows / sizeof rows[0] == MOX_ERROR_COUNT, "the error table has one row per number");

// The lookups index the table by number: a row out of place would give
// another error's text.
constexpr bool rowsInOrder() {
    for (int i = 0; i < MOX_ERROR_COUNT; ++i)
        if (rows[i].number != i) return false;
    return true;
}
static_assert(rowsInOrder(), "the error table's rows are numbered 0, 1, 2, ... in order");

}  // namespace

short getErrorTextId(int error) {
    return error >= 0 && error < MOX_ERROR_COUNT ? rows[error].textId : -1;
}

const char* getErrorName(int error) {
    return error >= 0 && error < MOX_ERROR_COUNT ? rows[error].name : nullptr;
}

const char* getErrorText(int error) {
    return error >= 0 && error < MOX_ERROR_COUNT ? rows[error].text : "Unknown error number";
}

// Scans upward, so the lowest number wins when several errors share a text id.
int getErrorNumberForTextId(short textId) {
    for (int i = 0; i < MOX_ERROR_COUNT; ++i) {
        if (rows[i].textId == textId) return i;
    }
    // 0 is also the success number, so the result alone cannot tell no match from row 0.
    return 0;
}
