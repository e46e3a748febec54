// Brings the measurement hardware into a known state at start-up: the pin
// modes, the relay and multiplexer drivers, the safe state and a first
// converter reading.
#pragma once

class MoxInit {
public:
    // What start-up does with a pin.
    enum PinMode { OutputLow = 0, OutputHigh = 1, Unchanged = 2, Input = 3 };

    static MoxInit* getInstance();

    // Applies the pin-mode table, pin 0 to 95; 0, or 72 at the first pin that fails.
    int Init();
    // The whole start-up sequence; 0 or an error number.
    int initHardware();

    static PinMode pinMode(int pin);

private:
    MoxInit() = default;
};
