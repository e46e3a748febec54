#include "screens/label/ZplLabel.h"

#include <algorithm>
#include <cstring>

#include "screens/label/LabelFormats.h"
#include "screens/label/LabelLogo.h"

namespace label {

namespace {

// The label text in the output buffer: every piece is appended at the
// current length and nothing is written at or beyond the limit.
class ZplText {
public:
    ZplText(uint8_t* buffer, size_t limit) : buffer_(buffer), limit_(limit) {}

    void append(const char* text, size_t length) {
        const size_t n = std::min(length, limit_ - length_);
        std::memcpy(buffer_ + length_, text, n);
        length_ += n;
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void append(const char* text) { append(text, std::strlen(text)); }

    // A field: `format` (the commands before its data), ^FD and the data.
    // Data that could end the field or start a command goes in hex escapes
    // after ^FH, so the label prints it as text.
    void field(const char* format, const std::string& text, int width) {
        const std::string data = zplFieldText(text, width);
        append(format);
        if (zplNeedsEscape(data)) {
            append("^FH^FD");
            append(zplEscape(data));
        } else {
            append("^FD");
            append(data);
        }
    }

    // The barcode field: its own encoding, never ^FH (the printer would
    // take the escapes as barcode data).
    void barcode(const char* format, const std::string& text) {
        append(format);
        append("^FD");
        append(zplBarcodeData(text));
    }

    size_t length() const { return length_; }

private:
    uint8_t* buffer_;
    size_t limit_;
    size_t length_ = 0;
};

std::string ascii(const MoxString& text) {
    MoxString copy(text);
    return copy.toAscii();
}

}  // namespace

std::string zplFieldText(const std::string& text, int width) {
    if (width < 0 || text.empty()) return text;  // an empty field stays empty
    const size_t w = static_cast<size_t>(width);
    if (text.size() >= w) return text.substr(0, w);
    return std::string((w - text.size()) / 2, ' ') + text;
}

bool zplNeedsEscape(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '^' || c == '~' || u < 0x20 || u >= 0x7F;
    });
}

std::string zplEscape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '^' || c == '~' || c == '_' || u < 0x20 || u >= 0x7F) {
            out += '_';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string zplBarcodeData(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '>')
            out += ">0";
        else if (c == '^')
            out += "><";
        else if (c == '~')
            out += ">=";
        else if (u >= 0x20 && u < 0x7F)
            out += c;
    }
    return out;
}

int buildZplLabel(const LabelData& data, uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr) return -1;
    const size_t limit = std::min(capacity, kOutputCapacity);
    const bool pass = data.overallResult == 1;
    char tested[11];
    char due[11];
    testDate(data.dateTime, tested);
    nextTestDueDate(data.dateTime, data.retestFrequency, due);

    ZplText zpl(buffer, limit);
    zpl.append("~DGTolvek.GRF,05632,044,");
    zpl.append(logoZplData());
    zpl.append("^XA^MMT^PW332^LS0");
    zpl.append("^FT0,476^XGTolvek.GRF,1,1^FS");
    zpl.append("^FT13,600^XGLOGO.GRF,1,1^FS");
    zpl.append(pass ? "^FT266,254^A0I,20,20^FDTESTED TO AS/NZS 3760^FS"
                    : "^FT288,254^A0I,20,20^FDDO NOT USE THIS EQUIPMENT^FS");
    // The whole asset id: a cut one would be read back as another asset's.
    zpl.barcode("^BY1,3,58^FT39,749,2^AAN,18^BCN,,Y,N", ascii(data.assetId));
    zpl.append("^FS");
    zpl.field("^FT34,637^A0N,28,28", ascii(data.companyName), kZplTextWidth);
    zpl.append("^FS");
    zpl.field("^FT34,673^A0N,28,28", ascii(data.labelText), kZplTextWidth);
    zpl.append("^FS");
    zpl.append(pass ? "^FT262,285^A0I,60,90^FDPASS^FS" : "^FT246,285^A0I,60,90^FDFAIL^FS");
    zpl.append(
        "^FO14,44^GB303,198,2^FS^FO15,118^GB301,0,2^FS^FO167,45^GB0,72,2^FS^FT305,212^A0I,20,20^FDTESTED BY:^FS");
    zpl.field("^FT307,168^A0I,24,24", ascii(data.userName), kZplTextWidth);
    zpl.append("^FS");
    zpl.append("^FT305,132^A0I,20,20^FDLICENCE NO:^FS");
    zpl.field("^FT194,132^A0I,20,20", ascii(data.licenceNumber), kZplLicenceWidth);
    zpl.append("^FS");
    zpl.append("^FT305,91^A0I,20,20^FDTEST DATE:^FS^FT295,57^A0I,24,24^FD");
    zpl.append(tested);
    zpl.append("^FS");
    if (pass) {
        zpl.append("^FT158,91^A0I,20,20^FDNEXT TEST DUE:^FS^FT145,57^A0I,24,24^FD");
        zpl.append(due);
        zpl.append("^FS");
    } else {
        zpl.append("^FT158,91^A0I,20,20^FDTESTED TO^FS");
        zpl.append("^FT145,57^A0I,20,20^FDAS/NZS 3760^FS");
    }
    zpl.append("^XZ^XA^IDTolvek.GRF^XZ");
    if (zpl.length() >= limit) return -1;
    return static_cast<int>(zpl.length());
}

}  // namespace label
