// The test options panel and the smaller family's five single-test menus,
// opened through the window manager's show functions on the simulated
// board's supply: the entries each identity and supply offers, the start
// event each option sends (with EvTestContinue to the main menu first), one
// start per window, the keys, the layout of the panel and two reviewed
// reference images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMLTextButton.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegPresentationManager.h"
#include "platform/gui/PegPrompt.h"
#include "platform/gui/PegTextTable.h"
#include "tests/ui/UiFixture.h"
#include "ui/MoxLanguageTables.h"
#include "ui/screen/MoxUiKeys.h"
#include "ui/screen/MoxUiNotebook.h"
#include "ui/tesska/TesskaUiFlashMenuWindow.h"
#include "ui/tesska/TesskaUiIpeMenuWindow.h"
#include "ui/tesska/TesskaUiQTOptionsWindow.h"
#include "ui/tesska/TesskaUiRisoMenuWindow.h"
#include "ui/tesska/TesskaUiRpeMenuWindow.h"
#include "ui/tesska/TesskaUiVAMenuWindow.h"
#include "ui/widgets/MoxUiMenu.h"

namespace {

namespace K = MoxUiKeys;

// ---- recording what the windows send ------------------------------------------

// The events a controller got, as "EvFlashStart(2, 1)", and the window each
// start event named.
class StartRecorder : public uitest::Recorder {
public:
    // Records the event before the base class handles it. The text is built without holding lock_;
    // text and window are then pushed together under it, so entry i of events_ and entry i of
    // windows_ belong to the same event.
    int rootState_processEvent() override {
        const OMEvent* e = getCurrentEvent();
        // EvNext is left out of the record but still goes on to the base class. Without this test
        // it would turn up in the lists that the tests compare exactly.
        if (e->getId() != EvNext::Id) {
            const void* window = nullptr;
            std::string text = describe(e, &window);
            std::lock_guard<std::mutex> g(lock_);
            events_.push_back(text);
            windows_.push_back(window);
        }
        return Recorder::rootState_processEvent();
    }
    // Every event sent before the call, in order.
    std::vector<std::string> events() {
        // Called before lock_ is taken, because rootState_processEvent() takes the same
        // non-recursive mutex to record. The list that take() returns is dropped; this method
        // answers with the texts instead.
        take();
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> out;
        // Swapping with an empty vector leaves events_ empty, so each call returns just what came
        // since the one before. The tests count on this: reading a recorder also resets it.
        out.swap(events_);
        // This batch's windows move to lastWindows_, and the batch before it lands in windows_.
        // That is why windows_ is cleared next: old pointers left there would stand in front of
        // the next batch and shift its indices against the texts.
        lastWindows_.swap(windows_);
        windows_.clear();
        return out;
    }
    // The windows named by the events of the last events() (null for others).
    const std::vector<const void*>& windows() const { return lastWindows_; }

private:
    // Joins the arguments with a comma and a space: "EvFlashStart" with {2, 1} gives
    // "EvFlashStart(2, 1)". The expected strings in the tables below are compared character by
    // character, so a change of spacing here breaks them all.
    static std::string format(const char* name, std::initializer_list<int> args) {
        std::string s = std::string(name) + "(";
        bool first = true;
        for (int a : args) {
            if (!first) s += ", ";
            s += std::to_string(a);
            first = false;
        }
        return s + ")";
    }
    // Picks the event's type by its id and casts without a further check. *window is written only
    // for events that carry a window; for the others the caller's null stays, which is what
    // windows() then reports.
    static std::string describe(const OMEvent* e, const void** window) {
        switch (e->getId()) {
            // Flash voltage first, then supply. By the tables below 1 is 1500 V and 2 is 3000 V,
            // and the supply codes are 1 for 230 V, 2 for 120 V and 3 for the 110 V socket. Option
            // 6, 3000 V on the 110 V socket, is therefore (2, 3).
            case EvFlashStart::Id: {
                auto* f = static_cast<const EvFlashStart*>(e);
                *window = f->window;
                return format("EvFlashStart", {f->flashVoltage, f->supplyVoltage});
            }
            // The supply comes first here, unlike the insulation start, where it is last. Option
            // 15, substitute leakage of a class II appliance at 110 V, reads (3, 2, 3): supply 3,
            // class 2, method 3.
            case EvIpeStart::Id: {
                auto* f = static_cast<const EvIpeStart*>(e);
                *window = f->window;
                return format("EvIpeStart", {f->supplyVoltage, f->applianceClass, f->leakageMethod});
            }
            // Test voltage, class, supply. Option 10, class II at 250 V on the 110 V socket, reads
            // (1, 2, 3).
            case EvRisoStart::Id: {
                auto* f = static_cast<const EvRisoStart*>(e);
                *window = f->window;
                return format("EvRisoStart", {f->testVoltage, f->applianceClass, f->supplyVoltage});
            }
            // No window is taken from this event, so its entry in windows() stays null. The bond
            // row of kOptionTables has namesWindow false for that reason.
            case EvRpeStart::Id:
                return format("EvRpeStart", {static_cast<const EvRpeStart*>(e)->testCurrent});
            case EvVAStart::Id: {
                auto* f = static_cast<const EvVAStart*>(e);
                *window = f->window;
                return format("EvVAStart", {f->supplyVoltage});
            }
            case EvTestContinue::Id:
                return "EvTestContinue";
            case EvMoxUiBack::Id:
                return "EvMoxUiBack";
            case EvMoxUiMainMenu::Id:
                return "EvMoxUiMainMenu";
            case EvMoxUiTestOn::Id:
                return "EvMoxUiTestOn";
            case EvMoxUiIpeMenu::Id:
                return "EvMoxUiIpeMenu";
            case EvMoxUiVAMenu::Id:
                return "EvMoxUiVAMenu";
            // An event not named above is recorded by its number instead of being dropped, so an
            // unexpected one still makes an exact comparison fail and shows which id it was.
            default:
                return std::to_string(e->getId());
        }
    }

