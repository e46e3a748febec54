// IODevices, memory regions and user-mode devices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/IODeviceService.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelClient.h"
#include "tests/support/SimTarget.h"

namespace {

using testsupport::SimTarget;

// A device with one register, a block read that fills memory with a counting
// pattern 100 us later, and interrupts raised on request.
class PatternDevice : public sim::Device {
public:
    Error readRegister(Value reg, Value& out) override {
        if (reg != 1) return IllegalRegisterNumber;
        out = value;
        return Success;
    }
    Error writeRegister(Value reg, Value v) override {
        if (reg == 1) {
            value = v;
            return Success;
        }
        if (reg == 2) {  // raise v interrupts, 1 ms apart
            // The times all count from now, so a value of 3 gives interrupts after 1, 2 and 3 ms.
            // Each carries its number in word0, by which a receiver can check that none is lost or
            // out of order.
            for (Value i = 1; i <= v; ++i) {
                host()->schedule(host()->now() + i * 1000000, [this, i] {
                    sim::DeviceEvent ev;
                    ev.immediate = true;
                    ev.word0 = i;
                    host()->post(this, ev);
                });
            }
            return Success;
        }
        return IllegalRegisterNumber;
    }
    Error readStatus(Value kind, std::vector<uint8_t>& out, Value length) override {
        if (kind != 19) return IllegalStatusBuffer;
        out.assign(length, 0);
        // Byte i holds i * 3, cut to 8 bits, so that a reader can tell the offset of each byte:
        // byte 5 is 15.
        for (Value i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 3);
        return Success;
    }
    Error readBlock(Address, sim::MemorySpan mem) override {
        // The memory is filled before the event is posted, in the same step, so whoever receives
        // the completion finds the whole block there. The span is captured by value because this
        // call has returned long before.
        host()->schedule(host()->now() + 100000, [this, mem] {
            for (size_t i = 0; i < mem.size; ++i) mem.data[i] = static_cast<uint8_t>(i + 1);
            host()->post(this, sim::DeviceEvent{});
        });
        return Success;
    }
    // Keeps the buffers apart as they came, so a test can check both their contents and where one
    // ends, and reports completion at once.
    Error writeBuffers(const std::vector<std::vector<uint8_t>>& buffers) override {
        written = buffers;
        host()->post(this, sim::DeviceEvent{});
        return Success;
    }
    Value value = 0;
    std::vector<std::vector<uint8_t>> written;
};

// Stands in for device registers behind a mapped window. A read returns 0xA0 plus the offset, so
// the value tells which offset was asked for, and writes are kept in their order.
class RecordingWindow : public sim::MemoryWindow {
public:
    void write8(uint64_t offset, uint8_t v) override { writes.emplace_back(offset, v); }
    uint8_t read8(uint64_t offset) override { return static_cast<uint8_t>(0xA0 + offset); }
    std::vector<std::pair<uint64_t, uint8_t>> writes;
};

// Requests a physical region and maps it as the drivers do.
struct Mapped {
    MemoryRegion phys = 0, virt = 0;
    Address first = 0, last = 0;
};

// The checks are EXPECT and not ASSERT because an ASSERT needs a function that returns void. After
// a failure the rest still runs, and the caller gets whatever was filled in so far.
Mapped mapRegion(const char* name, const std::string& pw) {
    Mapped m;
    EXPECT_EQ(RequestResource(&m.phys, name, pw.c_str()), Success);
    Address pf, pl;
    EXPECT_EQ(GetMemoryRegionAddresses(m.phys, &pf, &pl), Success);
    Value log2 = 0;
    EXPECT_EQ(Log2PageSize(m.phys, &log2), Success);
    // The last address is inclusive, hence the 1 added for the size. The alignment is the page
    // size of the physical region, got by shifting 1 by its logarithm.
    EXPECT_EQ(AllocateAlignedMemoryRegion(AddressSpacePool, static_cast<Value>(pl - pf + 1), 1u << log2, &m.virt),
              Success);
    // The new region takes over the attributes of the physical one before it is mapped. The
    // addresses read at the end are those of the virtual region, the ones a program can
    // dereference.
    EXPECT_EQ(CopyAttributes(m.phys, m.virt), Success);
    EXPECT_EQ(MapMemoryRegion(m.virt, m.phys), Success);
    EXPECT_EQ(GetMemoryRegionAddresses(m.virt, &m.first, &m.last), Success);
    return m;
}

TEST(KernelDevices, RegistersStatusAndUnknownRegisters) {
    SimTarget target;
    auto dev = std::make_shared<PatternDevice>();
    target.server().addDevice("PortAIODevice", dev);
    IODevice d;
    ASSERT_EQ(RequestResource(&d, "PortAIODevice", target.password().c_str()), Success);
    ASSERT_EQ(WriteIODeviceRegister(d, 1, 0x1234), Success);
    Value v = 0;
    ASSERT_EQ(ReadIODeviceRegister(d, 1, &v), Success);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(ReadIODeviceRegister(d, 77, &v), IllegalRegisterNumber);
    uint32_t words[11] = {};
    ASSERT_EQ(ReadIODeviceStatus(d, 19, words, sizeof words), Success);
    // The status is 11 words or 44 bytes long, and the device fills byte i with i * 3, so byte 5
    // must be 15.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(words)[5], 15);
    EXPECT_EQ(ReadIODeviceStatus(d, 3, words, sizeof words), IllegalStatusBuffer);
    // Devices are shared: another request gets the same device.
    IODevice d2;
    ASSERT_EQ(RequestResource(&d2, "PortAIODevice", target.password().c_str()), Success);
    ASSERT_EQ(ReadIODeviceRegister(d2, 1, &v), Success);
    EXPECT_EQ(v, 0x1234u);
    IODevice bad;
    // A wrong password gets ResourceNotAvailable as its answer, although the device is registered
    // under that name.
    EXPECT_EQ(RequestResource(&bad, "PortAIODevice", "guess"), ResourceNotAvailable);
}

TEST(KernelDevices, BlockReadLandsInTheMappedRegionAndCompletesAsAReply) {
    SimTarget target;
    auto dev = std::make_shared<PatternDevice>();
    target.server().addDevice("Spi1Dev2", dev);
    target.server().addSharedRegion("MrSpi1Dev2", 4096);
    IODevice d;
    ASSERT_EQ(RequestResource(&d, "Spi1Dev2", target.password().c_str()), Success);
    Mapped m = mapRegion("MrSpi1Dev2", target.password());
    ASSERT_EQ(m.last - m.first + 1, 4096u);
    Address pf, pl;
    ASSERT_EQ(GetMemoryRegionAddresses(m.phys, &pf, &pl), Success);
    // The target is given as an address inside the physical region, not as the mapped one. The
    // call returns once the read is started, and its completion is received from the device
    // further down.
    ASSERT_EQ(ReadSubBlockFromIODevice(d, 0, m.phys, pf + 8, 16), Success);
    Time t0{};
    GetClockTime(AddressSpaceClock, &t0);
    Time limit = TimeFromMilliseconds(1000);
    ASSERT_EQ(TimedSynchronousReceive(d, nullptr, &limit), Success);
    Time t1{};
    GetClockTime(AddressSpaceClock, &t1);
    // The target's clock is simulated, so the wait takes exactly the 100 us the device asks for
    // and can be compared without a margin.
    EXPECT_EQ(TimeToNanoseconds(t1) - TimeToNanoseconds(t0), 100000);
    auto* bytes = reinterpret_cast<uint8_t*>(m.first);
    // The 16 bytes written from offset 8 end at 23. The bytes at 7 and 24 stay 0, which shows that
    // nothing was written beside the range.
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(bytes[23], 16);
    EXPECT_EQ(bytes[24], 0);
    // Outside the region: refused before the device sees it.
    EXPECT_EQ(ReadSubBlockFromIODevice(d, 0, m.phys, pf + 4090, 16), IllegalAddress);
    // Copies in and out of the region by offset.
    uint8_t in[4] = {9, 8, 7, 6}, out[4] = {};
    ASSERT_EQ(CopyToMemoryRegion(m.phys, 100, in, 4), Success);
    // Written by way of the physical region and read by way of the virtual one, so both must be
    // the same memory. The check through the plain pointer, bytes[101], adds a third way to it.
    ASSERT_EQ(CopyFromMemoryRegion(m.virt, 100, out, 4), Success);
    EXPECT_EQ(std::memcmp(in, out, 4), 0);
    EXPECT_EQ(bytes[101], 8);
    // Buffer writes from mapped memory and from ordinary memory.
    uint8_t local[3] = {1, 2, 3};
    // LastBuffer ends the list. The first buffer lies in the mapped region and holds the 9, 8, 7,
    // 6 copied there above, the second lies on this task's stack, and they must arrive as two
    // separate buffers.
    Buffer bufs[2] = {{DataBuffer, m.first + 100, 4, 0},
                      {DataBuffer | LastBuffer, reinterpret_cast<Address>(local), 3, 0}};
    ASSERT_EQ(WriteBuffersToIODevice(d, bufs, 2), Success);
    ASSERT_EQ(SynchronousReceive(d, nullptr), Success);
    ASSERT_EQ(dev->written.size(), 2u);
    EXPECT_EQ(dev->written[0], (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(dev->written[1], (std::vector<uint8_t>{1, 2, 3}));
    // The order of giving back matters: a mapped region cannot be closed, so it is unmapped first,
    // then returned to the pool, and after that the physical region and the device are closed.
    EXPECT_EQ(CloseMemoryRegion(m.virt), ObjectIsInUse);  // still mapped
    ASSERT_EQ(UnmapMemoryRegion(m.virt), Success);
    ASSERT_EQ(DeallocateMemoryRegion(AddressSpacePool, m.virt), Success);
    ASSERT_EQ(CloseMemoryRegion(m.phys), Success);
    ASSERT_EQ(CloseIODevice(d), Success);
}

TEST(KernelDevices, InterruptsArriveThroughAnActivity) {
    SimTarget target;
    auto dev = std::make_shared<PatternDevice>();
    target.server().addDevice("KeyPadIODevice", dev);
    IODevice d;
    ASSERT_EQ(RequestResource(&d, "KeyPadIODevice", target.password().c_str()), Success);
    Activity act;
    ASSERT_EQ(CreateActivity(CurrentTask(), 127, false, 0, &act), Success);
    // Asks for 3 interrupts, due after 1, 2 and 3 ms, which the loop below takes one at a time.
    ASSERT_EQ(WriteIODeviceRegister(d, 2, 3), Success);
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; ++i) {
        Buffer b{ImmediateBuffer | LastBuffer, 0, 0, 0};
        // A receive is good for one interrupt, so it is started anew on each turn. The buffer has
        // to stay alive until the wait returns, since the kernel fills it in between, and the
        // interrupt's number arrives in its TheAddress.
        ASSERT_EQ(AsynchronousReceive(act, d, &b), Success);
        Activity a;
        Address id;
        Error st;
        ASSERT_EQ(WaitForActivity(&a, &id, &st), Success);
        EXPECT_EQ(st, Success);
        got.push_back(static_cast<uint32_t>(b.TheAddress));
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(KernelDevices, MappedWindowTurnsByteAccessIntoDeviceAccess) {
    SimTarget target;
    auto window = std::make_shared<RecordingWindow>();
    target.server().addWindow("_ncs5_uncached_0", 16, window);
    Mapped m = mapRegion("_ncs5_uncached_0", target.password());
    ASSERT_EQ(WriteMappedByte(m.first + 5, 0x42), Success);
    ASSERT_EQ(WriteMappedByte(m.first + 7, 0x01), Success);
    Value v = 0;
    ASSERT_EQ(ReadMappedByte(m.first + 1, &v), Success);
    // The window answers 0xA0 plus the offset, so 0xA1 shows that the read arrived as offset 1 and
    // not as an address.
    EXPECT_EQ(v, 0xA1u);
    ASSERT_EQ(window->writes.size(), 2u);
    EXPECT_EQ(window->writes[0], (std::pair<uint64_t, uint8_t>{5, 0x42}));
    // The window covers offsets 0 to 15, so 16 is the first byte past it. The next line tries an
    // address that belongs to no mapping, and neither reaches the window.
    EXPECT_EQ(WriteMappedByte(m.first + 16, 0), IllegalAddress);
    EXPECT_EQ(WriteMappedByte(0x10, 0), IllegalAddress);
}

TEST(KernelDevices, ReservedFrameBufferRangeAndFreePages) {
    SimTarget target;
    target.server().addSharedRegion("_videobuffer", 2 * 76800);
    MemoryRegion phys;
    ASSERT_EQ(RequestResource(&phys, "_videobuffer", target.password().c_str()), Success);
    MemoryRegion vr;
    // Asked for inside the reserved video range, the kernel creates no new region but hands back
    // the range itself, so the handle that comes out equals the one passed in.
    ASSERT_EQ(AllocateAlignedMemoryRegion(VideoVirtualRegion, 2 * 76800, 1024, &vr), Success);
    EXPECT_EQ(vr, VideoVirtualRegion);
    ASSERT_EQ(MapMemoryRegion(VideoVirtualRegion, phys), Success);
    Address first, last;
    ASSERT_EQ(GetMemoryRegionAddresses(VideoVirtualRegion, &first, &last), Success);
    EXPECT_EQ(first % 1024, 0u);
    // Offset 76800 is the first byte of the second of two equal frames. Reading it back by way of
    // the physical region shows that the mapping covers more than the first frame.
    reinterpret_cast<uint8_t*>(first)[76800] = 7;  // the second frame
    uint8_t b = 0;
    ASSERT_EQ(CopyFromMemoryRegion(phys, 76800, &b, 1), Success);
    EXPECT_EQ(b, 7);
    MemoryRegion page;
    ASSERT_EQ(GetPageFromAddressSpaceFreeList(&page), Success);
    ASSERT_EQ(GetMemoryRegionAddresses(page, &first, &last), Success);
    EXPECT_EQ(last - first + 1, 4096u);
    EXPECT_EQ(PutPageOnAddressSpaceFreeList(page), Success);
}

// A free page of the current target mapped into this program: the page and
// the address it is seen at.
void mapAFreePage(MemoryRegion* page, Address* first) {
    // The view is not handed out or unmapped, so it lasts as long as the target. A failed ASSERT
    // leaves this helper but not the test, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    MemoryRegion view;
    Address last;
    ASSERT_EQ(GetPageFromAddressSpaceFreeList(page), Success);
    ASSERT_EQ(AllocateAlignedMemoryRegion(AddressSpacePool, 4096, 4096, &view), Success);
    ASSERT_EQ(MapMemoryRegion(view, *page), Success);
    ASSERT_EQ(GetMemoryRegionAddresses(view, first, &last), Success);
}

// A process outlives its target (a test's next case): a task of the ended
// target may still hold an address in a page it had mapped. The link's
// number tells it the mapping is gone, and the address neither faults nor
// reaches what the next target maps.
TEST(KernelDevices, ASharedPageMappedOnAnEndedTargetIsADeadPageAfterIt) {
    // Volatile makes the compiler carry out each access through the pointer, even where it
    // believes it knows the value. Without it, the accesses after the target's end might never
    // happen.
    volatile uint32_t* word = nullptr;
    uint64_t link = 0;
    {
        SimTarget target;
        MemoryRegion page = 0;
        Address first = 0;
        ASSERT_NO_FATAL_FAILURE(mapAFreePage(&page, &first));
        word = reinterpret_cast<volatile uint32_t*>(first);
        *word = 0x5a5a;
        uint32_t back = 0;
        ASSERT_EQ(CopyFromMemoryRegion(page, 0, &back, sizeof back), Success);
        ASSERT_EQ(back, 0x5a5au);
        link = kernel_client::connection();
        // Asked twice on one target, the number must be the same; otherwise the difference found
        // after its end would mean nothing.
        EXPECT_EQ(kernel_client::connection(), link);
    }
    EXPECT_NE(kernel_client::connection(), link);
    // The 0x5a5a written before is gone and the address reads as 0. The write that follows must
    // pass without a fault and must not show up anywhere in the next target.
    EXPECT_EQ(*word, 0u);
    *word = 1;

    SimTarget next;
    MemoryRegion page = 0;
    Address first = 0;
    ASSERT_NO_FATAL_FAILURE(mapAFreePage(&page, &first));
    EXPECT_NE(reinterpret_cast<uintptr_t>(word), static_cast<uintptr_t>(first));
    // Starts at 7 so that the 0 expected below must come from the copied page. It also shows that
    // the 1 written through the old address did not land in the new page.
    uint32_t fresh = 7;
    ASSERT_EQ(CopyFromMemoryRegion(page, 0, &fresh, sizeof fresh), Success);
    EXPECT_EQ(fresh, 0u);
}

// A program serving a device of its own: every request comes as an RPC.
Connection serviceEnd = 0;
// Answers one request after another. Each must arrive as an RPC; any other result, such as the
// connection being closed, ends the task. It takes no arguments, so the connection comes from a
// global that has to be set before the task runs.
void serviceTask() {
    for (;;) {
        uint8_t buf[256];
        Buffer rx{DataBuffer | LastBuffer, reinterpret_cast<Address>(buf), sizeof buf, 0};
        if (SynchronousReceive(serviceEnd, &rx) != WaitingForAReply) return;
        IODeviceServiceRequest req;
        // The request is copied out because the byte buffer need not be aligned for the structure.
        // For a block write, the data follows directly behind this header.
        std::memcpy(&req, buf, sizeof req);
        uint8_t out[sizeof(IODeviceServiceReply) + 64] = {};
        IODeviceServiceReply rep{Success, 0};
        Value extra = 0;
        switch (req.Operation) {
            case IOServiceReadRegister:
                if (req.Register == 9)
                    rep.Value = 512;
                else
                    rep.Status = IllegalRegisterNumber;
                break;
            case IOServiceReadBlock:
                extra = req.Length;
                for (Value i = 0; i < extra && i < 64; ++i) out[sizeof rep + i] = static_cast<uint8_t>(0xC0 + i);
                break;
            case IOServiceWriteBlock:
                rep.Value = buf[sizeof req];
                break;
            default:
                rep.Status = OperationNotImplemented;
                break;
        }
        // The header goes in last, as the switch above has just decided its status and value.
        // Block data already sits behind it and is sent along through the added length.
        std::memcpy(out, &rep, sizeof rep);
        Buffer tx{DataBuffer | LastBuffer, reinterpret_cast<Address>(out), static_cast<Value>(sizeof rep + extra), 0};
        SynchronousSend(serviceEnd, &tx);
    }
}

TEST(KernelDevices, UserModeDeviceIsServedByAnotherTask) {
    SimTarget target;
    IODevice served;
    // Gives two things: the connection end on which requests arrive, and the device object that is
    // registered for others to use.
    ASSERT_EQ(CreateUserIODevice("UsbKey", &serviceEnd, &served), Success);
    ASSERT_EQ(RegisterResource(served, "UsbKeyDevice", target.password().c_str()), Success);
    Task t;
    ASSERT_EQ(CreateANSICTask("UsbKeyService", serviceTask, 100, 4096, &t), Success);
    ASSERT_EQ(RunTask(t), Success);
    IODevice d;
    ASSERT_EQ(RequestResource(&d, "UsbKeyDevice", target.password().c_str()), Success);
    Value v = 0;
    ASSERT_EQ(ReadIODeviceRegister(d, 9, &v), Success);
    EXPECT_EQ(v, 512u);
    EXPECT_EQ(ReadIODeviceRegister(d, 3, &v), IllegalRegisterNumber);
    target.server().addSharedRegion("_usbmassrx", 4096);
    MemoryRegion rx;
    ASSERT_EQ(RequestResource(&rx, "_usbmassrx", target.password().c_str()), Success);
    Address first, last;
    ASSERT_EQ(GetMemoryRegionAddresses(rx, &first, &last), Success);
    // To the user this is the same call as for a built-in device, with the same completion to
    // receive. The service answers with bytes counting up from 0xC0, so byte 31 is 0xDF.
    ASSERT_EQ(ReadSubBlockFromIODevice(d, 0, rx, first, 32), Success);
    ASSERT_EQ(SynchronousReceive(d, nullptr), Success);
    uint8_t got[32];
    ASSERT_EQ(CopyFromMemoryRegion(rx, 0, got, 32), Success);
    EXPECT_EQ(got[0], 0xC0);
    EXPECT_EQ(got[31], 0xC0 + 31);
    // Without its server the device answers no more.
    ASSERT_EQ(CloseTask(t), Success);
    // Ending the task leaves its connection open, so that is closed as well. The device handle
    // remains, but each request on it now fails with ObjectIsClosed.
    ASSERT_EQ(CloseConnection(serviceEnd), Success);
    EXPECT_EQ(ReadIODeviceRegister(d, 9, &v), ObjectIsClosed);
}

}  // namespace
