// The flags of the bond and continuity tests that a lead null changes and
// must put back, for the lead-null tests on the simulated target.
#pragma once

#include <ostream>

#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"

namespace nulltest {

struct TestFlags {
    bool bondRelayCheck;
    int bondSafetyCheck;
    bool continuityRelayCheck;
    bool continuityForwardOnly;
    bool operator==(const TestFlags&) const = default;
};
inline const TestFlags kDefaultFlags{true, 0, true, false};
// What another controller may have left for the next run.
inline const TestFlags kOtherFlags{false, 1, false, true};

inline std::ostream& operator<<(std::ostream& os, const TestFlags& f) {
    return os << "{bond relay " << f.bondRelayCheck << ", safety " << f.bondSafetyCheck << ", continuity relay "
              << f.continuityRelayCheck << ", forward only " << f.continuityForwardOnly << "}";
}

inline TestFlags flagsNow() {
    return {BondTest::getInstance()->getRelayCheck(), BondTest::getInstance()->getSafetyCheck(),
            ContinuityTest::getInstance()->getRelayCheck(), ContinuityTest::getInstance()->getForwardOnly()};
}

inline void setFlags(const TestFlags& f) {
    BondTest::getInstance()->setRelayCheck(f.bondRelayCheck);
    BondTest::getInstance()->setSafetyCheck(f.bondSafetyCheck);
    ContinuityTest::getInstance()->setRelayCheck(f.continuityRelayCheck);
    ContinuityTest::getInstance()->setForwardOnly(f.continuityForwardOnly);
}

}  // namespace nulltest