    // Guards events_ and windows_, which must change together.
    std::mutex lock_;
    std::vector<std::string> events_;
    std::vector<const void*> windows_;
    // Replaced by each events() call and handed out by reference, so a test has to look at
    // windows() before it calls events() again.
    std::vector<const void*> lastWindows_;
};

using Events = std::vector<std::string>;

// ---- the windows ----------------------------------------------------------------

enum class Kind { Flash, Ipe, Riso, Rpe, VA };

// Labels the traces of the tests that loop over several windows, so a failure tells which one it
// was.
std::string name(Kind k) {
    switch (k) {
        case Kind::Flash:
            return "Flash";
        case Kind::Ipe:
            return "Ipe";
        case Kind::Riso:
            return "Riso";
        case Kind::Rpe:
            return "Rpe";
        case Kind::VA:
            return "VA";
    }
    // Reached only with a value outside the enum; it gives the function a result on that path too.
    return "?";
}

// The text in UTF-8 (the menus' characters are all below U+0800).
std::string utf8(const PEGCHAR* t) {
    // A null text gives an empty string, the same as a text without characters.
    std::string s;
    if (t != nullptr)
        for (; *t != 0; ++t) {
            if (*t < 0x80) {
                s += static_cast<char>(*t);
            } else if (*t < 0x800) {
                // Two bytes for U+0080 to U+07FF: the upper bits go into the first, the lower six
                // into the second. The ü of "Berührungsstrom", 0xFC, becomes 0xC0 | 3 = 0xC3 and
                // 0x80 | 0x3C = 0xBC.
                s += static_cast<char>(0xC0 | (*t >> 6));
                s += static_cast<char>(0x80 | (*t & 0x3F));
            } else {
                // One question mark for each code unit from 0x800 up, so such a character shows as
                // a mismatch instead of as broken UTF-8.
                s += '?';
            }
        }
    return s;
}

// "Text id, Text {Text id, ...}": each entry's text and option id, or the
// entries of the submenu it opens.
std::string entries(const PegMenu* m) {
    // Walks the buttons from the top and calls itself for submenus, so a whole menu tree becomes
    // one line that can be compared with a table entry.
    std::string out;
    // The loop has no count: it ends at the first index for which ButtonAt() gives null.
    for (int i = 0; PegMenuButton* b = m->ButtonAt(i); ++i) {
        if (!out.empty()) out += ", ";
        out += utf8(b->GetText());
        if (!b->IsEnabled()) out += " (off)";
        // An entry that opens a submenu is written with the submenu's entries in braces, and its
        // own id does not appear. "Flash 3000 Vac {110V Appliance 6, 230V Appliance 4}" holds two
        // options, 6 and 4.
        if (b->SubMenu() != nullptr)
            out += " {" + entries(b->SubMenu()) + "}";
        else
            out += " " + std::to_string(b->Id());
    }
    return out;
}

// A window without a menu gives "no menu", which stays apart from the empty string of a menu
// without buttons.
std::string entries(const MoxUiMenuWindow* w) {
    return w->getMenu() != nullptr ? entries(w->getMenu()) : "no menu";
}

// The instrument's identity and supply; `standIn` replaces the supply's
// answer with a set of sockets the board cannot give.
struct Instrument {
    // The defaults describe a 230 V instrument on 230 V mains without a 110 V socket, with English
    // texts. SetUp() applies them, so a test that does not call use() runs on this instrument.
    int family = 2;
    // With 0 the windows show other tab texts: in kEntries the insulation window has 253 in place
    // of 167, and the bond window 268 in place of 164.
    int keypad = 1;
    // What the instrument is made for, while mainsVolts is what the simulated board is fed. Where
    // the two do not fit, as with 120 and 230, the leakage menu loses its live entries and the
    // load window has no usable socket.
    int workingVolts = 230;
    bool socket110 = false;
    bool peCheck = false;
    double mainsVolts = 230;
    // In the cases below 1 gives English texts, 2 German and 3 Dutch.
    int language = 1;
    enum StandIn { Board, Both230And110 } standIn = Board;
};

// Has the signature of the live socket query. The indices match the supply codes of the start
// events, 1 for 230 V and 3 for 110 V; entries 0 and 2 keep what the caller put there.
int bothSockets(bool s[4]) {
    s[1] = true;
    s[3] = true;
    return 0;
}

// Three recorders stand for the three places a window can send to, so a test can say not only what
// was sent but where. use() sets up the instrument, show() opens a window on it, and keys or
// click() drive it. Call use() before show(), since the entries depend on the identity and the
// supply.
class MenuWindowsTest : public uitest::UiTest {
protected:
    // The base set-up runs first, because `screen` is used a few lines down.
    void SetUp() override {
        UiTest::SetUp();
        mainMenu = new StartRecorder;
        test = new StartRecorder;
        global = new StartRecorder;
        // The menu windows take no pointer to the main menu from the test. This registration is
        // how their EvTestContinue and EvMoxUiBack end up in a recorder.
        MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, mainMenu);
        screen->setController(global);
        // Starts each test from the same known instrument. Tests for another one call use() again,
        // which replaces this.
        use(Instrument{});
    }
    void TearDown() override {
        TesskaUiQTOptionsWindow::setLiveSocketQuery(nullptr);
        // The base is taken down while the recorders still exist, because the screen and the
        // windows were given pointers to them. Deleting them first would leave those pointers
        // dangling during the tear-down.
        UiTest::TearDown();
        delete mainMenu;
        delete test;
        delete global;
    }

    // Can be called again and again within a test, as the looping tests do. Windows opened earlier
    // are not rebuilt by it, so show() has to follow.
    void use(const Instrument& i) {
        useFamily(i.family, i.keypad);
        MoxIdentification& id = MoxIdentification::getInstance();
        id.setPECheckDefault(i.peCheck);
        int language = i.language;
        ASSERT_EQ(MoxConfiguration::getInstance().setLanguageSetting(language), 0);
        // The state from the instrument before is dropped first, then the new supply is set, and
        // the hardware is initialised last, so that it starts up on the new supply.
        meastest::forgetHardware();
        // The 60 or 50 beside each voltage follows workingVolts alone. instrument(120, false, 230)
        // gives useSupply(230, 60, 120, 60, false): 230 V mains, yet 60 in both places.
        useSupply(i.mainsVolts, i.workingVolts < 180 ? 60 : 50, i.workingVolts, i.workingVolts < 180 ? 60 : 50,
                  i.socket110);
        initHardware();
        TesskaUiQTOptionsWindow::setLiveSocketQuery(i.standIn == Instrument::Both230And110 ? &bothSockets : nullptr);
    }

    // Opens the window through its show function, with `controller` as its
    // controller.
    TesskaUiQTOptionsWindow* show(Kind k, OMReactive* controller) {
        // Goes through the window manager's show functions instead of building the windows here,
        // so the tests cover the way a window is created and made current as well.
        switch (k) {
            case Kind::Flash:
                screen->showTesskaFlashMenuWindow(controller);
                break;
            case Kind::Ipe:
                screen->showTesskaIpeMenuWindow(controller);
                break;
            case Kind::Riso:
                screen->showTesskaRisoMenuWindow(controller);
                break;
            case Kind::Rpe:
                screen->showTesskaRpeMenuWindow(controller);
                break;
            case Kind::VA:
                screen->showTesskaVAMenuWindow(controller);
                break;
        }
        // The messages of the show call are worked off before the current window is asked for;
        // without this the window from before could still be the current one.
        dispatch();
        // The cast gives null if the current window is of some other type. The expectation records
        // that and null is returned, so callers check the result with ASSERT_NE before they use
        // it.
        auto* w = dynamic_cast<TesskaUiQTOptionsWindow*>(screen->getCurrentWindow());
        EXPECT_NE(w, nullptr);
        return w;
    }
    // The usual form: the start events go to the `test` recorder.
    TesskaUiQTOptionsWindow* show(Kind k) { return show(k, test); }

    // The menu's click of button `id`, as the kit sends it.
    void click(TesskaUiQTOptionsWindow* w, int id) {
        // Message() is called directly here and not from the kit's dispatching, so the lock is
        // taken by hand for the length of the call.
        PegLockGuard g;
        // The id travels twice, in the signal type and as the message's data. For id -1 the type
        // is built from 65535, while the data stays -1.
        PegMessage m(SignalType(static_cast<uint16_t>(id), PSF_CLICKED), w, static_cast<int16_t>(id));
        // No menu entry takes part in this, so a test can send ids that the shown menu does not
        // offer, such as 0 or 7, and see what the window does with them.
        w->Message(m);
    }

    // getKeysEnabled() is called on the concrete window classes, so the pointer is cast down by
    // kind. `k` must be the kind the window was shown as; with another one the cast is undefined
    // behaviour.
    static bool keysEnabled(Kind k, TesskaUiQTOptionsWindow* w) {
        switch (k) {
            case Kind::Flash:
                return static_cast<TesskaUiFlashMenuWindow*>(w)->getKeysEnabled();
            case Kind::Ipe:
                return static_cast<TesskaUiIpeMenuWindow*>(w)->getKeysEnabled();
            case Kind::Riso:
                return static_cast<TesskaUiRisoMenuWindow*>(w)->getKeysEnabled();
            case Kind::Rpe:
                return static_cast<TesskaUiRpeMenuWindow*>(w)->getKeysEnabled();
            case Kind::VA:
                return static_cast<TesskaUiVAMenuWindow*>(w)->getKeysEnabled();
        }
        return false;
    }

    // Nothing went anywhere since the last look.
    void expectNothingSent() {
        // events() empties what it reads, so a passing call also marks a new starting point for
        // the next check.
        EXPECT_EQ(mainMenu->events(), Events{});
        EXPECT_EQ(test->events(), Events{});
        EXPECT_EQ(global->events(), Events{});
    }

    // Gets what the windows send to the smaller family's main menu: EvTestContinue ahead of a
    // start, and EvMoxUiBack on Esc from the windows other than the load window. The fixture owns
    // the three recorders and deletes them in TearDown().
    StartRecorder* mainMenu = nullptr;
    // The controller that show(k) gives the window; the start events arrive here.
    StartRecorder* test = nullptr;
    // The window manager's controller, which gets the global keys such as home and the hot keys of
    // other windows.
    StartRecorder* global = nullptr;
};

