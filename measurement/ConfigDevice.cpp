/*
 * Takes the configuration device at construction, copies its texts and registers into record once,
 * and answers getText from that copy. Later, writeRegister goes back to the device, adding the
 * extension base found in the copy to the offset it is given. If the device is refused, record
 * stays zeroed, so the base is 0, writes are turned away and the texts are empty.
 */
#include "measurement/ConfigDevice.h"

#include <cstring>
#include <string>

#include "platform/kernel/Settings.h"

ConfigDevice::ConfigDevice() {
    std::string password = settings::get("rm_password");
    IODevice dev = NullObject;
    if (RequestResource(&dev, "ConfigIODevice", password.c_str()) != Success) return;
    device = dev;
    ok = true;
    readRecord();
}

ConfigDevice::~ConfigDevice() {
    if (ok) CloseIODevice(device);
}

Error ConfigDevice::writeRegister(uint32_t offset, uint32_t value) {
    if (record.extensionBase == 0) return NotSupported;
    return WriteIODeviceRegister(device, record.extensionBase + offset, value);
}

const char* ConfigDevice::getText(int block) const {
    static const char empty[1] = {0};
    switch (block) {
        case 1:
            return record.text1;
        case 2:
            return record.text2;
        case 3:
            return record.text3;
        case 4:
            return record.text4;
        case 5:
            return record.text5;
        case 6:
            return record.text6;
        case 7:
            return record.text7;
        default:
            return empty;
    }
}

void ConfigDevice::readText(Value block, char* field, int size) {
    // One byte short of the field, so the text always ends in a 0.
    if (ReadIODeviceStatus(device, block, field, static_cast<Value>(size - 1)) != Success)
        std::memset(field, 0, static_cast<size_t>(size));
    field[size - 1] = 0;
}

template <typename T>
void ConfigDevice::readInto(Value reg, T* field) {
    Value v = 0;
    // The value is cut to 16 bits and then to the field's type, so 0x1234 read into a uint8_t
    // field leaves 0x34. After a failed read the field keeps what it had, which readRecord relies
    // on when it reads one field from two places.
    if (ReadIODeviceRegister(device, reg, &v) == Success) *field = static_cast<T>(static_cast<uint16_t>(v));
}

template <typename T>
void ConfigDevice::readExtendedInto(Value reg, T* field) {
    Value v = 0;
    if (ReadIODeviceExtendedRegister(device, reg, 0, &v) == Success) *field = static_cast<T>(static_cast<uint16_t>(v));
}

void ConfigDevice::readRecord() {
    readText(1, record.text1, kShortTextSize);
    readText(2, record.text2, kShortTextSize);
    readText(3, record.text3, kShortTextSize);
    readText(4, record.text4, kShortTextSize);
    readText(5, record.text5, kLongTextSize);
    readText(6, record.text6, kLongTextSize);
    readText(7, record.text7, kLongTextSize);

    uint16_t configured = 0;
    readInto(kRegConfigured, &configured);
    record.configured = configured != 0;
    if (record.configured) {
        readInto(3, &record.reg3);
        readInto(4, &record.reg4);
        readInto(5, &record.reg5);
        // reg5 has to be read before this test. ext1 has no plain register to fall back on and
        // stays 0 when reg5 is 0.
        if (record.reg5 != 0) {
            readExtendedInto(1, &record.ext1);
            readExtendedInto(2, &record.reg7);
            readExtendedInto(3, &record.familyCode);
        }
        // A readable plain register wins over the extended one.
        readInto(6, &record.reg6);
        readInto(7, &record.reg7);
        readInto(8, &record.familyCode);
        readInto(9, &record.reg9);
    }
    // Read outside the branch, so an unconfigured record can still have an extension block to
    // write to.
    readInto(kRegExtensionBase, &record.extensionBase);
}
