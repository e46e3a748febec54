#include "core/UiTextSource.h"

// Until the GUI kit's string tables are linked in, no UI text is known.
const unsigned short* uiTextFor(short) { return nullptr; }
