// One name/value row of the settings and identity tables.
#pragma once

#include "core/MoxString.h"

struct NameValueRow {
    MoxString name;
    MoxString value = MoxString("0");
};
