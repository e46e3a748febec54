// What a "test" request of the remote test protocol asks for, decided from
// its record before anything is changed: a reply alone (refused, or nothing
// to start), a test object to start with its parameters, a direct
// measurement, an RCD step or a flash test. Pure: the server acts on it.
//
//   request.parse(words);
//   ShellTestPlan plan = ShellTestPlan::of(request);
//   if (!plan.runs()) reply(plan.reply);           // nothing else changes
//   else if (plan.action == ShellTestPlan::StartTest) {
//       BondTestParameters p;
//       ShellTestPlan::fillBond(request, plan, &p);
//       ...
//   }
//
// The checks, in order: a supply for the tests that need one, then the
// appliance class, insulation voltage, bond current and flash voltage where
// required, a time limit for the tests that would otherwise run until
// stopped, the circuit check of LOAD; then a refused option walk gives its
// own reply (-ABORT: "END\n"); a request with no -SELECT or INS_V starts
// nothing ("END\n").
#pragma once

class ShellTestRequest;
class BondTestParameters;
class InsulationTestParameters;
class OperationTestParameters;
class PolarityTestParameters;

class ShellTestPlan {
public:
    enum Action { Answer, StartTest, Measure, RcdStep, FlashRun };
    enum TestObject { NoTest, Insulation, Operation, Bond, Continuity, Polarity, Substitute };
    // OperationTest's operation types.
    enum OperationType { OperationLoad = 1, OperationLeakage = 2, OperationTouch = 3 };

    static ShellTestPlan of(const ShellTestRequest& request);

    bool runs() const { return action != Answer; }

    Action action = Answer;
    // The reply of an Answer plan.
    const char* reply = nullptr;
    // Why a request was refused, for the console (null when it was not).
    const char* refusal = nullptr;
    int select = 0;
    TestObject test = NoTest;
    int operationType = 0;
    bool extensionLead = false;
    // Bond: the remote run leaves the null check out (no -NULLCHECK TRUE).
    bool skipNullCheck = false;
    // Continuity: the relay check off; without a null check also the probe pass.
    bool continuityRelayCheckOff = false;
    bool continuityNoReversal = false;

    // The parameter objects, filled afresh from the request (nothing of an
    // earlier request stays in them).
    static void fillInsulation(const ShellTestRequest& r, const ShellTestPlan& plan, InsulationTestParameters* p);
    static void fillOperation(const ShellTestRequest& r, const ShellTestPlan& plan, OperationTestParameters* p);
    // Substitute leakage: class, supply and time only.
    static void fillSubstitute(const ShellTestRequest& r, OperationTestParameters* p);
    static void fillBond(const ShellTestRequest& r, const ShellTestPlan& plan, BondTestParameters* p);
    // Lead polarity: always an extension lead; polarity mode 2 on the 110 V socket.
    static void fillPolarity(const ShellTestRequest& r, PolarityTestParameters* p);

private:
    static ShellTestPlan answer(const char* reply, const char* refusal);
};
