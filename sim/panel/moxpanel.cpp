// moxpanel: the front panel of a running simulated target.
//   moxpanel [--root DIR] [--poll MS]
// The target may still be starting (scripts/run opens the panel beside the
// boot), so the panel waits a few seconds for it before giving up; a target
// that restarts (its watchdog) is waited for the same way.
#define SDL_MAIN_HANDLED
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/Settings.h"
#include "sim/board/ControlClient.h"
#include "sim/panel/FrontPanel.h"

int main(int argc, char** argv) {
    std::string root = settings::instrumentRoot();
    int pollMs = 200;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "--poll" && i + 1 < argc)
            pollMs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: moxpanel [--root DIR] [--poll MS]\n");
            return 2;
        }
    }
    bool found = false;
    for (int tries = 0; tries < 50 && !found; ++tries) {
        found = sim::ControlClient(root).command({"board"}, nullptr) != 1;
        if (!found) ::usleep(100 * 1000);
    }
    if (!found) {
        std::fprintf(stderr, "moxpanel: no target is running at %s\n", root.c_str());
        return 1;
    }
    sim::FrontPanel panel(root);
    if (panel.open() != 0) {
        std::fprintf(stderr, "moxpanel: no window: %s\n", SDL_GetError());
        return 1;
    }
    while (panel.run(pollMs) != 0) {
        if (!panel.waitForTarget(10000)) {
            std::fprintf(stderr, "moxpanel: the target at %s has stopped\n", root.c_str());
            break;
        }
    }
    return 0;
}
