// Error numbers of the main application: 0 is success, 1..132 index one table
// of {UI text id, English text}.
#pragma once

#include <cstdint>

enum { MOX_ERROR_COUNT = 133 };

// The error numbers by name (core/ErrorTable.def), plain ints so functions that
// return an int or compare one use them as they are: `return err::RelaySet;`.
namespace err {
enum : int16_t {
#define MOX_ERROR(number, name, textId, text) name = number,
#include "core/ErrorTable.def"
#undef MOX_ERROR
};
}  // namespace err

// The name of an error number ("RelaySet"), for tests and diagnostics; null
// for a number without a row.
const char* getErrorName(int error);

// The UI text id of an error; -1 for a number without a row.
short getErrorTextId(int error);
// The English text of an error. A number without a row gives a text that
// says so, never null, so callers can print it as it is.
const char* getErrorText(int error);
// The first error number whose UI text id is `textId`; 0 when none is.
int getErrorNumberForTextId(short textId);
