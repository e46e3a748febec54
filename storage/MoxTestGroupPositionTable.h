// The positions of test groups on the selection screen.
#pragma once

#include <cstdint>

struct TestGroupPositionRecord {
    int32_t Category = 0;
    int32_t Position = 0;
    int32_t TestGroupIndex = 0;
};

class MoxTestGroupPositionTable {
public:
    static constexpr int kMaxPositions = 36;
    static int deleteAt(int32_t offset);
    static int readAll(TestGroupPositionRecord out[kMaxPositions], int32_t& n);
    static int insert(TestGroupPositionRecord& record);
};
