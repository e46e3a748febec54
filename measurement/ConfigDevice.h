// Reader of the board's hardware configuration record ("ConfigIODevice"):
// seven identity texts, the configuration registers with the hardware family
// code, and the extension register block the LCD palette is written through.
//
// Not a singleton: whoever needs the record builds one, reads it and drops
// it. The record is read once, in the constructor. Nothing is reported: a
// missing device or a failed read leaves the fields at 0.
#pragma once

#include <cstdint>

#include "platform/kernel/Kernel.h"

class ConfigDevice {
public:
    static constexpr int kTexts = 7;
    static constexpr int kShortTextSize = 16;  // blocks 1..4
    static constexpr int kLongTextSize = 32;   // blocks 5..7

    // Registers of the record.
    static constexpr Value kRegConfigured = 2;
    static constexpr Value kRegExtensionBase = 42;

    // Hardware family codes (the instrument identity numbers them 2 and 3).
    static constexpr uint8_t kFamilyTesska = 1;
    static constexpr uint8_t kFamilyVelmor = 2;

    // What was read; every field 0 when it could not be.
    struct Record {
        char text1[kShortTextSize];
        char text2[kShortTextSize];
        char text3[kShortTextSize];
        char text4[kShortTextSize];
        char text5[kLongTextSize];
        char text6[kLongTextSize];
        char text7[kLongTextSize];
        bool configured;
        uint8_t reg3;
        uint8_t reg4;
        uint16_t reg5;  // non-zero: the extended registers hold ext1, reg7 and the family code
        uint16_t ext1;
        uint16_t reg6;
        uint8_t reg7;
        uint8_t familyCode;
        uint16_t reg9;
        uint32_t extensionBase;  // first register of the extension block, 0 = none
    };

    ConfigDevice();
    ~ConfigDevice();
    ConfigDevice(const ConfigDevice&) = delete;
    ConfigDevice& operator=(const ConfigDevice&) = delete;

    // The device was obtained.
    bool isOk() const { return ok; }
    // The hardware family code: 1 smaller, 2 larger, 0 unknown.
    uint8_t getConfigRegister8() const { return record.familyCode; }
    // Writes register extensionBase + offset; the kernel's error code, and
    // NotSupported (92) without writing when there is no extension block.
    Error writeRegister(uint32_t offset, uint32_t value);

    const Record& getRecord() const { return record; }
    // Identity text 1..7 ("" for other numbers).
    const char* getText(int block) const;

private:
    void readRecord();
    void readText(Value block, char* field, int size);
    // Store the low 16 bits of the register only when it could be read.
    template <typename T>
    void readInto(Value reg, T* field);
    template <typename T>
    void readExtendedInto(Value reg, T* field);

    IODevice device = NullObject;
    bool ok = false;
    Record record{};
};
