// The event log and usage counters. Writers only compose SQL and append it
// to one pending buffer; the task "loggingThread" writes each batch to the
// event-log database as one transaction, so no writer waits for the flash.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/DatabaseQuery.h"
#include "core/MoxLogSink.h"
#include "core/MoxString.h"
#include "platform/kernel/Kernel.h"

// The log sink of the lower layers (MoxLogSink): an error row in both logs.
class MoxEventLog : public MoxLogSink {
public:
    enum Kind { GeneralLog = 0, SystemLog = 1, BothLogs = 2 };
    static constexpr int kPruneAt = 250;
    static constexpr int kPruneRows = 50;

    static MoxEventLog& getInstance();
    // Writes what is pending, ends the task and drops the log (shutdown, or a
    // fresh instrument root in tests). The next getInstance starts anew.
    static void resetInstance();

    void write(int kind, bool wake, int errorNumber, MoxString message, MoxString parameters);
    // MoxLogSink: a row of kind BothLogs, written at once.
    void logError(int errorNumber, const char* message, const char* parameters) override;
    void incrementCounter(MoxString name, bool wake);
    void wakeLoggingThread();
    // Writes what is queued now, on the calling task: before a restart,
    // which would lose what the logging task has not written yet.
    void flush();

    // The row counts as this log knows them (-1 before the first read).
    int32_t generalCount() const { return generalCount_; }
    int32_t systemCount() const { return systemCount_; }

private:
    MoxEventLog();
    ~MoxEventLog() override;
    void loadRowCounts();
    std::string formatValues(int errorNumber, MoxString& message, MoxString& parameters);
    void startLoggingThread();
    static void loggingThreadMain();
    void drain();
    // The log's file cannot be used (damaged, another file, a folder): kept
    // aside under a name of its own, a new log made, said on the console and
    // in the new log. False when the file is usable or cannot be kept aside
    // (then said once and left as it is).
    bool keepUnusableLogAside();

    std::vector<std::string> counterNames_;
    DatabaseQuery countQuery_;
    int32_t generalCount_ = -1;
    int32_t systemCount_ = -1;

    std::mutex mutex_;  // the buffer, counts and names; no kernel call under it
    std::string pending_;
    Task task_ = 0;
    Semaphore wake_ = 0;
    Semaphore done_ = 0;
    bool created_ = false;
    bool stopping_ = false;
    bool asideRefused_ = false;
};
