#include "screens/VelmorUiAboutScreen.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "clock/MoxSoftwareVersion.h"
#include "core/DatabaseQuery.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegTextBox.h"
#include "platform/vfs/Vfs.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/texts/MoxUiTextIds.h"

namespace {

constexpr int16_t kTabText = txt::About375;
constexpr int16_t kSupportText = txt::ForTechnicalSupportContactOrCall;
constexpr int16_t kLabels[VelmorUiAboutScreen::kLines] = {
    0, txt::SerialNumber370, txt::FirmwareVersion371, txt::BuildDate372, txt::OsVersion, txt::AssetDatabaseVersion};
constexpr int kFont = 37;
constexpr int kMaxChars = 1024;
constexpr int kTopMargin = 4;
constexpr int kGap = 2;
// The text box's inner margin on each side.
constexpr int kBoxMargin = 2;
// The version is row 2 ('Version', version) of the Schema table.
constexpr int kVersionRow = 2;
constexpr int kQueryByRowId = 1;
const char kSeparator[] = "  ";
const char kReleaseWord[] = "release";
const char kReleaseReplacement[] = "-";

// "<label>  <value>" in the language in force.
MoxString labelled(int16_t label, const MoxString& value) {
    MoxString line(static_cast<short>(label));
    line += MoxString(kSeparator);
    line += value;
    return line;
}

MoxString utf8Text(const char* text) {
    MoxString s;
    s.fromUtf8(reinterpret_cast<const unsigned char*>(text != nullptr ? text : ""));
    return s;
}

}  // namespace

VelmorUiAboutScreen::VelmorUiAboutScreen(const PegRect& rect, uint16_t style)
    : MoxUiWindow(rect, style), release_(readReleaseText(kReleaseFile)) {
    setTabTextId(kTabText);
    SetColor(PCI_NORMAL, WHITE);

    const MoxIdentification& id = MoxIdentification::getInstance();
    MoxString texts[kLines];
    texts[0].loadText(kSupportText);
    texts[1] = labelled(kLabels[1], utf8Text(id.getSerialNumber()));
    texts[2] = labelled(kLabels[2], utf8Text(MoxSoftwareVersion::getFirmwareVersion()));
    texts[3] = labelled(kLabels[3], utf8Text(MoxSoftwareVersion::getShownBuildDate().c_str()));
    texts[4] = labelled(kLabels[4], release_);
    texts[5] = labelled(kLabels[5], readAssetDatabaseVersion());

    PegLockGuard g;
    const PegRect& at = GetReal();
    const int lineHeight = PegFontTable::TextHeight(PegFontTable::Get(kFont));
    int top = at.wTop + kTopMargin;
    for (int i = 0; i < kLines; ++i) {
        auto* box = new PegTextBox(PegRect(at.wLeft, top, at.wRight, top + lineHeight + 2 * kBoxMargin - 1),
                                   static_cast<uint16_t>(0), FF_NONE | TJ_CENTER, kMaxChars);
        box->SetFont(kFont);
        box->SetColor(PCI_NORMAL, WHITE);
        box->SetColor(PCI_NTEXT, BLACK);
        box->RemoveStatus(PSF_ACCEPTS_FOCUS | PSF_SELECTABLE | PSF_SHOW_FOCUS);
        const unsigned short* units = texts[i].getText();
        box->SetText(units != nullptr ? reinterpret_cast<const PEGCHAR*>(units) : u"");
        // As high as its lines (the support text has three, a long value may wrap).
        const int lines = box->LineCount() > 0 ? box->LineCount() : 1;
        const int height = lines * lineHeight + 2 * kBoxMargin;
        box->Resize(PegRect(at.wLeft, top, at.wRight, top + height - 1));
        lines_[i] = box;
        Add(box, false);
        top += height + kGap;
    }
}

VelmorUiAboutScreen::~VelmorUiAboutScreen() = default;

PegTextBox* VelmorUiAboutScreen::getLine(int index) const {
    return index >= 0 && index < kLines ? lines_[index] : nullptr;
}

MoxString VelmorUiAboutScreen::readReleaseText(const char* path) {
    // At most the first 255 bytes, always ended inside the buffer.
    char bytes[kReleaseBytes + 1] = {};
    FILE* file = path != nullptr ? vfs::fopen(path, "r") : nullptr;
    if (file == nullptr) return MoxString();
    const size_t n = std::fread(bytes, 1, kReleaseBytes, file);
    std::fclose(file);
    bytes[n] = 0;
    // The text ends at a zero byte, if the file holds one.
    std::string text(bytes, std::strlen(bytes));
    const size_t word = text.find(kReleaseWord);
    // Put together rather than replaced in place: GCC 12 warns falsely (-Wrestrict) on that replace.
    if (word != std::string::npos)
        text = text.substr(0, word) + kReleaseReplacement + text.substr(word + std::strlen(kReleaseWord));
    // One line of the page: line breaks and other control characters show as blanks.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return MoxString();
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    MoxString out;
    if (out.fromUtf8(reinterpret_cast<const unsigned char*>(text.c_str())) == 1) return out;
    // A character cut at the 255-byte limit: without its first bytes.
    for (int cut = 1; cut <= 3 && cut < static_cast<int>(text.size()); ++cut) {
        const std::string shorter = text.substr(0, text.size() - cut);
        if (static_cast<unsigned char>(text[text.size() - cut]) < 0x80) break;
        if (out.fromUtf8(reinterpret_cast<const unsigned char*>(shorter.c_str())) == 1) return out;
    }
    // Another encoding: each byte as a Latin-1 character.
    return MoxString(toUnicodeText(text.c_str()));
}

MoxString VelmorUiAboutScreen::readAssetDatabaseVersion() {
    MoxString name, value;
    void* columns[2] = {&name, &value};
    DatabaseQuery q;
    q.kind = kQueryByRowId;
    q.index = kVersionRow;
    if (MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, MoxAssetDatabase::TableSchema, &q, columns, false,
                                                     nullptr, nullptr) != 0)
        return MoxString();
    return value;
}

void VelmorUiAboutScreen::keyHandler(const PegMessage& msg) {
    if (msg.iData == MoxUiKeys::Esc) {
        // Once: a second Esc before the page is replaced sends nothing.
        if (!active_) return;
        active_ = false;
        MoxControllerRegistry::send(MoxControllerId::VelmorMainMenu, new EvMoxUiBack());
        return;
    }
    MoxUiWindow::keyHandler(msg);
}
