// Scenario files and the factory calibration table.
#include <gtest/gtest.h>

#include "sim/board/FactoryCalibration.h"
#include "sim/board/Scenario.h"

namespace {

TEST(BoardScenario, TextPresetsAndErrors) {
    sim::Scenario s;
    std::string err;
    ASSERT_EQ(s.apply("# a lamp\nconnected = yes\nload_va = 60\nearth_resistance = open\nmains_voltage = 120\n", &err), 0);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.loadVA, 60.0);
    EXPECT_EQ(s.earthOhms, sim::Scenario::kOpen);
    EXPECT_EQ(s.apply("load_va = lots", &err), 22);
    EXPECT_NE(err.find("load_va"), std::string::npos);
    EXPECT_EQ(s.apply("colour = red", &err), 22);
    EXPECT_EQ(s.apply("mains_wiring = sideways", &err), 22);
    EXPECT_EQ(s.apply("no equals sign", &err), 22);
    for (const auto& name : sim::Scenario::presetNames()) {
        sim::Scenario p;
        EXPECT_EQ(sim::Scenario::preset(name, &p), 0) << name;
        sim::Scenario back;
        ASSERT_EQ(back.apply(p.toText()), 0) << name;
        EXPECT_EQ(back.toText(), p.toText());
    }
    EXPECT_EQ(sim::Scenario::preset("toaster", &s), 22);
}

TEST(BoardCalibration, FiftyTwoNamedConstantsWithGainsSet) {
    const auto& t = sim::FactoryCalibration::table();
    for (int i = 0; i < 52; ++i) {
        EXPECT_EQ(t[i].id, i + 1);
        std::string name = t[i].name;
        bool offset = name.size() > 7 && name.substr(name.size() - 7) == "_OFFSET";
        if (!offset) {
            EXPECT_GT(t[i].value, 0.0) << name;
        }
        int id = 0;
        EXPECT_EQ(sim::FactoryCalibration::idOf(name, &id), 0);
        EXPECT_EQ(id, i + 1);
    }
    double v = 0;
    EXPECT_EQ(sim::FactoryCalibration::value(0, &v), 23);
    EXPECT_EQ(sim::FactoryCalibration::value(53, &v), 23);
    ASSERT_EQ(sim::FactoryCalibration::value(46, &v), 0);
    EXPECT_EQ(v, 100.0);
}

}  // namespace
