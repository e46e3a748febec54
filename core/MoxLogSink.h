// Where the lower layers report errors that must not go unnoticed: the
// console always, and the instrument's event logs once the program's start
// has installed them (storage implements the sink; the hardware layer only
// knows this interface).
#pragma once

class MoxLogSink {
public:
    virtual ~MoxLogSink();

    // One error row in both the general and the system log.
    virtual void logError(int errorNumber, const char* message, const char* parameters) = 0;

    // The sink reports go to (null: the console only). Any thread.
    static void install(MoxLogSink* sink);
    static MoxLogSink* installed();
    // Writes "<error text>: <message> (<parameters>)" to the console, then
    // hands the error to the installed sink, if any.
    static void report(int errorNumber, const char* message, const char* parameters);
};
