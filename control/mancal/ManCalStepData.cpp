/*
 * Holds the fixed script of the manual calibration as a table built at compile time, with lookups
 * that check their ranges. Small builder functions each take a step record by value and return a
 * changed copy, so a table row reads from the inside out: a reading, then the constants it writes,
 * then its flags. The table is never changed at run time, and callers get pointers into it that
 * stay valid for the whole program. The step objects address steps, typed values and results by
 * position, so inserting or reordering rows here means changing them as well.
 */
#include "control/mancal/ManCalStepData.h"

#include <initializer_list>

#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kEnterDigits = txt::UseTheLeftAndRight;  // how to edit the digits, OK when done

// The units tell the technician what to type, while the step objects convert with fixed factors:
// option 9 multiplies step 3 by 1e-3 and step 5 by 1e-6. A unit changed here needs the same change
// there.
constexpr PEGCHAR kVolt[] = u"V";
constexpr PEGCHAR kMilliVolt[] = u"mV";
constexpr PEGCHAR kAmp[] = u"A";
constexpr PEGCHAR kMilliAmp[] = u"mA";
constexpr PEGCHAR kMicroAmp[] = u"\u00b5A";
constexpr PEGCHAR kOhm[] = u"\u03a9";

// A step without an entry line: an instruction and which key to press.
constexpr ManCalStepRecord instruction(int16_t prompt, int16_t keys) {
    // Starts from the record's defaults, so there is no constant, no flag and no reference value
    // unless another builder adds it.
    ManCalStepRecord s;
    s.promptTextId = prompt;
    s.keyPromptTextId = keys;
    return s;
}

// A step that takes a reference value; the second range applies to 230 V instruments.
constexpr ManCalStepRecord reading(int16_t prompt, int16_t label, const PEGCHAR* unit, double low, double high,
                                   double low230, double high230) {
    // Builds on an instruction and turns the entry line on; the key prompt is the same for every
    // reading.
    ManCalStepRecord s = instruction(prompt, kEnterDigits);
    s.entry.needsReference = 1;
    s.entry.labelTextId = label;
    s.entry.unit = unit;
    // Index 0 holds the first range and index 1 the one for 230 V instruments. Option 1 passes
    // 119, 121, 229, 231, so its limits are 119 to 121 V or 229 to 231 V.
    s.entry.minimum[0] = low;
    s.entry.minimum[1] = low230;
    s.entry.maximum[0] = high;
    s.entry.maximum[1] = high230;
    return s;
}

// The same range on every instrument.
constexpr ManCalStepRecord reading(int16_t prompt, int16_t label, const PEGCHAR* unit, double low, double high) {
    // Used where the value does not depend on the mains, as with the 34 to 43 V of option 2, which
    // come from the substitute source.
    return reading(prompt, label, unit, low, high, low, high);
}

// The constants the step's measurement produces, in result order.
constexpr ManCalStepRecord writes(ManCalStepRecord s, std::initializer_list<int32_t> ids) {
    // Position i belongs to results[i] of the step object: option 2 lists 15, 21, 16, 22, so
    // results[1] goes to constant 21. Ids beyond the tenth are dropped without an error, and an id
    // of 0 would cut the list short.
    int i = 0;
    for (int32_t id : ids) {
        if (i < ManCalStepRecord::kConstantCount) s.constantIds[i++] = id;
    }
    return s;
}

constexpr ManCalStepRecord last(ManCalStepRecord s) {
    // stepCount looks for this mark, so each option needs it on its final step; without it the
    // option would run on through empty records to the twentieth.
    s.lastStep = 1;
    return s;
}

constexpr ManCalStepRecord testSkips(ManCalStepRecord s) {
    // The alternative must be the very next row, as in option 13, where the peak reading follows
    // its RMS reading. Their ranges correspond: 33 to 38 mA RMS is about 46.7 to 53.7 mA peak, and
    // the peak row accepts 46 to 54.
    s.testSkipsNext = 1;
    return s;
}

