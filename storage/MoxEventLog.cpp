#include "storage/MoxEventLog.h"

#include <sqlite3.h>

#include <cstdio>

#include "core/ErrorNumbers.h"
#include "platform/kernel/Settings.h"
#include "storage/MoxDatabaseManager.h"
#include "storage/MoxLogDatabase.h"
#include "storage/StorageClock.h"

namespace {

MoxEventLog* g_instance = nullptr;

std::string quoted(const char* format, const std::string& text) {
    char* s = sqlite3_mprintf(format, text.c_str());
    std::string r = s != nullptr ? s : "";
    sqlite3_free(s);
    return r;
}

std::string utf8(MoxString& s) {
    const char* u = s.toUtf8();
    return u != nullptr ? u : "";
}

}  // namespace

MoxEventLog& MoxEventLog::getInstance() {
    if (g_instance == nullptr) {
        g_instance = new MoxEventLog;
        g_instance->startLoggingThread();
    }
    return *g_instance;
}

void MoxEventLog::resetInstance() {
    delete g_instance;
    g_instance = nullptr;
}

MoxEventLog::MoxEventLog() {
    countQuery_.kind = 11;
}

MoxEventLog::~MoxEventLog() {
    if (created_) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stopping_ = true;
        }
        ReleaseSemaphore(wake_);
        WaitForSemaphore(done_);
        CloseTask(task_);
    } else {
        drain();
    }
    if (wake_ != 0) CloseSemaphore(wake_);
    if (done_ != 0) CloseSemaphore(done_);
}

void MoxEventLog::startLoggingThread() {
    if (created_) return;
    if (wake_ == 0 && CreateSemaphore(0, &wake_) != Success) return;
    if (done_ == 0 && CreateSemaphore(0, &done_) != Success) return;
    if (CreateANSICTask("loggingThread", &MoxEventLog::loggingThreadMain, 1, 8192, &task_) != Success) return;
    if (RunTask(task_) != Success) {
        CloseTask(task_);
        return;
    }
    created_ = true;
}

void MoxEventLog::wakeLoggingThread() {
    // A counting semaphore: a wake given while the task drains is not lost.
    if (wake_ != 0) ReleaseSemaphore(wake_);
}

void MoxEventLog::flush() {
    drain();
}

void MoxEventLog::drain() {
    // What the settings said about their file (a setting missing, a file cut
    // short) goes to both logs: written here, outside any database request,
    // since the settings are also read in the middle of one.
    for (const std::string& line : settings::takeReports()) {
        MoxString message;
        message.fromUtf8(reinterpret_cast<const unsigned char*>(line.c_str()));
        write(BothLogs, false, err::ConfigRead, message, MoxString(""));
    }
    for (;;) {
        std::string batch;
        {
            std::lock_guard<std::mutex> g(mutex_);
            batch.swap(pending_);
        }
        if (batch.empty()) return;
        MoxString sql;
        sql.fromUtf8(reinterpret_cast<const unsigned char*>(batch.c_str()));
        MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
        // A log that cannot be used (damaged, or of a schema version this
        // firmware cannot use) goes aside and the batch into a new one.
        const int32_t r = manager.execSql(sql, DatabaseEventLog);
        if ((r == err::DbOpen || r == err::IdentDbSchema) && keepUnusableLogAside())
            manager.execSql(sql, DatabaseEventLog);
    }
}

bool MoxEventLog::keepUnusableLogAside() {
    if (asideRefused_) return false;
    MoxDatabaseManager& manager = MoxDatabaseManager::getInstance();
    const int32_t condition = manager.fileCondition(DatabaseEventLog);
    if (condition != err::DbOpen && condition != err::IdentDbSchema) return false;
    const char* file = manager.getDatabaseInfo(DatabaseEventLog)->fileName;
    // Nothing can be read from it or written to it: kept whole under a name
    // of its own, as the other databases are, for whoever can still read it.
    // What refused it is in the console already, and goes with the batch
    // into the new log.
    std::string keptAs;
    const int removed = manager.removeDatabaseFile(DatabaseEventLog, &keptAs);
    if (removed != 0 || keptAs.empty()) {
        asideRefused_ = true;
        std::printf("MoxEventLog: %s could not be kept aside (%d); it is left as it is\n", file, removed);
        std::fflush(stdout);
        return false;
    }
    std::printf("MoxEventLog: a new event log is made in %s; the old one is kept as %s\n", file, keptAs.c_str());
    std::fflush(stdout);
    {
        // The new log has its first rows only, and no counters.
        std::lock_guard<std::mutex> g(mutex_);
        generalCount_ = systemCount_ = -1;
        counterNames_.clear();
    }
    write(BothLogs, false, 0, MoxString("Event Log Kept Aside"),
          MoxString("File: ") + file + " <--> Kept As: " + keptAs.c_str());
    return true;
}

