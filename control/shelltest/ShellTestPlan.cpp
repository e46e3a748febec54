/*
 * Decides what a parsed request leads to, changing nothing outside the returned plan, and fills
 * parameter objects from the same request. of() runs the checks for the selected test, then looks
 * at the option walk's result, then maps the selection to an action; the first check that fails
 * sets the reply. The fill methods need a non-null target, and the caller picks the one that fits
 * plan.test. Each resets the object first, so fields it does not set keep their defaults.
 */
#include "control/shelltest/ShellTestPlan.h"

#include "control/shelltest/ShellTestReply.h"
#include "control/shelltest/ShellTestRequest.h"
#include "core/TestParameters.h"

namespace {

using R = ShellTestRequest;

// Decides whether supply code 0 refuses the request. The bond and continuity tests, the RCD step
// and the mains readings go through without a supply.
bool needsSupply(int select) {
    switch (select) {
        case R::InsR:
        case R::VA:
        case R::Polarity:
        case R::Load:
        case R::Touch:
        case R::SubsLeak:
        case R::Leak:
        case R::Flash:
            return true;
        default:
            return false;
    }
}

// VA and touch also hand their class to the operation test, but for them 0 is let through.
bool needsClass(int select) {
    return select == R::InsR || select == R::SubsLeak || select == R::Leak;
}

// The tests whose time 0 means "until stopped": remotely nothing could stop them.
bool needsTimeLimit(int select) {
    switch (select) {
        case R::InsR:
        case R::VA:
        case R::Bond:
        case R::ExtBond:
        case R::Continuity:
        case R::ExtContinuity:
        case R::Touch:
        case R::SubsLeak:
        case R::Leak:
        case R::Flash:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The plan keeps its default action Answer, so runs() is false. Both texts are stored as pointers
// and must outlive the plan.
ShellTestPlan ShellTestPlan::answer(const char* reply, const char* refusal) {
    ShellTestPlan plan;
    plan.reply = reply;
    plan.refusal = refusal;
    return plan;
}

ShellTestPlan ShellTestPlan::of(const ShellTestRequest& r) {
    const int select = r.select;
    // A selection outside 0 to SelectCount - 1 skips the checks for single tests and ends in the
    // END reply below, unless the option walk was refused.
    const bool selected = select >= 0 && select < R::SelectCount;
    if (selected) {
        if (needsSupply(select) && r.supplyCode == 0) return answer(ShellTestReply::kInvalid, "no -SKT");
        if (needsClass(select) && r.applianceClass == 0) return answer(ShellTestReply::kInvalid, "no -CLASS");
        if (select == R::InsR && r.insulationVoltageCode == 0) return answer(ShellTestReply::kInvalid, "no -VINS");
        if ((select == R::Bond || select == R::ExtBond) && r.bondCurrentCode == 0)
            return answer(ShellTestReply::kInvalid, "no -CURRENT");
        if (select == R::Flash && r.flashVoltageCode == 0) return answer(ShellTestReply::kInvalid, "no -FLASH");
        // Polarity, LOAD and the RCD step are not in the time-limited group, so a duration of 0 is
        // accepted for them.
        if (needsTimeLimit(select) && r.duration == 0) return answer(ShellTestReply::kInvalid, "-TIME 0");
        if (select == R::Load && r.circuitTest == R::CircuitNone) return answer(ShellTestReply::kInvalid, "no -TEST");
    }
    // Coming after the checks above, a failed walk is reported only when the selected test lacks
    // nothing. A walk that ended with kEnd carries no refusal reason; that comparison is of
    // pointers, not of text, so walkReply has to be the constant itself.
    if (!r.valid)
        return answer(r.walkReply != nullptr ? r.walkReply : ShellTestReply::kInvalid,
                      r.walkReply == ShellTestReply::kEnd ? nullptr : "option walk");
    if (!selected || select == R::InsV) return answer(ShellTestReply::kEnd, nullptr);

    ShellTestPlan plan;
    plan.select = select;
    // The extension variants share a test object with the plain ones, so selecting one sets the
    // flag even when the request's own option is off.
    plan.extensionLead = r.extensionLead || select == R::ExtBond || select == R::ExtContinuity;
    switch (select) {
        case R::InsR:
            plan.action = StartTest;
            plan.test = Insulation;
            break;
        case R::VA:
        case R::Touch:
        case R::Leak:
            plan.action = StartTest;
            plan.test = Operation;
            // Touch is the remaining branch, so a selection added to the case labels above would
            // run as touch unless it is also tested for here.
            plan.operationType = select == R::VA     ? OperationLoad
                                 : select == R::Leak ? OperationLeakage
                                                     : OperationTouch;
            break;
        case R::Bond:
        case R::ExtBond:
            plan.action = StartTest;
            plan.test = Bond;
            plan.skipNullCheck = !r.nullCheck;
            break;
        case R::Continuity:
        case R::ExtContinuity:
            plan.action = StartTest;
            plan.test = Continuity;
            plan.continuityRelayCheckOff = true;
            plan.continuityNoReversal = !r.nullCheck;
            break;
        case R::Polarity:
            plan.action = StartTest;
            plan.test = Polarity;
            break;
        case R::SubsLeak:
            plan.action = StartTest;
            plan.test = Substitute;
            break;
        case R::Rcd:
            plan.action = RcdStep;
            break;
        case R::Flash:
            plan.action = FlashRun;
            break;
        // A selection within range but without a case of its own also lands here and is measured
        // directly.
        default:  // LOAD and the three mains readings
            plan.action = Measure;
            break;
    }
    return plan;
}

void ShellTestPlan::fillInsulation(const ShellTestRequest& r, const ShellTestPlan& plan, InsulationTestParameters* p) {
    *p = InsulationTestParameters();
    p->setApplianceClass(r.applianceClass);
    p->setSupplyVoltage(r.supplyCode);
    p->setExtensionLead(plan.extensionLead);
    p->setDuration(r.duration);
    p->setTestVoltage(r.insulationVoltageCode);
}

void ShellTestPlan::fillOperation(const ShellTestRequest& r, const ShellTestPlan& plan, OperationTestParameters* p) {
    *p = OperationTestParameters();
    p->setOperationType(plan.operationType);
    p->setReverseLeakage(r.reverseLeakage);
    p->setApplianceClass(r.applianceClass);
    p->setSupplyVoltage(r.supplyCode);
    p->setExtensionLead(plan.extensionLead);
    p->setDuration(r.duration);
}

// Needs no plan because it uses none of the derived fields; operation type and extension lead keep
// their defaults.
void ShellTestPlan::fillSubstitute(const ShellTestRequest& r, OperationTestParameters* p) {
    *p = OperationTestParameters();
    p->setApplianceClass(r.applianceClass);
    p->setSupplyVoltage(r.supplyCode);
    p->setDuration(r.duration);
}

void ShellTestPlan::fillBond(const ShellTestRequest& r, const ShellTestPlan& plan, BondTestParameters* p) {
    *p = BondTestParameters();
    p->setTestCurrent(r.bondCurrentCode);
    // Class and supply may be 0 here, since of() does not require them for a bond test.
    p->setApplianceClass(r.applianceClass);
    p->setSupplyVoltage(r.supplyCode);
    p->setExtensionLead(plan.extensionLead);
    p->setDuration(r.duration);
}

void ShellTestPlan::fillPolarity(const ShellTestRequest& r, PolarityTestParameters* p) {
    *p = PolarityTestParameters();
    p->setApplianceClass(r.applianceClass);
    p->setSupplyVoltage(r.supplyCode);
    // Set whatever the request says, so plan.extensionLead plays no part in a polarity test.
    p->setExtensionLead(true);
    p->setDuration(r.duration);
    p->setPolarityMode(r.supplyCode == 3 ? 2 : 1);
}
