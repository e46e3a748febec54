// What the lead-null tests on the simulated target share: the flags of the
// bond and continuity tests that a null changes and must put back, and a
// fixture with the null controller linked to the screen, a lead of known
// resistance on the board and the stored nulls read back.
#pragma once

#include <cstdlib>
#include <ostream>
#include <string>

#include "control/MoxNullController.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "measurement/BondTest.h"
#include "measurement/ContinuityTest.h"
#include "platform/gui/PegLock.h"
#include "tests/control/ControllerRunChecks.h"
#include "ui/windows/MoxUiNullWindow.h"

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

class NullRunTest : public controltest::ControllerRunTest {
protected:
    using NC = MoxNullController;
    using NW = MoxUiNullWindow;
    static constexpr const char* kConfigDb = "/data0/configuration/mox_configuration.db";

    void SetUp() override {
        ControllerRunTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(MoxConfiguration::getInstance().load(), 0);
        null()->setItsMoxUiScreen(screen);
        MoxControllerRegistry::set(MoxControllerId::Null, null());
    }

    static NC* null() { return NC::getInstance(); }
    bool idle() { return null()->getCurrentState() == NC::Idle; }

    // The lead alone between the probe and the zero-ohm post.
    void connectLead(double leadOhms) {
        useAppliance("none");
        setAppliance("connected = yes\nclass = 1\nearth_resistance = 0\nlead_resistance = " + std::to_string(leadOhms) +
                     "\n");
    }
    void openWindow() {
        screen->showNullWindow(null());
        runFor(50);
    }
    NW* window() { return dynamic_cast<NW*>(screen->getWindow(0)); }
    std::string info() {
        PegLockGuard lock;
        NW* w = window();
        return w != nullptr ? controltest::utf8(w->getInfoBox()->GetText()) : std::string("(no null window)");
    }
    // The settings row as stored in the configuration database.
    double storedRow(int row) {
        return std::atof(
            sqlite(kConfigDb, "SELECT Value FROM Configuration WHERE ROWID = " + std::to_string(row) + ";").c_str());
    }
    void storeNulls(double lead, double extension) {
        MoxConfiguration& settings = MoxConfiguration::getInstance();
        settings.setLeadNull(lead);
        settings.setExtLeadNull(extension);
        int row = NW::kLeadNullRow;
        ASSERT_EQ(settings.save(row), 0);
        row = NW::kExtLeadNullRow;
        ASSERT_EQ(settings.save(row), 0);
    }
};

}  // namespace nulltest