void MoxEventLog::loggingThreadMain() {
    MoxEventLog* self = g_instance;
    if (self == nullptr) return;
    for (;;) {
        WaitForSemaphore(self->wake_);
        self->drain();
        bool stop;
        {
            std::lock_guard<std::mutex> g(self->mutex_);
            stop = self->stopping_;
        }
        if (stop) {
            self->drain();
            ReleaseSemaphore(self->done_);
            return;
        }
    }
}

void MoxEventLog::loadRowCounts() {
    MoxDatabaseManager& db = MoxDatabaseManager::getInstance();
    if (generalCount_ == -1) {
        int32_t n = 0;
        DatabaseQuery q = countQuery_;
        if (db.countRows(DatabaseEventLog, MoxLogDatabase::TableGeneralLog, &q, &n, true) == 0) {
            std::lock_guard<std::mutex> g(mutex_);
            if (generalCount_ == -1) generalCount_ = n;
        }
    }
    if (systemCount_ == -1) {
        int32_t n = 0;
        DatabaseQuery q = countQuery_;
        if (db.countRows(DatabaseEventLog, MoxLogDatabase::TableSystemLog, &q, &n, true) == 0) {
            std::lock_guard<std::mutex> g(mutex_);
            if (systemCount_ == -1) systemCount_ = n;
        }
    }
}

std::string MoxEventLog::formatValues(int errorNumber, MoxString& message, MoxString& parameters) {
    std::string e = errorNumber != 0 ? std::to_string(errorNumber) : "";
    std::string t = std::to_string(storageNow());
    std::string m;
    if (errorNumber == 0) {
        m = utf8(message);
    } else {
        MoxString text;
        text.loadText(getErrorTextId(errorNumber));
        m = " - " + utf8(text) + " - " + utf8(message);
    }
    return "'" + e + "','" + t + "'," + quoted("'%q'", m) + "," + quoted("'%q'", utf8(parameters));
}

void MoxEventLog::write(int kind, bool wake, int errorNumber, MoxString message, MoxString parameters) {
    loadRowCounts();
    std::string general, system;
    if (kind == GeneralLog || kind == BothLogs) general = formatValues(errorNumber, message, parameters);
    if (kind == SystemLog || kind == BothLogs) system = formatValues(errorNumber, message, parameters);
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Oldest rows go first, so a log stays between 200 and 250 rows.
        if (generalCount_ >= kPruneAt) {
            pending_ += "DELETE FROM GeneralLog WHERE LogIdx < (SELECT LogIdx FROM GeneralLog ORDER BY LogIdx LIMIT " +
                        std::to_string(kPruneRows) + " , 1);";
            generalCount_ -= kPruneRows;
        }
        if (systemCount_ >= kPruneAt) {
            pending_ += "DELETE FROM SystemLog WHERE LogIdx < (SELECT LogIdx FROM SystemLog ORDER BY LogIdx LIMIT " +
                        std::to_string(kPruneRows) + " , 1);";
            systemCount_ -= kPruneRows;
        }
        if (!general.empty()) {
            pending_ += "INSERT INTO GeneralLog (ErrorId, DateTime, Message, Parameters) VALUES (" + general + ");";
            if (generalCount_ >= 0) ++generalCount_;
        }
        if (!system.empty()) {
            pending_ += "INSERT INTO SystemLog (ErrorId, DateTime, Message, Parameters) VALUES (" + system + ");";
            if (systemCount_ >= 0) ++systemCount_;
        }
    }
    // One wake for the row, whichever logs it went to (an unknown kind writes nothing).
    if (wake && (!general.empty() || !system.empty())) wakeLoggingThread();
}

void MoxEventLog::logError(int errorNumber, const char* message, const char* parameters) {
    MoxString m, p;
    m.fromUtf8(reinterpret_cast<const unsigned char*>(message != nullptr ? message : ""));
    p.fromUtf8(reinterpret_cast<const unsigned char*>(parameters != nullptr ? parameters : ""));
    write(BothLogs, true, errorNumber, m, p);
}

void MoxEventLog::incrementCounter(MoxString name, bool wake) {
    if (name.length() == 0) return;
    std::string n = utf8(name);
    // Names are quoted like any text: one quote must not spoil the batch.
    std::string update = quoted("UPDATE Counter SET Value=Value+1 WHERE Name='%q';", n);
    {
        std::lock_guard<std::mutex> g(mutex_);
        bool known = false;
        for (const auto& k : counterNames_) {
            if (k == n) {
                known = true;
                break;
            }
        }
        if (!known) {
            counterNames_.push_back(n);
            pending_ += quoted("INSERT OR IGNORE INTO Counter (Name,Value) VALUES ('%q','0');", n);
        }
        pending_ += update;
    }
    if (wake) wakeLoggingThread();
}
