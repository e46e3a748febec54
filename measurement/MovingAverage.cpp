/*
 * A ring buffer with a running sum: a new reading replaces the oldest without re-adding the rest.
 */
#include "measurement/MovingAverage.h"

double MovingAverage::add(double x) {
    if (count == kSize)
        sum -= samples[index];
    else
        ++count;
    samples[index] = x;
    sum += x;
    index = (index + 1) % kSize;
    average = sum / count;
    return average;
}

void MovingAverage::reset() {
    *this = MovingAverage();
}
