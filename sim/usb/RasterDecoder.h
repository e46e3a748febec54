// The raster command stream of the P-touch label printers, decoded into the
// lines the print head would print: 128 pins a line (16 bytes, pin m is bit
// 7 - m % 8 of byte m / 8), one line a column along the tape.
//
// Commands taken: NUL (no-op), ESC @ (initialise), ESC i S (status request),
// ESC i a / ESC i R (command mode, 1 byte), ESC i z (print information, 10
// bytes), ESC i M / ESC i K / ESC i A (mode, advanced mode, cut every n,
// 1 byte each), ESC i d (margin, 2 bytes), M n (compression: 0 none, 2 TIFF
// PackBits), G n1 n2 DATA (a raster line of n1 + 256 n2 bytes), g n1 n2 DATA
// (the same, length 256 n1 + n2), Z (a blank line), FF 0x0C (print the page,
// the job goes on) and SUB 0x1A (print and feed: the job ends).
//
// Anything else, a raster line longer than kMaxLineData, or a line that does
// not unpack to 16 bytes is counted as an error; after an unknown command the
// decoder skips everything up to the next 0x1A (the printer's "discard up to
// the print command"). Nothing is read past the data given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb/Png.h"

namespace sim::usb {

struct RasterLabel {
    static constexpr int kPins = 128;
    static constexpr size_t kLineBytes = kPins / 8;
    using Line = std::array<uint8_t, kLineBytes>;

    std::vector<Line> lines;  // every printed line of the job, its pages one after another
    int pages = 0;            // pages printed (FF and SUB)
    int errors = 0;
    std::string firstError;    // what the first error was
    uint16_t marginDots = 0;   // ESC i d
    uint8_t compression = 0;   // M
    uint8_t modeSettings = 0;  // ESC i M
    uint8_t commandMode = 0;   // ESC i a / ESC i R (1: raster)
    int statusRequests = 0;

    bool dot(size_t line, int pin) const { return (lines[line][pin / 8] & (0x80 >> (pin % 8))) != 0; }
    // The label as it reads: x along the tape (line 0 at the left), y the pin
    // (pin 0 at the top), black dots on white; at least one column wide.
    GreyImage image() const;
};

class RasterDecoder {
public:
    static constexpr size_t kMaxLineData = 128;  // the longest raster line command taken
    static constexpr size_t kMaxLines = 65536;   // the most lines kept of one job

    enum class Step {
        NeedMore,       // the command at offset is not complete yet
        Command,        // a command was taken
        StatusRequest,  // ESC i S: the printer queues its status
        PageEnd,        // FF
        JobEnd,         // SUB (also after skipping a malformed part)
    };

    // Takes the next command of data[offset, length) and moves offset past
    // it; in skipping mode moves to just past the next SUB, or to the end.
    Step next(const uint8_t* data, size_t length, size_t& offset);

    // A new job: the label emptied, the settings kept (a printer keeps them
    // until ESC @ or a reset).
    void startJob();
    // Everything as after power-on.
    void reset();

    const RasterLabel& label() const { return label_; }
    bool skipping() const { return skipping_; }
    // The job data ended (the caller had no more): an incomplete command is an
    // error.
    void endOfData(size_t offset, size_t length);

private:
    void error(const std::string& what);
    void addLine(const RasterLabel::Line& line);
    Step rasterLine(const uint8_t* data, size_t length, size_t& offset, size_t header, size_t count);

    RasterLabel label_;
    bool skipping_ = false;
    bool tooLong_ = false;  // the job has more lines than kept
};

// A whole job's bytes decoded at once (an incomplete command at the end is an
// error).
RasterLabel decodeRasterJob(const uint8_t* data, size_t length);

// The 32-byte status the raster printer answers to ESC i S.
struct RasterStatus {
    uint8_t modelCode = 0x67;
    bool noMedia = false;
    bool systemError = false;
    uint8_t mediaWidthMm = 24;
};
std::vector<uint8_t> rasterStatusReply(const RasterStatus& status);

// What a raster printer made of its jobs (a simulated raster printer
// implements this next to PrinterFunction).
class RasterLabels {
public:
    virtual ~RasterLabels() = default;
    // Errors counted over every job since the printer was made.
    virtual int rasterErrors() const = 0;
    // The last completed job's label.
    virtual std::optional<RasterLabel> lastLabel() const = 0;
};

}  // namespace sim::usb
