/*
 * Keeps the installed factory in one atomic pointer that it neither owns nor deletes.
 */
#include "ui/screen/MoxUiVelmorWindows.h"

#include <atomic>

namespace {
std::atomic<MoxUiVelmorWindows*> g_factory{nullptr};
}

void MoxUiVelmorWindows::install(MoxUiVelmorWindows* factory) {
    g_factory = factory;
}

MoxUiVelmorWindows* MoxUiVelmorWindows::installed() {
    return g_factory;
}