// The name becomes part of the test's name, so GoogleTest needs it to be unique within its table
// and made of letters, digits and underscores.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& i) {
    return std::string(i.param.name);
}

// ---- entries by identity and supply ---------------------------------------------

struct EntriesCase {
    // One window on one instrument: what its menu offers and the text ids around it.
    const char* name;
    Kind kind;
    Instrument instrument;
    // Compared with the text that entries() builds, so order, braces and option ids all count.
    const char* entries;
    int16_t tab;
    // -1 where the heading is there but has no text, as on the load window without a menu.
    int16_t heading;
    int16_t line1;
    int16_t line2;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const EntriesCase& c, std::ostream* os) {
    *os << c.name;
}

// Mind the order: what the instrument is made for, the 110 V socket, then what the mains give.
// Family and language keep their defaults; ofFamily() and inLanguage() change those.
Instrument instrument(int workingVolts, bool socket110, double mainsVolts, bool peCheck = false, int keypad = 1) {
    Instrument i;
    i.workingVolts = workingVolts;
    i.socket110 = socket110;
    i.mainsVolts = mainsVolts;
    i.peCheck = peCheck;
    i.keypad = keypad;
    return i;
}

// This and the next two helpers take a copy, change one field and return it, so they nest:
// inLanguage(withBothSockets(instrument(230, true, 230)), 3) is a Dutch instrument with both
// sockets.
Instrument withBothSockets(Instrument i) {
    i.standIn = Instrument::Both230And110;
    return i;
}

Instrument inLanguage(Instrument i, int language) {
    i.language = language;
    return i;
}

Instrument ofFamily(Instrument i, int family) {
    i.family = family;
    return i;
}

// The substitute entries alone, expected where a 230 V instrument finds 120 V or 200 V mains:
// touch current and differential leakage are then missing from the menu.
const char* const kSubstitute230 = "Substitute Leakage {Class II 13, Class I 10}";
const char* const kSubstitute110 =
    "Substitute Leakage {Class II 110V 15, Class II 230V 13, Class I 110V 12, Class I 230V 10}";

// Entries stand in menu order. Flash and leakage ids run in threes, one for each supply in the
// order 230 V, 120 V, 110 V: touch current is 7, 8 or 9, and flash at 3000 V is 4, 5 or 6. Mains
// of 200 V or 260 V count as no usable supply, which leaves the leakage menu its substitute
// entries and the load window no option.
const EntriesCase kEntries[] = {
    // Flash: the supply below 180 V comes before the 110 V socket.
    {"Flash230V", Kind::Flash, instrument(230, false, 230), "Flash 3000 Vac 4, Flash 1500 Vac 1", 128, 129, 254, -1},
    {"Flash230VWith110VSocket", Kind::Flash, instrument(230, true, 230),
     "Flash 3000 Vac {110V Appliance 6, 230V Appliance 4}, Flash 1500 Vac {110V Appliance 3, 230V Appliance 1}", 128,
     129, 254, -1},
    {"Flash120V", Kind::Flash, instrument(120, false, 120), "Flash 3000 Vac 5, Flash 1500 Vac 2", 128, 129, 254, -1},
    {"Flash120VWith110VSocketFlag", Kind::Flash, instrument(120, true, 120), "Flash 3000 Vac 5, Flash 1500 Vac 2", 128,
     129, 254, -1},
    // Insulation.
    {"Riso230V", Kind::Riso, instrument(230, false, 230),
     "Class II 250V 9, Class I 250V 7, Class II 500V 3, Class I 500V 1", 167, 255, 254, -1},
    {"Riso230VWith110VSocket", Kind::Riso, instrument(230, true, 230),
     "Class II 250V {110V Appliance 10, 230V Appliance 9}, Class I 250V {110V Appliance 8, 230V Appliance 7}, "
     "Class II 500V {110V Appliance 4, 230V Appliance 3}, Class I 500V {110V Appliance 2, 230V Appliance 1}",
     167, 255, 254, -1},
    {"Riso120V", Kind::Riso, instrument(120, false, 120),
     "Class II 250V 12, Class I 250V 11, Class II 500V 6, Class I 500V 5", 167, 255, 254, -1},
    {"RisoIntKeypad", Kind::Riso, instrument(230, false, 230, false, 0),
     "Class II 250V 9, Class I 250V 7, Class II 500V 3, Class I 500V 1", 253, 255, 254, -1},
    // Bond: the same on every instrument.
    {"Rpe230V", Kind::Rpe, instrument(230, false, 230), "200mA Continuity 3, 10Amp Earth Bond 2, 25Amp Earth Bond 1",
     164, 270, 269, -1},
    {"Rpe120VIntKeypad", Kind::Rpe, instrument(120, false, 120, false, 0),
     "200mA Continuity 3, 10Amp Earth Bond 2, 25Amp Earth Bond 1", 268, 270, 269, -1},
    // Leakage: the substitute entries by identity, touch current and
    // differential leakage by the live sockets.
    {"Ipe230V", Kind::Ipe, instrument(230, false, 230),
     "Substitute Leakage {Class II 13, Class I 10}, Touch Current 7, Differential Leakage {Class II 4, Class I 1}", 168,
     255, 155, 254},
    {"Ipe230VPeCheck", Kind::Ipe, instrument(230, false, 230, true),
     "Substitute Leakage {Class II 13, Class I 10}, Touch Current 7, Differential Leakage {Class II 4, Class I 1}", 168,
     255, 964, 254},
    {"Ipe230VWith110VSocketOn230V", Kind::Ipe, instrument(230, true, 230, true),
     "Substitute Leakage {Class II 110V 15, Class II 230V 13, Class I 110V 12, Class I 230V 10}, "
     "Touch Current (230V) 7, Differential Leakage {Class II 230V 4, Class I 230V 1}",
     168, 255, 321, 254},
    {"Ipe230VWith110VSocketOn110V", Kind::Ipe, instrument(230, true, 110),
     "Substitute Leakage {Class II 110V 15, Class II 230V 13, Class I 110V 12, Class I 230V 10}, "
     "Touch Current (110V) 9, Differential Leakage {Class II 110V 6, Class I 110V 3}",
     168, 255, 321, 254},
    {"Ipe230VWithBothSockets", Kind::Ipe, withBothSockets(instrument(230, true, 230)),
     "Substitute Leakage {Class II 110V 15, Class II 230V 13, Class I 110V 12, Class I 230V 10}, "
     "Touch Current {Class II 110V 9, Class II 230V 7}, "
     "Differential Leakage {Class II 110V 6, Class II 230V 4, Class I 110V 3, Class I 230V 1}",
     168, 255, 321, 254},
    {"Ipe120V", Kind::Ipe, instrument(120, false, 120),
     "Substitute Leakage {Class II 14, Class I 11}, Touch Current 8, Differential Leakage {Class II 5, Class I 2}", 168,
     255, 155, 254},
    {"Ipe120VInstrumentOn230VMains", Kind::Ipe, instrument(120, false, 230),
     "Substitute Leakage {Class II 14, Class I 11}", 168, 255, 155, 254},
    {"Ipe230VInstrumentOn120VMains", Kind::Ipe, instrument(230, false, 120), kSubstitute230, 168, 255, 155, 254},
    {"IpeSupplyUnreadable", Kind::Ipe, instrument(230, false, 200), kSubstitute230, 168, 255, 155, 254},
    {"IpeIntKeypadInGerman", Kind::Ipe, inLanguage(instrument(230, false, 230, false, 0), 2),
     "Ersatzableitstrom {SK II 13, SK I 10}, Berührungsstrom 7, Differenzstrom {SK II 4, SK I 1}", 145, -1, 155, 254},
    {"IpeInDutchWith110VSocketUnreadable", Kind::Ipe, inLanguage(instrument(230, true, 260), 3),
     "Vervangende lekstroom {Klasse II 110V 15, Klasse II 230V 13, Klasse I 110V 12, Klasse I 230V 10}", 168, -1, 321,
     254},
    // Load: a menu only with both sockets; one socket is the default option.
    {"VA230V", Kind::VA, instrument(230, false, 230), "no menu", 169, -1, 155, 177},
    {"VA230VPeCheck", Kind::VA, instrument(230, false, 230, true), "no menu", 169, -1, 964, 177},
    {"VA230VWith110VSocket", Kind::VA, instrument(230, true, 230, true), "no menu", 169, -1, 321, 177},
    {"VA230VWith110VSocketLargerFamily", Kind::VA, ofFamily(instrument(230, true, 230), 3), "no menu", 169, -1, 699,
     177},
    {"VA110V", Kind::VA, instrument(230, true, 110), "no menu", 169, -1, 321, 177},
    {"VA120VIntKeypad", Kind::VA, instrument(120, false, 120, false, 0), "no menu", 318, -1, 155, 177},
    {"VABothSockets", Kind::VA, withBothSockets(instrument(230, true, 230)), "230V Appliance 1, 110V Appliance 2", 312,
     129, -1, 177},
    {"VANoSocket", Kind::VA, instrument(120, false, 230), "no menu", 169, -1, 311, 177},
    {"VASupplyUnreadable", Kind::VA, instrument(230, false, 200), "no menu", 169, -1, 311, 177},
};

