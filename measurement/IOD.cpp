/*
 * Turns pin numbers 0 to 95 into register writes and status reads on three port devices. Plain
 * writes go through writeRegister(), while a level that energises something takes the board's
 * checked write in writePin(). The constructor requests the ports, and a write or read is refused
 * unless all three were obtained. resetInstance() deletes the object, so pointers from an earlier
 * getInstance() must not be used after it.
 */
#include "measurement/IOD.h"

#include <cstdio>
#include <string>

#include "core/ErrorNumbers.h"
#include "drivers/Board.h"
#include "platform/kernel/Settings.h"

namespace {

enum PortRegister : Value {
    REG_RELEASE = 1,
    REG_CLAIM = 2,
    REG_OUTPUTS = 3,
    REG_INPUTS = 4,
    REG_HIGH = 16,
    REG_LOW = 17,
    REG_STATUS = 19,
};
constexpr int kStatusWords = 11;
constexpr int kOutputWord = 1;
constexpr int kLevelWord = 4;
constexpr const char* kPortNames[IOD::PortCount] = {"PortAIODevice", "PortBIODevice", "PortCIODevice"};

IOD* instance = nullptr;

bool validPin(int pin) {
    return pin >= 0 && pin < IOD::PinCount;
}

}  // namespace

IOD* IOD::getInstance() {
    if (instance == nullptr) instance = new IOD;
    return instance;
}

void IOD::resetInstance() {
    delete instance;
    instance = nullptr;
}

IOD::IOD() {
    std::string password = settings::get("rm_password");
    ok = true;
    for (int p = 0; p < PortCount; ++p) {
        // One refused port clears ok for the whole object, so pins on the ports that were obtained
        // are refused as well. The loop still goes on, and the destructor closes whatever was
        // opened.
        if (RequestResource(&ports[p], kPortNames[p], password.c_str()) != Success) {
            ports[p] = 0;
            ok = false;
        }
    }
}

IOD::~IOD() {
    for (IODevice& d : ports) {
        if (d != 0) CloseIODevice(d);
        d = 0;
    }
    std::printf("DESTRUCTOR: Oh dear, IOD was destroyed\n");
    std::fflush(stdout);
}

int IOD::writeRegister(const int& pin, Value reg, int failure) {
    if (!ok || !validPin(pin)) return failure;
    // Pin 71, for example, is bit 7 of port 2: 71 / 32 = 2 and 71 % 32 = 7, giving the mask 0x80.
    Value mask = 1u << (pin % 32);
    return WriteIODeviceRegister(ports[pin / 32], reg, mask) == Success ? 0 : failure;
}

int IOD::makeInput(const int& pin) {
    return writeRegister(pin, REG_INPUTS, 22);
}

int IOD::makeOutput(const int& pin) {
    return writeRegister(pin, REG_OUTPUTS, 22);
}

int IOD::claimPin(const int& pin) {
    return writeRegister(pin, REG_CLAIM, 72);
}

int IOD::releasePin(const int& pin) {
    return writeRegister(pin, REG_RELEASE, 72);
}

// The opto switch line works the other way round from the two test lines: low is the level that
// energises. Levels that switch something off return false here, so writePin() never makes them
// wait on the board's check.
bool IOD::energising(int pin, bool high) {
    if (pin == OPTO_SWITCH) return !high;
    return high && (pin == CIRCUIT_LOAD_TEST || pin == EXTENSION_LEAD_TEST);
}

int IOD::writePin(const int& pin, bool high) {
    // The program that keeps the battery supply on says so first: should it
    // end, the target lets the supply go (drivers/Board.h).
    if (pin == BATTERY_SWITCH && high) Board_NoteSupplyKept();
    if (!energising(pin, high)) return writeRegister(pin, high ? REG_HIGH : REG_LOW, 22);
    if (!ok || !validPin(pin)) return 22;
    // Switched on only while nothing holds the outputs off, in one step
    // with the board's check.
    Value mask = 1u << (pin % 32);
    return Board_EnergisingWrite(ports[pin / 32], high ? REG_HIGH : REG_LOW, mask) == Success ? 0 : err::TestFailed;
}

int IOD::setPin(const int& pin) {
    if (pin == OPTO_SWITCH) SleepMilliseconds(100);
    return writePin(pin, true);
}

int IOD::resetPin(const int& pin) {
    if (pin == OPTO_SWITCH) SleepMilliseconds(100);
    return writePin(pin, false);
}

bool IOD::setOptoSwitch() {
    // The settling time is spent even when the write failed; the result only reports the write.
    int r = writePin(OPTO_SWITCH, true);
    SleepMilliseconds(500);
    return r == 0;
}

bool IOD::resetOptoSwitch() {
    SleepMilliseconds(100);
    return writePin(OPTO_SWITCH, false) == 0;
}

// high is written only on success, so the caller's value survives an error.
int IOD::readPin(const int& pin, bool& high) {
    if (!validPin(pin)) return err::TestFailed;
    Value levels = 0;
    if (readPort(pin / 32, &levels, nullptr) != 0) return err::TestFailed;
    high = (levels & (1u << (pin % 32))) != 0;
    return 0;
}

int IOD::readPort(int port, Value* levels, Value* outputs) {
    if (!ok || port < 0 || port >= PortCount) return err::TestFailed;
    Value words[kStatusWords] = {};
    if (ReadIODeviceStatus(ports[port], REG_STATUS, words, sizeof words) != Success) return err::TestFailed;
    if (levels != nullptr) *levels = words[kLevelWord];
    if (outputs != nullptr) *outputs = words[kOutputWord];
    return 0;
}