// Entry 0 is an empty filler so that the option number is the index. Rows not written out keep the
// record defaults. Options 11 and 12 share the title 741 and differ in their steps, for the two
// kinds of load range.
constexpr ManCalOptionRecord kOptions[ManCalStepData::kOptionCount + 1] = {
    // 0: no option.
    {},
    // 1: supply voltage.
    {731,
     {
         instruction(749, 747),
         last(writes(reading(750, 751, kVolt, 119, 121, 229, 231), {46})),
     }},
    // 2: live-earth test voltage.
    {732,
     {
         instruction(752, 748),
         reading(753, 746, kVolt, 34, 43),
         last(writes(reading(754, 746, kVolt, 118, 122, 228, 232), {15, 21, 16, 22})),
     }},
    // 3: AC test voltage.
    {733,
     {
         instruction(755, 748),
         last(writes(reading(756, 746, kVolt, 118, 122, 228, 232), {31})),
     }},
    // 4: insulation test voltage.
    {734,
     {
         instruction(757, 748),
         reading(758, 759, kVolt, 100, 165),
         last(writes(reading(760, 761, kVolt, 500, 580), {13, 14, 23, 24})),
     }},
    // 5: insulation test current.
    {735,
     {
         instruction(762, 748),
         reading(763, 764, kMilliAmp, 1.7, 2),
         instruction(765, 748),
         writes(reading(766, 767, kMilliAmp, 0.5, 0.6), {11, 12}),
         instruction(768, 748),
         writes(reading(769, 770, kMicroAmp, 12, 15), {19, 20}),
         instruction(771, 748),
         last(writes(reading(772, 773, kMicroAmp, 5, 8), {25, 26})),
     }},
    // 6: bond test.
    {736,
     {
         instruction(774, 748),
         reading(775, 776, kOhm, 0.45, 0.6),
         reading(777, 778, kVolt, 5, 6.5),
         instruction(779, 748),
         reading(780, 781, kOhm, 8, 10),
         last(writes(reading(782, 783, kVolt, 8, 10), {47, 48, 1, 2})),
     }},
    // 7: continuity test.
    {737,
     {
         instruction(784, 748),
         reading(785, 786, kOhm, 0.09, 0.2),
         reading(787, 788, kMilliVolt, 19, 36),
         reading(789, 790, kMilliVolt, 19, 36),
         instruction(791, 748),
         reading(792, 793, kOhm, 18.9, 19.1),
         reading(794, 795, kVolt, 3, 3.4),
         last(writes(reading(796, 797, kVolt, 3, 3.4), {7, 8, 3, 4, 9, 10, 5, 6})),
     }},
    // 8: differential leakage test current.
    {738,
     {
         instruction(798, 799),
         reading(800, 801, kMilliAmp, 7.2, 8.5, 14, 16.2),
         instruction(802, 748),
         writes(reading(803, 804, kMilliAmp, 0.46, 0.53, 0.8, 1.1), {36, 37}),
         instruction(805, 748),
         last(writes(reading(806, 807, kMilliAmp, 0.08, 0.13, 0.17, 0.21), {38, 39})),
     }},
    // 9: substitute leakage test current.
    {739,
     {
         instruction(808, 748),
         reading(809, 810, kMilliAmp, 1.74, 2.1),
         instruction(811, 748),
         writes(reading(812, 813, kMilliAmp, 1.2, 1.7), {42, 43}),
         instruction(814, 748),
         last(writes(reading(815, 816, kMicroAmp, 24, 36), {44, 45})),
     }},
    // 10: touch test current.
    {740,
     {
         instruction(817, 748),
         reading(818, 819, kMilliAmp, 4.6, 5.3, 8.8, 11),
         instruction(820, 748),
         writes(reading(821, 822, kMilliAmp, 0.46, 0.53, 0.89, 1), {27, 28}),
         instruction(823, 748),
         last(writes(reading(824, 825, kMilliAmp, 0.093, 0.11, 0.18, 0.21), {29, 30})),
     }},
    // 11: load test current.
    {741,
     {
         instruction(859, 748),
         reading(860, 861, kAmp, 1.2, 1.9, 2.5, 3.5),
         instruction(862, 748),
         last(writes(reading(863, 864, kAmp, 0.05, 0.25, 0.15, 0.35), {40, 41})),
     }},
    // 12: load test current, models with the 10 A load range.
    {741,
     {
         instruction(850, 748),
         reading(851, 852, kAmp, 5.6, 7.6, 11, 14.5),
         instruction(853, 748),
         writes(reading(854, 855, kAmp, 1.2, 1.9, 2.5, 3.5), {1, 2}),
         instruction(856, 748),
         last(writes(reading(857, 858, kAmp, 0.05, 0.25, 0.15, 0.35), {40, 41})),
     }},
    // 13: RCD test; each current as its RMS value or, after TEST, its peak.
    {742,
     {
         instruction(832, 833),
         testSkips(reading(834, 835, kMilliAmp, 14, 17)),
         reading(836, 837, kMilliAmp, 19, 30),
         instruction(838, 748),
         testSkips(reading(839, 840, kMilliAmp, 33, 38)),
         reading(841, 842, kMilliAmp, 46, 54),
         instruction(843, 748),
         testSkips(reading(844, 845, kMilliAmp, 156, 174)),
         reading(846, 847, kMilliAmp, 220, 247),
         instruction(848, 748),
         last(writes(reading(849, 746, kVolt, 227, 233), {50, 51, 52, 49, 17, 18})),
     }},
    // 14: flash test.
    {743,
     {
         instruction(826, 748),
         reading(827, 828, kMilliAmp, 1.9, 2.5),
         instruction(829, 748),
         last(writes(reading(830, 831, kMicroAmp, 0, 20), {32, 33, 34, 35})),
     }},
};

}  // namespace

