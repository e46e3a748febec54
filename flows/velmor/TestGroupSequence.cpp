#include "flows/velmor/TestGroupSequence.h"

TestGroupSequence::TestGroupSequence() = default;

int TestGroupSequence::loadByTestGroupIndex(int) {
    return kNotFound;
}
int TestGroupSequence::loadByTestGroupId(const MoxString&) {
    return kNotFound;
}
int TestGroupSequence::loadByAssetIndex(int) {
    return kNotFound;
}
int TestGroupSequence::setApplianceClass(int) {
    return kInvalidTestGroup;
}
int TestGroupSequence::setApplianceVoltage(int) {
    return kInvalidTestGroup;
}
int TestGroupSequence::buildSequence(const TestSpecificationRecord*, int) {
    return kInvalidTestGroup;
}
TestParameters* TestGroupSequence::getParameters(int i) {
    return entries[i].parameters;
}
int TestGroupSequence::getDuration(int) const {
    return 0;
}
bool TestGroupSequence::isPass(int, double) const {
    return false;
}
std::u16string TestGroupSequence::getLimitText(int) const {
    return {};
}
void TestGroupSequence::setLimit(int, double) {}
void TestGroupSequence::addToLimit(int, double) {}
void TestGroupSequence::setRepeatsLeft(int, int) {}
void TestGroupSequence::setSubtype(int, int) {}
void TestGroupSequence::setReverseLeakage(int) {}
void TestGroupSequence::clearReverseLeakage(int) {}
bool TestGroupSequence::isCombinedLeakage(int) const {
    return false;
}