// Joins the fixture with the table row, so each row runs as a test of its own with a fresh set-up.
class MenuEntries : public MenuWindowsTest, public ::testing::WithParamInterface<EntriesCase> {};

TEST_P(MenuEntries, OfferWhatTheIdentityAndTheSupplyAllow) {
    const EntriesCase& c = GetParam();
    // Replaces the default instrument of SetUp(), and must come before show(), because the menu is
    // built for the identity and supply found then.
    use(c.instrument);
    TesskaUiQTOptionsWindow* w = show(c.kind);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(entries(w), c.entries);
    EXPECT_EQ(w->getTabTextId(), c.tab);
    EXPECT_EQ(w->getHeading()->TextId(), c.heading);
    // An ASSERT, as the pointer is used on the next line.
    ASSERT_NE(w->getInfoLine1(), nullptr);
    EXPECT_EQ(w->getInfoLine1()->TextId(), c.line1);
    if (c.line2 >= 0) {
        ASSERT_NE(w->getInfoLine2(), nullptr);
        EXPECT_EQ(w->getInfoLine2()->TextId(), c.line2);
    } else {
        EXPECT_EQ(w->getInfoLine2(), nullptr);
    }
    // The shown menu has the focus.
    if (w->getMenu() != nullptr) {
        EXPECT_EQ(pm->GetCurrentThing(), w->getMenu());
    }
    // Opening a window must not send anything by itself, not even when it has a default option.
    expectNothingSent();
}

// One test for each row, named after it, as in
// Windows/MenuEntries.OfferWhatTheIdentityAndTheSupplyAllow/Flash230V.
INSTANTIATE_TEST_SUITE_P(Windows, MenuEntries, ::testing::ValuesIn(kEntries), caseName<EntriesCase>);

// ---- option -> start event ---------------------------------------------------------

struct OptionCase {
    // The button id as the click carries it; ids outside the window's range are in the tables on
    // purpose.
    int option;
    const char* start;  // null: nothing is sent
};

struct OptionTable {
    const char* name;
    Kind kind;
    std::vector<OptionCase> options;
    // Whether the recorded start event points to the window that sent it. False for the bond test
    // alone.
    bool namesWindow;
};

void PrintTo(const OptionTable& c, std::ostream* os) {
    *os << c.name;
}

// The leakage supply code is (option - 1) % 3 + 1: option 14 gives 13 % 3 + 1 = 2. Insulation is
// laid out differently: 1 to 4 alternate 230 V and 110 V for class I, then class II, 5 and 6 are
// the 120 V pair, and 7 to 12 repeat this at 250 V. Bond options do not equal their current codes:
// option 1 sends 2 and option 2 sends 1.
const OptionTable kOptionTables[] = {
    {"Flash",
     Kind::Flash,
     {{1, "EvFlashStart(1, 1)"},
      {2, "EvFlashStart(1, 2)"},
      {3, "EvFlashStart(1, 3)"},
      {4, "EvFlashStart(2, 1)"},
      {5, "EvFlashStart(2, 2)"},
      {6, "EvFlashStart(2, 3)"},
      {0, nullptr},
      {7, nullptr},
      {-1, nullptr}},
     true},
    {"Riso",
     Kind::Riso,
     {{1, "EvRisoStart(2, 1, 1)"},
      {2, "EvRisoStart(2, 1, 3)"},
      {3, "EvRisoStart(2, 2, 1)"},
      {4, "EvRisoStart(2, 2, 3)"},
      {5, "EvRisoStart(2, 1, 2)"},
      {6, "EvRisoStart(2, 2, 2)"},
      {7, "EvRisoStart(1, 1, 1)"},
      {8, "EvRisoStart(1, 1, 3)"},
      {9, "EvRisoStart(1, 2, 1)"},
      {10, "EvRisoStart(1, 2, 3)"},
      {11, "EvRisoStart(1, 1, 2)"},
      {12, "EvRisoStart(1, 2, 2)"},
      {0, nullptr},
      {13, nullptr}},
     true},
    {"Rpe",
     Kind::Rpe,
     {{1, "EvRpeStart(2)"}, {2, "EvRpeStart(1)"}, {3, "EvRpeStart(3)"}, {0, nullptr}, {4, nullptr}},
     false},
    {"Ipe",
     Kind::Ipe,
     {{1, "EvIpeStart(1, 1, 1)"},
      {2, "EvIpeStart(2, 1, 1)"},
      {3, "EvIpeStart(3, 1, 1)"},
      {4, "EvIpeStart(1, 2, 1)"},
      {5, "EvIpeStart(2, 2, 1)"},
      {6, "EvIpeStart(3, 2, 1)"},
      {7, "EvIpeStart(1, 2, 2)"},
      {8, "EvIpeStart(2, 2, 2)"},
      {9, "EvIpeStart(3, 2, 2)"},
      {10, "EvIpeStart(1, 1, 3)"},
      {11, "EvIpeStart(2, 1, 3)"},
      {12, "EvIpeStart(3, 1, 3)"},
      {13, "EvIpeStart(1, 2, 3)"},
      {14, "EvIpeStart(2, 2, 3)"},
      {15, "EvIpeStart(3, 2, 3)"},
      {0, nullptr},
      {16, nullptr}},
     true},
    // The load menu's buttons are 1 and 2; its third option (120 V) is only
    // ever the default one.
    {"VA", Kind::VA, {{1, "EvVAStart(1)"}, {2, "EvVAStart(3)"}, {3, nullptr}, {0, nullptr}}, true},
};

class MenuOptions : public MenuWindowsTest, public ::testing::WithParamInterface<OptionTable> {};

