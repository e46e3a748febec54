// The mean of the last four readings (of fewer until four were seen).
#pragma once

class MovingAverage {
public:
    static constexpr int kSize = 4;

    // Adds a reading and returns the new mean.
    double add(double x);
    void reset();
    double getAverage() const { return average; }
    int getCount() const { return count; }

private:
    double average = 0.0;
    int count = 0;
    int index = 0;
    double samples[kSize] = {};
    double sum = 0.0;
};
