// The SPI IODevice attribute registers, shared by the converter and the clock.
#pragma once

#include "platform/kernel/Kernel.h"

enum SpiAttribute : Value {
    SPI_CLOCK_POLARITY,
    SPI_CLOCK_PHASE,
    SPI_WORD_SIZE,
    SPI_CLOCK_RATE,
    SPI_DELAY_BETWEEN_CS_AND_TX,
    SPI_DELAY_BETWEEN_TX,
    SPI_ATTRIBUTES
};

// The register's name in messages ("UNKNOWN" outside the table).
inline const char* spi_attribute_name(Value reg) {
    static const char* const names[SPI_ATTRIBUTES] = {
        "CLOCK_POLARITY", "CLOCK_PHASE", "WORD_SIZE", "CLOCK_RATE", "DELAY_BETWEEN_CS_AND_TX", "DELAY_BETWEEN_TX"};
    return reg < SPI_ATTRIBUTES ? names[reg] : "UNKNOWN";
}