// Runs on the default 230 V instrument. Its flash menu shows options 4 and 1 alone, but click()
// goes around the menu, so the whole mapping is covered without changing the supply.
TEST_P(MenuOptions, SendTheMainMenuEvTestContinueThenTheStartEvent) {
    const OptionTable& t = GetParam();
    // One receiver for both, so the order shows.
    MoxControllerRegistry::set(MoxControllerId::TesskaMainMenu, test);
    for (const OptionCase& c : t.options) {
        SCOPED_TRACE(c.option);
        // A new window for each option: after a start the old one takes no more, and the options
        // behind it would appear to send nothing.
        TesskaUiQTOptionsWindow* w = show(t.kind);
        ASSERT_NE(w, nullptr);
        click(w, c.option);
        Events got = test->events();
        if (c.start == nullptr) {
            EXPECT_EQ(got, Events{});
            // A refused option must not use up the window: its keys stay on, so the user can still
            // choose another.
            EXPECT_TRUE(keysEnabled(t.kind, w));
            continue;
        }
        // An exact list of two, so a missing, doubled or swapped event fails.
        EXPECT_EQ(got, (Events{"EvTestContinue", c.start}));
        // Guards the index below: entry 0 belongs to EvTestContinue and entry 1 to the start
        // event.
        ASSERT_EQ(test->windows().size(), 2u);
        EXPECT_EQ(test->windows()[1], t.namesWindow ? static_cast<const void*>(w) : nullptr);
        // Keys go off with the start, which is what keeps a second start from following.
        EXPECT_FALSE(keysEnabled(t.kind, w));
        EXPECT_EQ(global->events(), Events{});
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, MenuOptions, ::testing::ValuesIn(kOptionTables), caseName<OptionTable>);

// With one socket or none the load window has no menu, so TEST starts its default option directly.
// Each case checks that option and the supply code it turns into.
TEST_F(MenuWindowsTest, TheLoadWindowsDefaultOptionOfEachSocketGivesItsSupplyCode) {
    struct Case {
        const char* name;
        Instrument instrument;
        // 0 stands for no usable socket. The option is not the supply code: 110 V is option 2 but
        // code 3, and 120 V is option 3 but code 2.
        uint16_t defaultOption;
        const char* start;
    };
    const Case cases[] = {
        {"230 V", instrument(230, false, 230), 1, "EvVAStart(1)"},
        {"110 V", instrument(230, true, 110), 2, "EvVAStart(3)"},
        {"120 V", instrument(120, false, 120), 3, "EvVAStart(2)"},
        {"none", instrument(120, false, 230), 0, nullptr},
        {"unreadable", instrument(230, false, 260), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.instrument);
        auto* w = static_cast<TesskaUiVAMenuWindow*>(show(Kind::VA));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->getDefaultOption(), c.defaultOption);
        pressKey(K::TestPressed);
        EXPECT_EQ(test->events(), c.start != nullptr ? Events{c.start} : Events{});
        // The main menu hears of a test only if one starts; without a usable socket both recorders
        // stay empty.
        EXPECT_EQ(mainMenu->events(), c.start != nullptr ? Events{"EvTestContinue"} : Events{});
    }
}

