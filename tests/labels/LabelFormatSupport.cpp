/*
 * Supports the label-format tests at both ends of a job: it supplies the record to print and the
 * kit to draw with, then takes the output apart for comparison. A ZPL job goes through splitZpl
 * first; the parameters of its commands can then go to unescapeZpl for text or decodeZplGraphic
 * for pixels. Raster output is compared as an image with a reference PNG, and one environment
 * variable turns that comparison into rewriting the reference. KitFixture has to be set up before
 * anything draws, since it starts the kit and installs the texts.
 */
#include "tests/labels/LabelFormatSupport.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gui/PegKit.h"
#include "platform/gui/PegThing.h"
#include "tests/support/TreePaths.h"
#include "ui/texts/MoxUiTexts.h"

#ifndef MOX_LABELS_REFERENCE_DIR
#error "MOX_LABELS_REFERENCE_DIR must name tests/labels/reference"
#endif

namespace labeltest {

std::string referencePath(const std::string& name) {
    return testsupport::sourcePath(MOX_LABELS_REFERENCE_DIR) + "/" + name;
}

bool updatingReferences() {
    // Exactly "1" switches to updating; unset, empty or "true" all leave the tests comparing.
    const char* v = std::getenv("MOX_UPDATE_REFERENCE");
    return v != nullptr && std::string(v) == "1";
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, not a failure, so a caller sees a
    // missing file as empty content.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void expectMatchesReferencePng(const sim::usb::GreyImage& image, const std::string& name) {
    const std::string path = referencePath(name);
    if (updatingReferences()) {
        // An updating run returns right after writing, so it proves nothing about the image.
        ASSERT_EQ(sim::usb::writeGreyPng(path, image), 0) << path;
        return;
    }
    sim::usb::GreyImage reference;
    ASSERT_EQ(sim::usb::readGreyPng(path, reference), 0) << "no reference " << path;
    // Sizes must agree before the pixel loop, which reads both images with the same coordinates.
    ASSERT_EQ(image.width, reference.width) << name;
    ASSERT_EQ(image.height, reference.height) << name;
    int differing = 0, firstX = -1, firstY = -1;
    // The post-increment counts each differing pixel but lets only the first one set the position:
    // differences at (3, 0) and (5, 2) give a count of 2 and report (3, 0).
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y) != reference.at(x, y) && differing++ == 0) {
                firstX = x;
                firstY = y;
            }
    EXPECT_EQ(differing, 0) << name << ": first difference at (" << firstX << ", " << firstY << ")";
}

label::LabelData passRecord() {
    label::LabelData d;
    d.companyName = "Harbour Test & Tag";
    d.labelText = "Ph 555 0100";
    d.assetId = "TT-000123";
    d.retestFrequency = 12;
    d.printDate = 1;
    d.printNextDate = 1;
    d.dateTime = kTestTime;
    d.overallResult = 1;
    d.userName = "J Smith";
    d.licenceNumber = "LIC-4471";
    return d;
}

std::vector<ZplCommand> splitZpl(const std::string& job) {
    std::vector<ZplCommand> out;
    size_t i = 0;
    while (i < job.size()) {
        if (job[i] != '^' && job[i] != '~') {
            // Text before the first command: kept as a command without a name.
            size_t next = job.find_first_of("^~", i);
            // With no command left, next is npos and substr clamps the length to the end of the
            // job.
            out.push_back({"", job.substr(i, next - i)});
            i = next == std::string::npos ? job.size() : next;
            continue;
        }
        ZplCommand c;
        c.name = job.substr(i, 3);
        size_t next = job.find_first_of("^~", i + 1);
        if (next == std::string::npos) next = job.size();
        // "^FDTT-1^FS" gives "^FD" with "TT-1", then "^FS" with empty params. The test before the
        // subtraction keeps the unsigned length from wrapping when nothing follows the name.
        if (i + 3 < next) c.params = job.substr(i + 3, next - i - 3);
        out.push_back(c);
        i = next;
    }
    return out;
}

std::string unescapeZpl(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        // An underscore without two hex digits after it is kept as it stands; "_5E" becomes a
        // caret, and the extra step of 2 skips its digits.
        if (data[i] == '_' && i + 2 < data.size() && std::isxdigit(static_cast<unsigned char>(data[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(data[i + 2]))) {
            out += static_cast<char>(std::stoi(data.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += data[i];
        }
    }
    return out;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

bool decodeZplGraphic(const std::string& data, int rowBytes, int height, std::vector<uint8_t>& rows,
                      std::string& error) {
    const size_t digitsPerRow = static_cast<size_t>(rowBytes) * 2;
    std::vector<std::string> done;
    std::string row;
    int count = 0;
    auto endRow = [&]() {
        done.push_back(row);
        row.clear();
    };
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        // Checked before every character, so even a stray count or fill after the last row is
        // malformed.
        if (static_cast<int>(done.size()) >= height) {
            error = "data after the last row at " + std::to_string(i);
            return false;
        }
        if (c >= 'G' && c <= 'Y') {
            // Counts add up until a digit uses them: G to Y stand for 1 to 19 and g to z for 20 to
            // 400 in twenties, so "hK5" is 40 + 5 = 45 fives.
            count += c - 'G' + 1;
        } else if (c >= 'g' && c <= 'z') {
            count += 20 * (c - 'g' + 1);
        } else if (hexValue(c) >= 0) {
            row.append(count == 0 ? 1 : count, c);
            count = 0;
            if (row.size() > digitsPerRow) {
                error = "row " + std::to_string(done.size()) + " too long at " + std::to_string(i);
                return false;
            }
            // A full row closes itself, so with 4 digits per row "JF," is the row FFFF followed by
            // a blank row 0000.
            if (row.size() == digitsPerRow) endRow();
        } else if (c == ',' || c == '!') {
            if (count != 0) {
                error = "count before a fill at " + std::to_string(i);
                return false;
            }
            // The fill covers just the rest of the row: with 4 digits per row, "F," becomes F000.
            row.append(digitsPerRow - row.size(), c == ',' ? '0' : 'F');
            endRow();
        } else if (c == ':') {
            if (!row.empty() || done.empty() || count != 0) {
                error = "':' not at the start of a row after one at " + std::to_string(i);
                return false;
            }
            row = done.back();
            endRow();
        } else {
            error = std::string("unexpected character '") + c + "' at " + std::to_string(i);
            return false;
        }
    }
    // A half-filled row or a count with no digit after it is as wrong as a missing row.
    if (static_cast<int>(done.size()) != height || !row.empty() || count != 0) {
        error = "ended after " + std::to_string(done.size()) + " rows";
        return false;
    }
    rows.assign(static_cast<size_t>(rowBytes) * height, 0);
    // Rows hold nothing but hex digits by now, so hexValue cannot return -1 here; 'A' and '5' make
    // 0xA5.
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < rowBytes; ++b)
            rows[static_cast<size_t>(y) * rowBytes + b] =
                static_cast<uint8_t>(hexValue(done[y][2 * b]) << 4 | hexValue(done[y][2 * b + 1]));
    return true;
}

void KitFixture::SetUp() {
    target = std::make_unique<testsupport::SimTarget>();
    MoxUiTexts::install(MoxUiTexts::English);
    ASSERT_EQ(PegKit::Start(), 0);
    drawer = std::make_unique<PegThing>(PegRect(0, 0, 0, 0));
}

// Undoes SetUp in reverse, so the drawer is gone before the kit stops and the target outlives
// both.
void KitFixture::TearDown() {
    drawer.reset();
    PegKit::RunDown();
    MoxUiTexts::resetInstance();
    target.reset();
}

}  // namespace labeltest
