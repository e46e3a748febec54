// What the label-format tests share: reference files, a record to print, a
// ZPL command splitter, a decoder of ZPL compressed graphic data, and the
// kit on a memory screen with the UI texts for the raster label.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screens/label/LabelFormats.h"
#include "sim/usb/Png.h"
#include "tests/support/SimTarget.h"

class PegThing;

namespace labeltest {

// tests/labels/reference/<name>.
std::string referencePath(const std::string& name);
// MOX_UPDATE_REFERENCE=1: the tests write their references instead of
// comparing with them.
bool updatingReferences();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Compares `image` with the reference PNG `name` pixel for pixel (or writes
// it when updating).
void expectMatchesReferencePng(const sim::usb::GreyImage& image, const std::string& name);

// 15 March 2026 10:30 UTC.
constexpr int32_t kTestTime = 1773570600;
// An ordinary passed record: every text plain ASCII.
label::LabelData passRecord();

// One ZPL command: its prefix and two-letter name ("^FD", "~DG") and what
// follows up to the next command.
struct ZplCommand {
    std::string name;
    std::string params;
    std::string text() const { return name + params; }
};
// Splits a job at every ^ and ~ (a caret or tilde inside data that is not
// hex-escaped would start a command of its own).
std::vector<ZplCommand> splitZpl(const std::string& job);
// The data of a field written after ^FH, its _XX escapes decoded.
std::string unescapeZpl(const std::string& data);

// ZPL compressed ASCII hex back to `height` rows of `rowBytes`; false (with
// `error`) on anything malformed.
bool decodeZplGraphic(const std::string& data, int rowBytes, int height, std::vector<uint8_t>& rows,
                      std::string& error);

// A simulated target with the GUI kit started on its memory screen and the
// program's UI texts in English: what the raster label draws with.
class KitFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<testsupport::SimTarget> target;
    std::unique_ptr<PegThing> drawer;  // stands in for the label printer controller
};

}  // namespace labeltest
