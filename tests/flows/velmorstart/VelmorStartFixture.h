// The larger family's start-up on the single-test fixture: an Ambrel whose
// first start is behind it (language English, date set) and nobody logged
// in, the start-up controller linked to the window manager, the real power
// controllers in the registry, a recorder standing in for the main menu
// (the key receiver too, as the dispatcher leaves it), keys tapped on the
// board's keypad. The windows that send nothing back yet (set date, login,
// login recovery) are answered with the events they would send.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/MoxPowerButtonController.h"
#include "app/MoxPowerDownController.h"
#include "clock/MoxRtc.h"
#include "core/ErrorNumbers.h"
#include "core/KeypadAccess.h"
#include "core/MoxConfiguration.h"
#include "core/MoxControllerRegistry.h"
#include "core/MoxEvents.h"
#include "core/MoxUiLinks.h"
#include "flows/velmor/VelmorStartupController.h"
#include "platform/gui/PegTextTable.h"
#include "storage/MoxUserManager.h"
#include "tests/control/SingleTestFixture.h"

namespace velmorstart {

using VSC = VelmorStartupController;
using controltest::utf8;

constexpr const char* kConfigDb = "/data0/configuration/mox_configuration.db";
constexpr const char* kUserDb = "/data0/configuration/user.db";

inline MoxString text(const char* s) {
    MoxString m;
    m.fromUtf8(reinterpret_cast<const unsigned char*>(s));
    return m;
}

class VelmorStartTest : public controltest::SingleTestTest {
protected:
    void SetUp() override {
        // PINs are kept as salted digests; the salt is the instrument's setting.
        ::setenv("MOX_PIN_SALT", "velmor-start-salt", 1);
        SingleTestTest::SetUp();
        if (HasFatalFailure()) return;
        useModel("Ambrel");
        // Built before any fault is put on its device: the faults then hit its reads.
        MoxRtc::getInstance();
        // The first start is behind this instrument: language and date set.
        MoxConfiguration& config = MoxConfiguration::getInstance();
        ASSERT_EQ(config.load(), 0);
        setSetting("LanguageSetting", "1");
        setSetting("DateTimeSet", "1");
        // The single-test fixture logged the default user in; nobody is now.
        ASSERT_EQ(MoxUserManager::getInstance().logout(), 0);
        // As the composition and the dispatcher leave things when they hand over.
        MoxUiLinks::setStartupComplete(false);
        menu = std::make_unique<uitest::Recorder>();
        MoxControllerRegistry::set(MoxControllerId::VelmorMainMenu, menu.get());
        MoxControllerRegistry::set(MoxControllerId::VelmorStartup, vsc());
        MoxControllerRegistry::set(MoxControllerId::PowerButton, MoxPowerButtonController::getInstance());
        MoxControllerRegistry::set(MoxControllerId::PowerDown, MoxPowerDownController::getInstance());
        MoxPowerButtonController::getInstance()->setItsMoxUiScreen(screen);
        MoxPowerDownController::getInstance()->setItsMoxUiScreen(screen);
        MoxPowerDownController::getInstance()->setReceivers(menu.get(), nullptr);
        screen->setController(menu.get());
        vsc()->setItsMoxUiScreen(screen);
        strobesAtStart = board->relayStrobes();
        fuseEnablesAtStart = board->fuseEnables();
    }
    void TearDown() override {
        MoxPowerDownController::getInstance()->setReceivers(nullptr, nullptr);
        SingleTestTest::TearDown();
        menu.reset();
        ::unsetenv("MOX_PIN_SALT");
    }

    static VSC* vsc() { return VSC::getInstance(); }
    int state() { return vsc()->getActiveState(); }
    bool waitState(int s, int ms = 60000) {
        return runUntil([&] { return state() == s; }, ms);
    }
    // Starts as the dispatcher starts it and waits until it stands in `s`.
    void begin(int s) {
        vsc()->gen(new EvMoxUiStartupBegin());
        ASSERT_TRUE(waitState(s)) << "stands in " << state() << ", error " << vsc()->getErrorNumber();
    }
    // Sent as a window would send it.
    void send(OMEvent* event) {
        vsc()->gen(event);
        runFor(50);
    }

    void setSetting(const std::string& name, const std::string& value) {
        sqlite(kConfigDb, "UPDATE Configuration SET Value = '" + value + "' WHERE Name = '" + name + "';");
    }
    std::string setting(const std::string& name) {
        std::string v = sqlite(kConfigDb, "SELECT Value FROM Configuration WHERE Name = '" + name + "';");
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }

    // A user besides the default one, added as the default supervisor adds
    // one (logged in for it when nobody is); its index.
    int addUser(const char* name, const char* pin) {
        MoxUserManager& users = MoxUserManager::getInstance();
        const bool nobody = loggedIn() == 0;
        if (nobody) {
            EXPECT_EQ(users.login(1, text("")), 0);
        }
        UserRecord u;
        u.Name = text(name);
        u.Type = MoxUserManager::TypeUser;
        EXPECT_EQ(users.addUser(u, text(pin)), 0);
        if (nobody) {
            EXPECT_EQ(users.logout(), 0);
        }
        const std::string idx = sqlite(kUserDb, std::string("SELECT UserIdx FROM User WHERE Name = '") + name + "';");
        return idx.empty() ? 0 : std::stoi(idx);
    }
    int userCount() { return std::stoi(sqlite(kUserDb, "SELECT COUNT(*) FROM User;")); }
    int loggedIn() { return std::stoi(sqlite(kUserDb, "SELECT UserIdx FROM CurrentUser;")); }

    template <typename W>
    bool shows() {
        return dynamic_cast<W*>(currentWindow()) != nullptr;
    }
    static std::string errorText(int error) { return utf8(lookupUiText(getErrorTextId(error))); }
    bool mainMenuStarted() {
        for (int id : menu->take())
            if (id == EvMoxUiMainMenuStart::Id) ++mainMenuStarts;
        return mainMenuStarts > 0;
    }

    std::unique_ptr<uitest::Recorder> menu;
    int mainMenuStarts = 0;
    int strobesAtStart = 0;
    int fuseEnablesAtStart = 0;
};

}  // namespace velmorstart