// Here the menu itself produces the click, while the table test above sends it by hand. The keys
// must therefore lead to the right entry in the order in which the menu shows them.
TEST_F(MenuWindowsTest, MenuKeysReachTheEntriesAndTheClickStartsThem) {
    struct Case {
        const char* name;
        Instrument instrument;
        Kind kind;
        std::vector<int> keys;
        const char* start;
    };
    const Case cases[] = {
        {"flash 3000 V on the 110 V socket",
         instrument(230, true, 230),
         Kind::Flash,
         {K::Right, K::Enter},
         "EvFlashStart(2, 3)"},
        {"flash 1500 V on the 230 V socket",
         instrument(230, true, 230),
         Kind::Flash,
         {K::Down, K::Right, K::Down, K::TestPressed},
         "EvFlashStart(1, 1)"},
        {"insulation class I 500 V",
         instrument(230, false, 230),
         Kind::Riso,
         {K::Down, K::Down, K::Down, K::Enter},
         "EvRisoStart(2, 1, 1)"},
        {"25 A earth bond", instrument(230, false, 230), Kind::Rpe, {K::Down, K::Down, K::Enter}, "EvRpeStart(2)"},
        {"10 A earth bond", instrument(230, false, 230), Kind::Rpe, {K::Down, K::TestPressed}, "EvRpeStart(1)"},
        {"substitute class I",
         instrument(230, false, 230),
         Kind::Ipe,
         {K::Enter, K::Down, K::Enter},
         "EvIpeStart(1, 1, 3)"},
        {"touch current on 120 V", instrument(120, false, 120), Kind::Ipe, {K::Down, K::Enter}, "EvIpeStart(2, 2, 2)"},
        {"load 110 V", withBothSockets(instrument(230, true, 230)), Kind::VA, {K::Down, K::Enter}, "EvVAStart(3)"},
        {"load 230 V by TEST", withBothSockets(instrument(230, true, 230)), Kind::VA, {K::TestPressed}, "EvVAStart(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.instrument);
        ASSERT_NE(show(c.kind), nullptr);
        for (int key : c.keys) pressKey(key);
        EXPECT_EQ(test->events(), Events{c.start});
        EXPECT_EQ(mainMenu->events(), Events{"EvTestContinue"});
        // The menu uses these keys up; none of them may show up as a global key at the window
        // manager's controller.
        EXPECT_EQ(global->events(), Events{});
    }
}

// ---- one start per window ---------------------------------------------------------

TEST_F(MenuWindowsTest, EachWindowStartsOneTestOnlyThenDropsEveryKey) {
    // On the default instrument the flash, insulation and bond menus start with a plain entry, so
    // TEST alone is enough. The load window has no menu there and starts its default option.
    for (Kind k : {Kind::Flash, Kind::Ipe, Kind::Riso, Kind::Rpe, Kind::VA}) {
        SCOPED_TRACE(name(k));
        TesskaUiQTOptionsWindow* w = show(k);
        ASSERT_NE(w, nullptr);
        // The leakage menu's first entry opens a submenu: go into it.
        if (k == Kind::Ipe) pressKey(K::Right);
        pressKey(K::TestPressed);
        EXPECT_EQ(test->events().size(), 1u);
        EXPECT_EQ(mainMenu->events(), Events{"EvTestContinue"});
        // A second TEST, another entry's click, Esc and home: nothing more.
        for (int key : {int(K::TestPressed), int(K::Enter), int(K::Esc), int(K::Home), int(K::Down)}) pressKey(key);
        // The click does not pass through the key handling, so this shows that the window refuses
        // a second start itself and does not merely ignore keys.
        click(w, 1);
        expectNothingSent();
    }
}

// The check for a controller has to come before everything else a start does. Without one the main
// menu must not get EvTestContinue either, and the keys stay on so that the window is not stuck.
TEST_F(MenuWindowsTest, AWindowWithoutAControllerStartsNothingAndKeepsItsKeys) {
    for (Kind k : {Kind::Flash, Kind::Ipe, Kind::Riso, Kind::Rpe, Kind::VA}) {
        SCOPED_TRACE(name(k));
        TesskaUiQTOptionsWindow* w = show(k, nullptr);
        ASSERT_NE(w, nullptr);
        // Option 1 is valid in each of the five windows, even where the default instrument's menu
        // does not show it, so the missing controller is the only thing that stops the start.
        click(w, 1);
        expectNothingSent();
        EXPECT_TRUE(keysEnabled(k, w));
        // Once it has one, the same choice starts.
        w->setController(test);
        // The refused click must have left no trace: the same window, given a controller, now
        // starts once.
        click(w, 1);
        EXPECT_EQ(test->events().size(), 1u);
        EXPECT_EQ(mainMenu->events(), Events{"EvTestContinue"});
    }
}

// ---- keys ------------------------------------------------------------------------

struct KeyCase {
    // One key on a freshly shown window, and what each of the three receivers gets from it.
    const char* name;
    Kind kind;
    int key;
    Events mainMenu;  // to the smaller family's main menu
    Events test;      // to the window's controller
    Events global;    // to the window manager's controller
    bool keysAfter;   // the window still takes keys
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// The rows run on the default 230 V instrument, so TEST starts the first entry: flash option 4
// gives (2, 1) and insulation option 9 gives (1, 2, 1). Esc goes to the main menu and turns the
// keys off, except on the load window, where it goes to the window manager and the keys stay on. A
// window drops its own hot key and passes on those of the others; the load window drops 'm'.
const KeyCase kKeys[] = {
    {"FlashEsc", Kind::Flash, K::Esc, {"EvMoxUiBack"}, {}, {}, false},
    {"FlashTest", Kind::Flash, K::TestPressed, {"EvTestContinue"}, {"EvFlashStart(2, 1)"}, {}, false},
    {"FlashHome", Kind::Flash, K::Home, {}, {}, {"EvMoxUiMainMenu"}, false},
    {"FlashOwnHotKeyDropped", Kind::Flash, '.', {}, {}, {}, true},
    {"FlashOtherHotKeyGoesOn", Kind::Flash, 'b', {}, {}, {"EvMoxUiIpeMenu"}, true},
    {"FlashSoftKey5AtTheTop", Kind::Flash, K::SoftKey5, {}, {}, {}, true},
    {"IpeEsc", Kind::Ipe, K::Esc, {"EvMoxUiBack"}, {}, {}, false},
    {"IpeTestOnAnEntryWithASubmenu", Kind::Ipe, K::TestPressed, {}, {}, {}, true},
    {"IpeHome", Kind::Ipe, K::Home, {}, {}, {"EvMoxUiMainMenu"}, false},
    {"IpeOwnHotKeyDropped", Kind::Ipe, 'b', {}, {}, {}, true},
    {"RisoEsc", Kind::Riso, K::Esc, {"EvMoxUiBack"}, {}, {}, false},
    {"RisoTest", Kind::Riso, K::TestPressed, {"EvTestContinue"}, {"EvRisoStart(1, 2, 1)"}, {}, false},
    {"RisoHome", Kind::Riso, K::Home, {}, {}, {"EvMoxUiMainMenu"}, false},
    {"RisoOwnHotKeyDropped", Kind::Riso, 'c', {}, {}, {}, true},
    {"RpeEsc", Kind::Rpe, K::Esc, {"EvMoxUiBack"}, {}, {}, false},
    {"RpeTest", Kind::Rpe, K::TestPressed, {"EvTestContinue"}, {"EvRpeStart(3)"}, {}, false},
    {"RpeHome", Kind::Rpe, K::Home, {}, {}, {"EvMoxUiMainMenu"}, false},
    {"RpeOwnHotKeyDropped", Kind::Rpe, 'z', {}, {}, {}, true},
    {"VAEscGoesToTheWindowManager", Kind::VA, K::Esc, {}, {}, {"EvMoxUiBack"}, true},
    {"VATest", Kind::VA, K::TestPressed, {"EvTestContinue"}, {"EvVAStart(1)"}, {}, false},
    {"VAEnter", Kind::VA, K::Enter, {"EvTestContinue"}, {"EvVAStart(1)"}, {}, false},
    {"VAHome", Kind::VA, K::Home, {}, {}, {"EvMoxUiMainMenu"}, false},
    {"VAHotKeyDropped", Kind::VA, 'm', {}, {}, {}, true},
    {"VATabDropped", Kind::VA, K::Tab, {}, {}, {}, true},
    {"VAArrowDropped", Kind::VA, K::Left, {}, {}, {}, true},
    {"VASoftKey5", Kind::VA, K::SoftKey5, {}, {}, {}, true},
};

class MenuKeys : public MenuWindowsTest, public ::testing::WithParamInterface<KeyCase> {};

// All three recorders are read, so an event that goes to the wrong receiver fails twice: missing
// in one list and extra in another.
TEST_P(MenuKeys, GoWhereTheWindowSends) {
    const KeyCase& c = GetParam();
    TesskaUiQTOptionsWindow* w = show(c.kind);
    ASSERT_NE(w, nullptr);
    pressKey(c.key);
    EXPECT_EQ(mainMenu->events(), c.mainMenu);
    EXPECT_EQ(test->events(), c.test);
    EXPECT_EQ(global->events(), c.global);
    EXPECT_EQ(keysEnabled(c.kind, w), c.keysAfter);
    if (!c.keysAfter) {
        // Dropped from now on, the global keys too.
        for (int key : {int(K::TestPressed), int(K::Esc), int(K::Home), int('b')}) pressKey(key);
        // Home and the hot key would normally reach the window manager's controller, so silence
        // here shows that the window stops them before they get that far.
        expectNothingSent();
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, MenuKeys, ::testing::ValuesIn(kKeys), caseName<KeyCase>);

TEST_F(MenuWindowsTest, SoftKey5LeavesASubmenuAsTheLeftArrowDoes) {
    // With the 110 V socket the first flash and insulation entries open a submenu; on the default
    // instrument they are plain options and Right would have nothing to open.
    use(instrument(230, true, 230));
    // The bond menu has no submenus and the load window has no menu on this instrument, so those
    // two are left out.
    for (Kind k : {Kind::Flash, Kind::Ipe, Kind::Riso}) {
        for (int key : {int(K::Left), int(K::SoftKey5)}) {
            SCOPED_TRACE(name(k) + " " + std::to_string(key));
            TesskaUiQTOptionsWindow* w = show(k);
            ASSERT_NE(w, nullptr);
            PegMenuButton* first = w->getMenu()->ButtonAt(0);
            pressKey(K::Right);
            ASSERT_TRUE(first->SubMenuOpen());
            // getSelectedButton() follows the highlight into the open submenu, so it must now give
            // a button other than the one that opened it.
            ASSERT_NE(w->getMenu()->getSelectedButton(), first);
            pressKey(key);
            EXPECT_FALSE(first->SubMenuOpen());
            // Closing the submenu puts the highlight back on the entry it belongs to, not on a
            // neighbour.
            EXPECT_EQ(w->getMenu()->getSelectedButton(), first);
            // It is the menu's key: the soft key's own record stays as it was.
            EXPECT_EQ(w->getSoftKeyState(4), 0);
            expectNothingSent();
            EXPECT_TRUE(keysEnabled(k, w));
        }
    }
}

// The load window must not become a dead end without a socket: Enter and TEST do nothing and leave
// the keys on, so home still works afterwards.
TEST_F(MenuWindowsTest, TheLoadWindowWithoutAUsableSocketIgnoresEnterAndTestAndHomeLeaves) {
    use(instrument(120, false, 230));  // a 120 V instrument on 230 V mains
    TesskaUiQTOptionsWindow* w = show(Kind::VA);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getMenu(), nullptr);
    EXPECT_EQ(w->getInfoLine1()->TextId(), 311);
    EXPECT_EQ(w->getHeading()->TextId(), -1);
    // Enter comes twice, before and after TEST, to show that an ignored key does not change how
    // the next one is taken.
    for (int key : {int(K::Enter), int(K::TestPressed), int(K::Enter)}) pressKey(key);
    expectNothingSent();
    EXPECT_TRUE(keysEnabled(Kind::VA, w));
    pressKey(K::Home);
    EXPECT_EQ(global->events(), Events{"EvMoxUiMainMenu"});
    EXPECT_EQ(mainMenu->events(), Events{});
    EXPECT_EQ(test->events(), Events{});
}

// ---- the panel -------------------------------------------------------------------

// The panel on its own, as a deriving window sees it.
class Panel : public TesskaUiQTOptionsWindow {
public:
    // Gives the offsets of the two information lines; an offset of 0 means that the line is not
    // made.
    Panel(int line1Offset, int line2Offset)
        : TesskaUiQTOptionsWindow(MoxUiScreen::kRect280, FF_NONE, line1Offset, line2Offset) {}
    // Leaves the offsets to the base class. The layout test expects the same panel as with 60 and
    // 0: one line, no second.
    Panel() : TesskaUiQTOptionsWindow(MoxUiScreen::kRect280, FF_NONE) {}
    ~Panel() override = default;
    // Hands messages straight to the panel's own handling, without the option handling that the
    // test windows add.
    int Message(const PegMessage& msg) override { return panelMessage(msg); }
};

// The width expected of a label: its text in that font plus 2 pixels.
int textWidth(int textId, int font) {
    return PegFontTable::TextWidth(lookupUiText(textId), PegFontTable::Get(font)) + 2;
}

PegRect rect(int l, int t, int r, int b) {
    return PegRect(l, t, r, b);
}

// Rectangles are compared as text, so a failure prints both sets of coordinates.
std::string str(const PegRect& r) {
    // Four ints take at most 11 characters each and the punctuation 9, so 53 and the closing null
    // fit into 64.
    char s[64];
    std::snprintf(s, sizeof s, "(%d, %d)-(%d, %d)", r.wLeft, r.wTop, r.wRight, r.wBottom);
    return s;
}

// Builds panels without showing them and compares each part's rectangle with numbers worked out by
// hand.
TEST_F(MenuWindowsTest, ThePanelIsLaidOutFromTheOffsetsOfItsInformationLines) {
    struct Case {
        const char* name;
        int line1Offset, line2Offset;
        bool defaultForm;
        PegRect line1, line2;  // empty: not made
        int y;                 // Y of the duration field
    };
    const PegRect none;
    const Case cases[] = {
        {"one line (the default form)", 60, 0, true, rect(0, 70, 279, 209), none, 209},
        {"two lines", 20, 30, false, rect(0, 30, 279, 209), rect(0, 60, 279, 209), 209},
        {"line 2 only", 0, 30, false, none, rect(0, 40, 279, 209), 209},
        {"no line: the duration at the top", 0, 0, false, none, none, 30},
    };
    // Text 302 is the "Test Duration:" label, measured here in the same font 36 as the panel's, so
    // the expected width follows the font data.
    const int labelWidth = textWidth(302, 36);
    const int labelHeight = PegFontTable::Get(36)->uHeight + 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel* p = c.defaultForm ? new Panel() : new Panel(c.line1Offset, c.line2Offset);
        EXPECT_EQ(str(p->getHeading()->GetReal()), str(rect(0, 10, 279, 30)));
        EXPECT_EQ(p->getHeading()->TextId(), -1);
        if (c.line1.IsEmpty()) {
            EXPECT_EQ(p->getInfoLine1(), nullptr);
        } else {
            ASSERT_NE(p->getInfoLine1(), nullptr);
            EXPECT_EQ(str(p->getInfoLine1()->GetReal()), str(c.line1));
        }
        if (c.line2.IsEmpty()) {
            EXPECT_EQ(p->getInfoLine2(), nullptr);
        } else {
            ASSERT_NE(p->getInfoLine2(), nullptr);
            EXPECT_EQ(str(p->getInfoLine2()->GetReal()), str(c.line2));
        }
        const PegRect label = p->getDurationLabel()->GetReal();
        // For y = 209 the label starts at 179 and is one text line plus 2 high. The -1 terms are
        // there because the right and bottom edges belong to the rectangle.
        EXPECT_EQ(str(label), str(rect(0, c.y - 30, labelWidth - 1, c.y - 30 + labelHeight - 1)));
        EXPECT_EQ(utf8(p->getDurationLabel()->GetText()), "Test Duration:");
        // The value begins 2 to the right of the label's last column and takes the rest of the
        // width up to 279. For y = 209 it runs from 169 to 209.
        EXPECT_EQ(str(p->getDurationValue()->GetReal()), str(rect(label.wRight + 2, c.y - 40, 279, c.y)));
        // Text only: nothing of it takes the focus; style, colours and font as one.
        for (PegThing* t : {static_cast<PegThing*>(p->getHeading()), static_cast<PegThing*>(p->getInfoLine1()),
                            static_cast<PegThing*>(p->getInfoLine2()), static_cast<PegThing*>(p->getDurationLabel()),
                            static_cast<PegThing*>(p->getDurationValue())}) {
            // Lines that the offsets left out are null in this list.
            if (t == nullptr) continue;
            EXPECT_EQ(t->Parent(), p);
            EXPECT_EQ(t->Status() & 0x45c, 0);
            EXPECT_EQ(t->Style(), 0xa041);
            EXPECT_EQ(t->Id(), 0);
            EXPECT_EQ(t->GetFont(), 36);
            EXPECT_EQ(t->GetColor(PCI_NORMAL), WHITE);
        }
        for (PegThing* t : {static_cast<PegThing*>(p->getHeading()), static_cast<PegThing*>(p->getDurationLabel()),
                            static_cast<PegThing*>(p->getDurationValue())}) {
            EXPECT_EQ(t->GetColor(PCI_SELECTED), BLUE);
            EXPECT_EQ(t->GetColor(PCI_NTEXT), BLACK);
            EXPECT_EQ(t->GetColor(PCI_STEXT), WHITE);
        }
        // The panel was never shown, so no window manager owns it and the test has to delete it.
        delete p;
    }
}

// The setters must cope with a panel that lacks the widget they are meant for, since the offsets
// decide which lines are made.
TEST_F(MenuWindowsTest, ThePanelsSettersChangeOnlyTheWidgetsThatExist) {
    auto* p = new Panel(0, 0);
    // No information line: these change nothing, and null texts are ignored.
    p->setInfoLine1Text(254);
    p->setInfoLine2Text(254);
    p->moveInfoLine1(rect(0, 0, 10, 10));
    p->moveInfoLine2(rect(0, 0, 10, 10));
    p->setInfoLine1Top(50);
    // The setters must not create a missing line either.
    EXPECT_EQ(p->getInfoLine1(), nullptr);
    EXPECT_EQ(p->getInfoLine2(), nullptr);
    p->setDurationValueText(u"12s");
    // A null text leaves the old one standing and does not clear it: "12s" is still there below.
    p->setDurationValueText(nullptr);
    p->setDurationLabelText(nullptr);
    EXPECT_EQ(utf8(p->getDurationValue()->GetText()), "12s");
    EXPECT_EQ(utf8(p->getDurationLabel()->GetText()), "Test Duration:");
    p->setHeadingText(129);
    EXPECT_EQ(utf8(p->getHeading()->GetText()), "Select test voltage and press OK or TEST:");
    // An id of -1 is how a heading is cleared; the text becomes empty, not null.
    p->setHeadingText(-1);
    EXPECT_EQ(utf8(p->getHeading()->GetText()), "");
    p->moveDurationLabel(rect(5, 100, 60, 120));
    p->moveDurationValue(rect(62, 100, 200, 120));
    EXPECT_EQ(str(p->getDurationLabel()->GetReal()), str(rect(5, 100, 60, 120)));
    EXPECT_EQ(str(p->getDurationValue()->GetReal()), str(rect(62, 100, 200, 120)));
    delete p;

    p = new Panel(20, 30);
    p->setInfoLine1Text(155);
    // The bar is part of the stored text: GetText() gives it back as it stands in the table.
    EXPECT_EQ(utf8(p->getInfoLine1()->GetText()), "Asset will operate.|Ensure asset is switched on and safe.");
    p->moveInfoLine1(rect(0, 40, 200, 80));
    p->setInfoLine1Top(100);  // same height, new top
    // The height is kept: 40 to 80 becomes 100 to 140.
    EXPECT_EQ(str(p->getInfoLine1()->GetReal()), str(rect(0, 100, 200, 140)));
    // Setting the same top again must not move the line further, so the value is a position and
    // not a step.
    p->setInfoLine1Top(100);
    EXPECT_EQ(str(p->getInfoLine1()->GetReal()), str(rect(0, 100, 200, 140)));
    p->moveInfoLine2(rect(0, 150, 290, 182));
    EXPECT_EQ(str(p->getInfoLine2()->GetReal()), str(rect(0, 150, 290, 182)));
    delete p;
}

TEST_F(MenuWindowsTest, FormatDurationFitsItsBufferInEveryLanguage) {
    auto* p = new Panel();
    struct Case {
        uint32_t seconds;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "Infinite"}, Case{5, "5s"}, Case{60, "60s"}, Case{999, "999s"}, Case{4294967295u, "4294967295s"}}) {
        SCOPED_TRACE(c.seconds);
        p->formatDuration(c.seconds);
        EXPECT_EQ(utf8(p->getDurationText()), c.text);
    }

    // "Infinite" in the current language; a text longer than the buffer is
    // cut to 19 code units and ended there.
    static std::vector<const PEGCHAR*> polish(PegTextTable::kTexts, nullptr);
    const PegLanguageTable* program = MoxLanguageTables::tables();
    // The program's first five tables with a sixth made here, so Polish texts can be changed at
    // will while the others stay as they are.
    const PegLanguageTable tables[6] = {program[0], program[1], program[2], program[3], program[4], polish.data()};
    PegTextTable::Install(tables, MoxUiTexts::Polish);
    // Changed after Install(): the test relies on texts being looked up through the installed
    // table at each call and not copied when it is installed.
    polish[894] = u"Niesko\u0144cz.";
    p->formatDuration(0);
    EXPECT_EQ(std::u16string(p->getDurationText()), u"Niesko\u0144cz.");
    polish[894] = u"An infinitely long time, far more than twenty";
    p->formatDuration(0);
    // The first 19 code units: "An infinitely long" has 18, and the space after it is the last one
    // kept.
    EXPECT_EQ(std::u16string(p->getDurationText()), u"An infinitely long ");
    EXPECT_EQ(std::u16string(p->getDurationText()).size(), 19u);
    polish[894] = nullptr;  // falls back to English
    p->formatDuration(0);
    EXPECT_EQ(utf8(p->getDurationText()), "Infinite");
    // The program's tables and English go back in before the local `tables` array ends. Without
    // this, later tests would look up their texts in a table of mostly null entries.
    PegTextTable::Install(program, MoxUiTexts::English);
    delete p;
}

