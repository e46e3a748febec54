// The about page, opened from the setup page: the support text, the serial
// number, firmware version, build date, operating-system release (from the
// release file, with and without it, bounded) and the asset database's
// version; Esc back to the setup page, once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clock/MoxSoftwareVersion.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiAboutScreen.h"
#include "tests/screens/setup/SetupFixture.h"
#include "ui/texts/MoxUiTexts.h"

namespace setuptest {
namespace {

using About = VelmorUiAboutScreen;

class AboutTest : public SetupTest {
protected:
    std::string releasePath() { return target->root() + "/var/id/brelease.txt"; }
    // The release file with `bytes`, or none.
    void releaseFile(const std::string* bytes) {
        std::filesystem::create_directories(target->root() + "/var/id");
        std::filesystem::remove(releasePath());
        if (bytes != nullptr) std::ofstream(releasePath(), std::ios::binary) << *bytes;
    }

    // About, the first item of the setup page.
    void openAbout() {
        ASSERT_EQ(highlighted(), SetupPage::ItemAbout);
        tap("enter");
        ASSERT_TRUE(runUntil([this] { return shown<About>(); }, 2000));
    }
    std::vector<std::string> lines() {
        PegLockGuard lock;
        std::vector<std::string> out;
        About* page = page0<About>();
        for (int i = 0; page != nullptr && i < About::kLines; ++i)
            out.push_back(page->getLine(i) != nullptr ? utf8(page->getLine(i)->GetText()) : "<none>");
        return out;
    }
    std::vector<std::string> expectedLines(const std::string& release) {
        std::string version = db("SELECT Value FROM Schema WHERE ROWID = 2;");
        while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
        EXPECT_FALSE(version.empty());
        return {uiText(376),
                uiText(370) + "  " + MoxIdentification::getInstance().getSerialNumber(),
                uiText(371) + "  " + MoxSoftwareVersion::getFirmwareVersion(),
                uiText(372) + "  " + MoxSoftwareVersion::getBuildDate(),
                uiText(373) + "  " + release,
                uiText(374) + "  " + version};
    }
};

struct ReleaseCase {
    const char* name;
    bool present;
    std::string bytes;
    std::string shown;
};

TEST_F(AboutTest, ShowsTheInstrumentTheFirmwareTheSystemAndTheDatabase) {
    const std::string longText = std::string(250, 'x') + " release 9";  // the word past byte 255
    const std::string accents = "R\xC3\xA9lease release \xC3\xBC";
    const ReleaseCase cases[] = {
        {"NoFile", false, "", ""},
        {"Release", true, "INTEGRITY release 11.4.4\n", "INTEGRITY - 11.4.4"},
        {"OnlyTheFirstWord", true, "release 5 release 6", "- 5 release 6"},
        {"WithoutTheWord", true, "ghs-5.0.1", "ghs-5.0.1"},
        {"EmptyFile", true, "", ""},
        {"LineBreaksAsBlanks", true, "INTEGRITY\r\nrelease\t11\n\n", "INTEGRITY  - 11"},
        {"Bounded", true, longText, std::string(250, 'x') + " rele"},
        {"Utf8", true, accents, "R\xC3\xA9lease - \xC3\xBC"},
        {"CutCharacterAtTheLimit", true, std::string(254, 'y') + "\xC3\xBC", std::string(254, 'y')},
    };
    toSetupPage();
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        releaseFile(c.present ? &c.bytes : nullptr);
        openAbout();
        EXPECT_EQ(lines(), expectedLines(c.shown));
        EXPECT_EQ(page0Tab(), 375);
        EXPECT_EQ(page0<About>()->getReleaseText().length(), static_cast<int>(screenstest::codePoints(c.shown).size()));
        // Esc: back on the setup page.
        tap("esc");
        ASSERT_TRUE(runUntil([this] { return state() == MM::MainMenu && homeShown(1); }, 2000));
    }
    // The support text is the instrument's settings, never a maker's own details.
    const std::string support = lines().empty() ? uiText(376) : lines()[0];
    EXPECT_EQ(support.find("${"), std::string::npos);
    EXPECT_NE(support.find(MoxUiTexts::kDefaultSupportWeb), std::string::npos) << support;
}

// Esc sends one EvMoxUiBack however often it is pressed before the page goes.
TEST_F(AboutTest, EscSendsOneBack) {
    toSetupPage();
    openAbout();
    EventLog log;
    recordMainMenu(log);
    tap("esc");
    tap("esc");
    const std::vector<Sent> sent = log.events();
    restoreMainMenu();
    EXPECT_EQ(sent, std::vector<Sent>{Sent{EvMoxUiBack::Id}});
    EXPECT_FALSE(page0<About>()->isActive());
}

}  // namespace
}  // namespace setuptest
