// A window that records the messages it gets, for the kit tests. Keys in
// `consume` are used; every other message takes the window's normal path.
#pragma once

#include <set>
#include <vector>

#include "platform/gui/PegWindow.h"
#include "platform/kernel/Kernel.h"

class RecordingWindow : public PegWindow {
public:
    struct Record {
        uint16_t type;
        int16_t data;
        PegThing* source;
        Task task;
    };

    explicit RecordingWindow(const PegRect& rect, uint16_t style = FF_THIN) : PegWindow(rect, style) {}

    int Message(const PegMessage& msg) override {
        records.push_back({msg.wType, msg.iData, msg.pSource, CurrentTask()});
        if (msg.wType == PM_KEY && consume.count(msg.iData)) return 0;
        return PegWindow::Message(msg);
    }
    int count(uint16_t type) const {
        int n = 0;
        for (const Record& r : records) n += r.type == type;
        return n;
    }
    bool saw(uint16_t type, int16_t data) const {
        for (const Record& r : records)
            if (r.type == type && r.data == data) return true;
        return false;
    }

    std::vector<Record> records;
    std::set<int> consume;
};
