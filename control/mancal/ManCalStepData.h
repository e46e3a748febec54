// The option table of the manual calibration: for each of the 14 options its
// title and its fixed list of steps, each with its instruction, its key
// prompt, its entry line (label, unit, accepted range), the calibration
// constants its measurement produces (in the order of the step object's
// results) and its flags. The step objects act by step number, so the order
// of the steps here is theirs.
//
//   const ManCalStepRecord* s = ManCalStepData::step(13, 1);   // null outside the table
//   if (s->testSkipsNext) ...                                  // TEST may stand in for the value
#pragma once

#include <cstdint>

#include "ui/texts/MoxUiTextIds.h"
#include "ui/windows/ManCalEntryRecord.h"

struct ManCalStepRecord {
    static constexpr int kConstantCount = 10;

    // UI texts of the upper and lower text boxes; -1: empty.
    int16_t promptTextId = -1;
    int16_t keyPromptTextId = -1;
    ManCalEntryRecord entry;
    // Calibration constant ids in result order; the list ends at the first 0.
    int32_t constantIds[kConstantCount] = {};
    // TEST is taken instead of a value and shows the next (alternative)
    // step; a value given here skips that step.
    uint8_t testSkipsNext = 0;
    // The option ends after this step.
    uint8_t lastStep = 0;

    // How many constants the step writes.
    int constantCount() const;
};

struct ManCalOptionRecord {
    static constexpr int kStepCount = 20;

    int16_t titleTextId = -1;
    ManCalStepRecord steps[kStepCount];
};

class ManCalStepData {
public:
    static constexpr int kOptionCount = 14;
    // The text of the abort message in the calibration window.
    static constexpr int16_t kAbortedTextId = txt::ErrorCalibrationAborted;

    // Option n (1..14); null for any other number.
    static const ManCalOptionRecord* option(int n);
    // Step s (0..19) of option n; null outside the table.
    static const ManCalStepRecord* step(int n, int s);
    // The number of steps of option n up to and including its last; 0 outside 1..14.
    static int stepCount(int n);
    // Every constant id option n writes, each once, in the order of its
    // steps; up to `max` of them into `ids`. Returns how many it stored.
    static int constantsOf(int n, int32_t* ids, int max);
};
