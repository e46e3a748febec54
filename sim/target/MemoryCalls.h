// Kernel calls on memory regions: descriptions, virtual ranges and their mappings, copies, pages
// and register windows (internal to sim/target).
#pragma once

#include "sim/target/CallHandler.h"
#include "sim/target/Objects.h"

namespace sim {

class MemoryCalls : public CallHandler {
public:
    using CallHandler::CallHandler;
    void handle(KernelCall& c) override;

private:
    void describe(KernelCall& c);
    void allocateVirtual(KernelCall& c);
    void deallocateVirtual(KernelCall& c);
    void map(KernelCall& c);
    void copy(KernelCall& c);
    void window(KernelCall& c);
};

}  // namespace sim