TEST_F(MenuWindowsTest, TheWindowsShowTheirTestTimes) {
    MoxConfiguration& config = MoxConfiguration::getInstance();
    // Set before the windows are opened. The four times differ, so a window that read another
    // test's time would be noticed; 0 is to appear as "Infinite".
    config.setIpeTestTime(0);
    config.setRisoTestTime(7);
    config.setRpeTestTime(60);
    config.setVaTestTime(15);
    struct Case {
        Kind kind;
        const char* label;
        const char* value;
    };
    // The flash window has no test time, so both its label and its value are expected empty.
    for (const Case& c : {Case{Kind::Flash, "", ""}, Case{Kind::Ipe, "Test Duration:", "Infinite"},
                          Case{Kind::Riso, "Test Duration:", "7s"}, Case{Kind::Rpe, "Test Duration:", "60s"},
                          Case{Kind::VA, "Test Duration:", "15s"}}) {
        SCOPED_TRACE(name(c.kind));
        TesskaUiQTOptionsWindow* w = show(c.kind);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(utf8(w->getDurationLabel()->GetText()), c.label);
        EXPECT_EQ(utf8(w->getDurationValue()->GetText()), c.value);
    }
}

TEST_F(MenuWindowsTest, BecomingCurrentGivesTheMenuTheFocusAndTheNotebookItsColours) {
    // A message window comes first, so that the notebook exists and the colours set below are not
    // the work of an options window.
    screen->showMessageWindow(test, 123, 177);
    dispatch();
    MoxUiNotebook* notebook = screen->getNotebook();
    ASSERT_NE(notebook, nullptr);
    notebook->SetColor(PCI_STEXT, WHITE);
    notebook->SetColor(PCI_SELECTED, BLUE);
    // Another window leaves them.
    screen->showMessageWindow(test, 123, 155);
    dispatch();
    // The message window left the colours alone, so the change seen further down comes from the
    // options window becoming current.
    EXPECT_EQ(notebook->GetColor(PCI_STEXT), WHITE);
    EXPECT_EQ(notebook->GetColor(PCI_SELECTED), BLUE);
    // The bond menu is the same on each instrument, so there is a menu to take the focus.
    TesskaUiQTOptionsWindow* w = show(Kind::Rpe);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(pm->GetCurrentThing(), w->getMenu());
    EXPECT_EQ(notebook->GetColor(PCI_STEXT), BLACK);
    EXPECT_EQ(notebook->GetColor(PCI_SELECTED), LIGHTGRAY);
    // The focus taken away and given back to the window lands on the menu.
    pm->SetFocus(notebook);
    pm->SetFocus(w);
    // The window passes the focus on to its menu; if it kept it, the menu would no longer be the
    // current thing for the keys.
    EXPECT_EQ(pm->GetCurrentThing(), w->getMenu());
}

