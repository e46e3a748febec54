// The safe state of the analogue front end, taken before and after every
// measurement: every relay released, gain x1, multiplexer channel 0 and the
// DAC outputs stopped. The IO pins are left as they are.
#pragma once

class CleanUp {
public:
    static CleanUp* getInstance();

    // 0, or 22 when a step failed. The relays, gain and channel go in that
    // order and stop at the first failure; the DAC is stopped in any case.
    int cleanAll();

private:
    CleanUp() = default;
};
