#include "sim/target/TaskCalls.h"

#include "sim/target/KernelCall.h"

namespace sim {

using namespace kproto;

void TaskCalls::handle(KernelCall& c) {
    switch (c.op) {
        case OpCreateTask:
            return create(c);
        case OpExitTask:
            // The task object stays until its handle is closed, as on the target.
            c.done(Success);
            k_.taskGone(c.task);
            return;
        case OpSleep:
            return sleep(c);
        default:
            return onTask(c);
    }
}

void TaskCalls::create(KernelCall& c) {
    std::string name = c.in.str(MaxName);
    Value prio = c.in.u32();
    c.in.u32();  // stack size: the host thread takes what it needs
    c.in.u32();
    if (c.bad()) return;
    auto nt = k_.newTask(c.as, name, prio);
    nt->state = Task::Halted;
    nt->waitingIn = "halted (not started)";
    Writer w;
    w.u32(nt->handle).u32(nt->id);
    c.done(Success, w);
}

// Calls on a task named by its handle.
void TaskCalls::onTask(KernelCall& c) {
    auto target = c.find<Task>(c.in.u32(), KindTask);
    if (!target) return;
    Task* x = target.get();
    Writer w;
    switch (c.op) {
        case OpRunTask:
            if (x->state == Task::Exited) return c.done(ObjectIsClosed);
            k_.runTask(x);
            return c.done(Success);
        case OpHaltTask:
            if (x == c.task) {
                x->state = Task::Halted;
                x->waitingIn = "halted";
                return;  // the reply comes with RunTask
            }
            if (x->state == Task::Running || x->state == Task::Blocked) x->haltRequested = true;
            return c.done(Success);
        case OpCloseTask:
            if (x == c.task) return c.done(ArgumentError);
            k_.eraseTask(x);
            return c.done(Success);
        case OpSetTaskId:
            x->ident = static_cast<Address>(c.in.u64());
            return c.done(Success);
        case OpGetTaskId:
            w.u64(x->ident);
            break;
        case OpGetPriority:
            w.u32(x->priority).u32(x->weight);
            break;
        case OpSetPriority:
            x->priority = c.in.u32();
            x->weight = c.in.u32();
            return c.done(Success);
        case OpGetTaskName:
            w.str(x->name);
            break;
        default:
            return c.unknown();
    }
    c.done(Success, w);
}

void TaskCalls::sleep(KernelCall& c) {
    int64_t ns = c.in.i64();
    if (c.bad()) return;
    // The end of a sleep is a success, not a time-out.
    k_.block(c.task, "sleep", c.newWait(), ns < 0 ? 0 : ns, Success);
}

}  // namespace sim
