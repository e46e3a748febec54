/*
 * Decodes a raster print stream one command at a time and gathers what it prints in a label. Each
 * call of next() looks at the bytes from offset and either moves offset forward and tells what it
 * met, or returns NeedMore so that the caller can try again with more data. After a command it
 * does not know, it skips to the next 0x1a byte and ends the job there, which gets it back in step
 * with the stream. A caller that goes on after JobEnd takes label() first and then calls
 * startJob().
 */
#include "sim/usb/RasterDecoder.h"

#include <algorithm>
#include <cstring>

#include "sim/usb/PackBits.h"

namespace sim::usb {

namespace {

constexpr uint8_t kEsc = 0x1b, kFormFeed = 0x0c, kSub = 0x1a;

std::string hex(uint8_t value) {
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[value >> 4] + digits[value & 15];
}

}  // namespace

// Each raster line becomes one column. An empty label still gives one white column, since
// writeGreyPng refuses a width of 0.
GreyImage RasterLabel::image() const {
    GreyImage image;
    image.width = std::max<int>(1, static_cast<int>(lines.size()));
    image.height = kPins;
    image.pixels.assign(static_cast<size_t>(image.width) * kPins, 255);
    for (size_t x = 0; x < lines.size(); ++x)
        for (int y = 0; y < kPins; ++y)
            if (dot(x, y)) image.pixels[static_cast<size_t>(y) * image.width + x] = 0;
    return image;
}

void RasterDecoder::error(const std::string& what) {
    if (label_.errors == 0) label_.firstError = what;
    ++label_.errors;
}

void RasterDecoder::addLine(const RasterLabel::Line& line) {
    if (label_.lines.size() < kMaxLines) {
        label_.lines.push_back(line);
    } else if (!tooLong_) {
        error("more than " + std::to_string(kMaxLines) + " lines in one job");  // once; the rest are dropped
        tooLong_ = true;
    }
}

// Carries the settings over to the next job; lines, pages, errors and the status request count
// start from fresh.
void RasterDecoder::startJob() {
    RasterLabel fresh;
    fresh.marginDots = label_.marginDots;
    fresh.compression = label_.compression;
    fresh.modeSettings = label_.modeSettings;
    fresh.commandMode = label_.commandMode;
    label_ = std::move(fresh);
    skipping_ = false;
    tooLong_ = false;
}

void RasterDecoder::reset() {
    label_ = RasterLabel{};
    skipping_ = false;
    tooLong_ = false;
}

// While skipping, the error that began it is already counted.
void RasterDecoder::endOfData(size_t offset, size_t length) {
    if (offset < length && !skipping_) error("the job ends inside a command");
}

RasterDecoder::Step RasterDecoder::rasterLine(const uint8_t* data, size_t length, size_t& offset, size_t header,
                                              size_t count) {
    // Checked before waiting for the data, so a nonsense count does not hold up the stream.
    if (count > kMaxLineData) {
        error("a raster line of " + std::to_string(count) + " bytes");
        skipping_ = true;
        offset += 1;
        return Step::Command;
    }
    // The callers have checked that the header is there, so the subtraction can't wrap.
    if (count > length - offset - header) return Step::NeedMore;
    const uint8_t* line = data + offset + header;
    RasterLabel::Line out{};
    if (label_.compression == 2) {
        // A line that fails to unpack is still added, blank, so the lines after it keep their
        // place.
        auto unpacked = unpackBits(line, count, RasterLabel::kLineBytes);
        if (unpacked)
            std::copy(unpacked->begin(), unpacked->end(), out.begin());
        else
            error("a raster line that does not unpack to " + std::to_string(RasterLabel::kLineBytes) + " bytes");
    } else {
        if (count != RasterLabel::kLineBytes)
            error("an uncompressed raster line of " + std::to_string(count) + " bytes");
        // A short line leaves the rest of the zeroed buffer blank, a long one is cut.
        std::memcpy(out.data(), line, std::min(count, RasterLabel::kLineBytes));
    }
    addLine(out);
    offset += header + count;
    return Step::Command;
}

RasterDecoder::Step RasterDecoder::next(const uint8_t* data, size_t length, size_t& offset) {
    if (offset >= length) return Step::NeedMore;
    if (skipping_) {
        const uint8_t* sub = static_cast<const uint8_t*>(std::memchr(data + offset, kSub, length - offset));
        if (sub == nullptr) {
            // Everything up to here was searched, so the next call starts with the new bytes.
            offset = length;
            return Step::NeedMore;
        }
        offset = static_cast<size_t>(sub - data) + 1;
        skipping_ = false;
        ++label_.pages;
        return Step::JobEnd;
    }
    const size_t left = length - offset;
    const uint8_t* c = data + offset;
    auto take = [&](size_t n) {
        offset += n;
        return Step::Command;
    };
    switch (c[0]) {
        case 0x00:
            return take(1);
        case kFormFeed:
            ++label_.pages;
            offset += 1;
            return Step::PageEnd;
        case kSub:
            ++label_.pages;
            offset += 1;
            return Step::JobEnd;
        case 'Z':
            addLine(RasterLabel::Line{});
            return take(1);
        case 'M':
            if (left < 2) return Step::NeedMore;
            // Only mode 2 packs; a value other than 0 or 2 counts as an error and is treated as
            // uncompressed.
            if (c[1] != 0 && c[1] != 2) error("compression mode " + hex(c[1]));
            label_.compression = c[1] == 2 ? 2 : 0;
            return take(2);
        case 'G':
            if (left < 3) return Step::NeedMore;
            // G has its count low byte first, g below high byte first: 16 is 10 00 here and 00 10
            // there.
            return rasterLine(data, length, offset, 3, static_cast<size_t>(c[1]) | static_cast<size_t>(c[2]) << 8);
        case 'g':
            if (left < 3) return Step::NeedMore;
            return rasterLine(data, length, offset, 3, static_cast<size_t>(c[1]) << 8 | static_cast<size_t>(c[2]));
        case kEsc:
            if (left < 2) return Step::NeedMore;
            if (c[1] == '@') {
                // The counts and the first error survive ESC @, so a job can't lose its errors by
                // clearing the buffer midway.
                const int pages = label_.pages, errors = label_.errors, requests = label_.statusRequests;
                const std::string firstError = label_.firstError;
                label_ = RasterLabel{};  // the print buffer and every setting
                label_.pages = pages;
                label_.errors = errors;
                label_.firstError = firstError;
                label_.statusRequests = requests;
                tooLong_ = false;
                return take(2);
            }
            if (c[1] == 'i') {
                if (left < 3) return Step::NeedMore;
                size_t params = 0;
                switch (c[2]) {
                    case 'S':
                        ++label_.statusRequests;
                        offset += 3;
                        return Step::StatusRequest;
                    case 'a':
                    case 'R':
                    case 'M':
                    case 'K':
                    case 'A':
                        params = 1;
                        break;
                    case 'd':
                        params = 2;
                        break;
                    case 'z':
                        params = 10;
                        break;
                    default:
                        error("unknown command ESC i " + hex(c[2]));
                        skipping_ = true;
                        // Steps over the ESC alone; the search for 0x1a starts at the byte after
                        // it.
                        return take(1);
                }
                // Nothing is consumed until all parameters are there, so the whole command is read
                // again next time.
                if (left < 3 + params) return Step::NeedMore;
                if (c[2] == 'a' || c[2] == 'R') label_.commandMode = c[3];
                if (c[2] == 'M') label_.modeSettings = c[3];
                // Low byte first: 0e 00 is 14 dots.
                if (c[2] == 'd') label_.marginDots = static_cast<uint16_t>(c[3] | c[4] << 8);
                return take(3 + params);
            }
            error("unknown command ESC " + hex(c[1]));
            skipping_ = true;
            return take(1);
        default:
            error("unknown command byte " + hex(c[0]));
            skipping_ = true;
            return take(1);
    }
}

// Decodes the first job only; bytes after its end are ignored. The loop ends because every step
// but NeedMore moves offset forward.
RasterLabel decodeRasterJob(const uint8_t* data, size_t length) {
    RasterDecoder decoder;
    size_t offset = 0;
    for (;;) {
        const RasterDecoder::Step step = decoder.next(data, length, offset);
        if (step == RasterDecoder::Step::JobEnd) break;
        if (step == RasterDecoder::Step::NeedMore) {
            decoder.endOfData(offset, length);
            break;
        }
    }
    return decoder.label();
}

std::vector<uint8_t> rasterStatusReply(const RasterStatus& status) {
    std::vector<uint8_t> r(32, 0);
    r[0] = 0x80;  // print head mark
    r[1] = 0x20;  // size
    r[2] = 'B';
    r[3] = '0';  // series
    r[4] = status.modelCode;
    r[5] = '0';
    // With no media, byte 8 is 0x01, the width and tape type are 0 and byte 18 is 0x02; a fault
    // alone sets byte 9 to 0x80 and byte 18 to 0x02.
    r[8] = status.noMedia ? 0x01 : 0x00;      // error information 1: no media
    r[9] = status.systemError ? 0x80 : 0x00;  // error information 2: system error
    r[10] = status.noMedia ? 0 : status.mediaWidthMm;
    r[11] = status.noMedia ? 0x00 : 0x01;                        // laminated tape
    r[18] = status.noMedia || status.systemError ? 0x02 : 0x00;  // error occurred / reply to a request
    r[19] = 0x00;                                                // ready to receive
    return r;
}

}  // namespace sim::usb
