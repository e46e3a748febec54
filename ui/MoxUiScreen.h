// The window manager lives in ui/screen/; this name stays for its callers.
#pragma once

#include "ui/screen/MoxUiScreen.h"