TEST_F(MenuWindowsTest, TheLeakageAndLoadPanelsPlaceTheirLinesByLanguage) {
    struct Case {
        const char* name;
        Kind kind;
        Instrument instrument;
        PegRect line1, line2, menu;  // relative to the window; menu: top-left only
    };
    // Longer texts need more room. In German the leakage warning starts at 70 and not 100, still
    // ending at 145, and the menu moves up by the same 30, from 35 to 5. In Dutch the load warning
    // grows down from 75 to 105, and the note below moves from 95 to 105 with its height
    // unchanged.
    const Case cases[] = {
        {"leakage", Kind::Ipe, instrument(230, false, 230), rect(0, 100, 313, 145), rect(0, 146, 290, 178),
         rect(0, 35, 0, 0)},
        {"leakage in German", Kind::Ipe, inLanguage(instrument(230, false, 230), 2), rect(0, 70, 313, 145),
         rect(0, 146, 290, 178), rect(0, 5, 0, 0)},
        {"load", Kind::VA, withBothSockets(instrument(230, true, 230)), rect(0, 30, 313, 75), rect(0, 95, 290, 159),
         rect(75, 35, 0, 0)},
        {"load in Dutch", Kind::VA, inLanguage(withBothSockets(instrument(230, true, 230)), 3), rect(0, 30, 313, 105),
         rect(0, 105, 290, 169), rect(75, 35, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.instrument);
        TesskaUiQTOptionsWindow* w = show(c.kind);
        ASSERT_NE(w, nullptr);
        const PegRect& r = w->GetReal();
        // The widgets hold screen coordinates; taking off the window's corner makes the table
        // independent of where the window is placed.
        auto relative = [&](const PegRect& a) { return a.Shifted(-r.wLeft, -r.wTop); };
        EXPECT_EQ(str(relative(w->getInfoLine1()->GetReal())), str(c.line1));
        EXPECT_EQ(str(relative(w->getInfoLine2()->GetReal())), str(c.line2));
        const PegRect menu = relative(w->getMenu()->GetReal());
        // The menu's size depends on its entries and their texts, so only its corner is compared.
        EXPECT_EQ(menu.wLeft, c.menu.wLeft);
        EXPECT_EQ(menu.wTop, c.menu.wTop);
        // The warning in light red, centred, in the menu font.
        EXPECT_EQ(w->getInfoLine1()->GetColor(PCI_NTEXT), LIGHTRED);
        EXPECT_EQ(w->getInfoLine1()->GetFont(), 35);
        EXPECT_EQ(w->getInfoLine1()->Style() & TJ_MASK, TJ_CENTER);
        // The load window's duration field is not checked here; its place under the note is tested
        // for the leakage window alone.
        if (c.kind == Kind::Ipe) {
            // The duration right under the note, one line high.
            const PegRect label = relative(w->getDurationLabel()->GetReal());
            // With the note ending at 178 the label starts at 179 and is the font's height plus 2
            // high. The value beside it has the same top and bottom, unlike the plain panel, where
            // it is taller than the label.
            EXPECT_EQ(str(label), str(rect(0, c.line2.wBottom + 1, textWidth(302, 36) - 1,
                                           c.line2.wBottom + PegFontTable::Get(36)->uHeight + 2)));
            EXPECT_EQ(str(relative(w->getDurationValue()->GetReal())),
                      str(rect(label.wRight + 2, label.wTop, 279, label.wBottom)));
        }
    }
}

// ---- what shows -----------------------------------------------------------------

TEST_F(MenuWindowsTest, ReferenceImageOfTheFlashMenu) {
    // The 110 V socket is needed for the picture: without it the 3000 V entry has no submenu to
    // open.
    use(instrument(230, true, 230));
    ASSERT_NE(show(Kind::Flash), nullptr);
    pressKey(K::Right);  // the 3000 V entry's supplies
    // The key's effects are worked off before the picture is compared, so that the open submenu is
    // in it.
    dispatch();
    expectMatchesReference("tesska_flash_menu", PegRect(0, 0, 319, 239));
}

TEST_F(MenuWindowsTest, ReferenceImageOfTheLeakageMenu) {
    use(instrument(230, false, 230, true));
    ASSERT_NE(show(Kind::Ipe), nullptr);
    dispatch();
    expectMatchesReference("tesska_leakage_menu", PegRect(0, 0, 319, 239));
}

}  // namespace
