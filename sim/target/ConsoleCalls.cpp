/*
 * Answers writes to the debug console and target resets, both of which append to the console.
 */
#include "sim/target/ConsoleCalls.h"

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void ConsoleCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpConsoleWrite: {
            std::string text = c.in.str(4096);
            if (c.bad()) return;
            k_.appendConsole(c.as->name.empty() ? c.task->name : c.as->name, text);
            return c.done(Success);
        }
        case OpResetTarget: {
            std::string reason = c.in.str(256);
            k_.appendConsole(c.as->name, "target reset: " + reason);
            c.done(Success);
            // The caller is answered and the reason is on the console before the handler runs;
            // without a handler nothing more happens.
            if (k_.resetHandler) k_.resetHandler(reason);
            return;
        }
        default:
            return c.unknown();
    }
}

}  // namespace sim