// Stops at the first 0 or at the full array, whichever comes first. The last step of option 7
// gives 8, a plain instruction gives 0.
int ManCalStepRecord::constantCount() const {
    int n = 0;
    while (n < kConstantCount && constantIds[n] != 0) ++n;
    return n;
}

const ManCalOptionRecord* ManCalStepData::option(int n) {
    // Entry 0 exists in the table but is treated as out of range, so callers never see the filler.
    return n >= 1 && n <= kOptionCount ? &kOptions[n] : nullptr;
}

const ManCalStepRecord* ManCalStepData::step(int n, int s) {
    const ManCalOptionRecord* o = option(n);
    // The limit is the array size, not the option's own length: step(1, 5) returns an empty
    // record, not null, although option 1 has two steps. Use stepCount to find the end.
    return o != nullptr && s >= 0 && s < ManCalOptionRecord::kStepCount ? &o->steps[s] : nullptr;
}

int ManCalStepData::stepCount(int n) {
    const ManCalOptionRecord* o = option(n);
    if (o == nullptr) return 0;
    for (int s = 0; s < ManCalOptionRecord::kStepCount; ++s) {
        // The index is zero-based, so the count is one more: option 13 has its mark at index 10
        // and returns 11.
        if (o->steps[s].lastStep) return s + 1;
    }
    return ManCalOptionRecord::kStepCount;
}

int ManCalStepData::constantsOf(int n, int32_t* ids, int max) {
    int count = 0;
    // An unknown option has 0 steps, so the loop body, which indexes kOptions directly, never runs
    // with a bad number.
    const int steps = stepCount(n);
    for (int s = 0; s < steps; ++s) {
        const ManCalStepRecord& r = kOptions[n].steps[s];
        for (int i = 0; i < r.constantCount(); ++i) {
            bool seen = false;
            // Compares only with what has been stored so far, so the first occurrence keeps its
            // place in the order.
            for (int j = 0; j < count && !seen; ++j) seen = ids[j] == r.constantIds[i];
            if (seen) continue;
            // A full array ends the search early: option 9 has four ids, and with max 3 the result
            // is 3, which looks the same as an option with three. A null array stores nothing and
            // returns 0.
            if (ids == nullptr || count >= max) return count;
            ids[count++] = r.constantIds[i];
        }
    }
    return count;
}
