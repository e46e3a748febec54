// Error numbers of the main application: 0 is success, 1..132 index one table
// of {UI text id, English text}.
#pragma once

enum { MOX_ERROR_COUNT = 133 };

// The UI text id of an error; -1 for a number without a row.
short getErrorTextId(int error);
// The English text of an error. A number without a row gives a text that
// says so, never null, so callers can print it as it is.
const char* getErrorText(int error);
// The first error number whose UI text id is `textId`; 0 when none is.
int getErrorNumberForTextId(short textId);
