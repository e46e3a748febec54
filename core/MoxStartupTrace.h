// The steps of the program's start, as they happen: each step of the start-up
// chain notes itself here. The program prints them on its console; a test
// puts its own sink in place to check the order.
#pragma once

class MoxStartupTrace {
public:
    typedef void (*Sink)(const char* step);

    // Null: the steps go nowhere (the default).
    static void setSink(Sink sink);
    static void note(const char* step);
    // The sink the program uses: one console line per step.
    static void printStep(const char* step);
};
