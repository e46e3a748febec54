// The data transfer page on the screens fixture, with a USB key: an image
// made by mkfs.fat served as the USB monitor serves the key
// (tests/support/ServedKey.h), the USB key driver started as the start-up
// starts it and the CSV export installed as the program's composition
// installs it. What the page left on the key is read back with mtools,
// sqlite3 and Python's csv module; the instrument's databases with sqlite3.
//
// The driver's calls run in the kit's task, which is the test's own: the
// driver's done beep (installed here) notes which pop-up showed while the
// copy ran.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/usb/MoxCsvExport.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegMenuButton.h"
#include "platform/gui/PegTextBox.h"
#include "screens/VelmorUiDataTransferWindow.h"
#include "storage/MoxUsbMassStorageDriver.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/Command.h"
#include "tests/support/KeyImage.h"
#include "tests/support/ServedKey.h"
#include "ui/screen/MoxUiPopUp.h"
#include "ui/widgets/MoxUiMenu.h"
#include "ui/widgets/VelmorUiComboBox.h"
#include "ui/widgets/VelmorUiEditField.h"

namespace transfertest {

using Page = VelmorUiDataTransferWindow;
using Driver = MoxUsbMassStorageDriver;
using Kind = testsupport::FatKind;
using MM = VelmorMainMenuController;
using controltest::utf8;

constexpr const char* kAssetDb = "/data0/mox_asset.db";
constexpr const char* kEventLogDb = "/data0/configuration/eventlog.db";

// The texts the page shows, as the display shows them.
inline std::string text(int id) {
    return utf8(lookupUiText(id));
}

class TransferTest : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ScreensTest::SetUp();
        if (HasFatalFailure()) return;
        dir = target->root() + "/images";
        std::filesystem::create_directories(dir);
        Driver::resetInstance();
        Driver::setCsvWriter(&MoxCsvExport_write);
        // Called at the end of a copy, before the page closes its progress pop-up.
        Driver::setDoneBeep([this] {
            const std::string shown = popUp();
            progressSeen.push_back(shown);
        });
        key = std::make_unique<testsupport::ServedKey>(target->password());
        ASSERT_TRUE(key->ok());
        ASSERT_TRUE(Driver::getInstance().gen(new EvStart()));
        ASSERT_TRUE(runUntil([] { return Driver::getInstance().isRunning(); }, 2000));
        runFor(50);
    }
    void TearDown() override {
        if (key != nullptr) {
            // Unmounted by the driver before its key goes; with the key's
            // semaphore gone its watch ends.
            if (key->plugged()) pull();
            key.reset();
            runFor(20);
        }
        Driver::setDoneBeep(nullptr);
        Driver::setCsvWriter(nullptr);
        ScreensTest::TearDown();
    }

    // ---- the key ------------------------------------------------------------------
    std::string makeImage(Kind kind, const std::string& name = "key.img") {
        return testsupport::makeKeyImage(kind, dir, name);
    }
    void plug(const std::string& image, bool writable = true) {
        ASSERT_TRUE(key->plug(image, writable)) << image;
        runFor(50);
    }
    void pull() {
        key->pull();
        runFor(50);
    }
    // A file of the image (mcopy); false when it is not there.
    bool keyFile(const std::string& image, const std::string& name, std::string* bytes) {
        return testsupport::imageRead(dir, image, name, bytes);
    }
    void putOnKey(const std::string& image, const std::string& bytes, const std::string& name) {
        testsupport::imageWrite(dir, image, bytes, name);
    }
    // The names in the image's root folder (mdir -b), upper case, without the drive.
    std::vector<std::string> keyNames(const std::string& image) {
        std::vector<std::string> out;
        std::istringstream in(testsupport::imageList(image));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("::/", 0) == 0) line = line.substr(3);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }
    // The sqlite3 tool on a file of the key, copied out to the host first.
    std::string sqliteOnKey(const std::string& image, const std::string& name, const std::string& sql) {
        std::string bytes;
        if (!keyFile(image, name, &bytes)) return "<not on the key>";
        const std::string copy = dir + "/from-key.db";
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        return testsupport::sqliteQuery(copy, sql);
    }
    // An asset database of the instrument's schema with `assets` assets whose
    // ids are `prefix` + their number, and one client named `prefix` (none
    // when `withClient` is clear): its bytes.
    std::string otherAssetDatabase(int assets, const std::string& prefix, bool withClient = true) {
        const std::string file = dir + "/other-" + prefix + ".db";
        std::filesystem::remove(file);
        std::filesystem::copy_file(target->root() + kAssetDb, file);
        std::string sql =
            "DELETE FROM IndividualTestResult; DELETE FROM TestResult; DELETE FROM Asset; DELETE FROM Location; "
            "DELETE FROM Client; ";
        if (withClient)
            sql +=
                "INSERT INTO Client (ClientIndex, Address1, Address2, Address3, Address4, ClientId, Postcode, "
                "PrintDate, PrintNextDate) VALUES (1, '', '', '', '', '" +
                prefix +
                "', '', 0, 0); INSERT INTO Location (LocationIndex, Address1, Address2, Address3, Address4, "
                "ClientIndex, LocationId, Postcode) VALUES (1, '', '', '', '', 1, 'Site', ''); ";
        sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(assets) +
               ") INSERT INTO Asset (AssetIndex, AssetId, LocationIndex, Description) SELECT i, '" + prefix +
               "' || i, 1, 'restored' FROM n;";
        const std::string out = testsupport::sqliteQuery(file, sql);
        EXPECT_EQ(out, "") << out;
        return testsupport::readAll(file);
    }
    // The records of a CSV file as Python's csv module reads them (UTF-8, the
    // byte-order mark taken off, strict quoting).
    std::vector<std::vector<std::string>> csvRecords(const std::string& bytes) {
        const std::string file = dir + "/export.csv";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const std::string script = dir + "/readcsv.py";
        std::ofstream(script, std::ios::trunc)
            << "import csv, sys\n"
               "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
               "    for row in csv.reader(f, strict=True):\n"
               "        print(' '.join('x' + c.encode('utf-8').hex() for c in row))\n";
        std::string out;
        const int status = testsupport::runCommand(testsupport::python3() + " '" + script + "' '" + file + "'", &out);
        EXPECT_EQ(status, 0) << out;
        std::vector<std::vector<std::string>> records;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> record;
            std::istringstream fields(line);
            for (std::string field; fields >> field;) {
                std::string value;
                for (size_t i = 1; i + 1 < field.size(); i += 2)
                    value.push_back(static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16)));
                record.push_back(value);
            }
            records.push_back(record);
        }
        return records;
    }

    // ---- the page -------------------------------------------------------------------
    // The home screen on the data page: at the first start as the main menu
    // shows it after the result view; later built afresh (for the user
    // logged in now) and the page chosen as Right chooses it.
    void openDataPage() {
        if (state() == MM::MainMenu) {
            toMenu(new EvMoxUiMainMenuStart());
            ASSERT_TRUE(runUntil([this] { return homeShown(0); }, 2000));
            showPage(2);
        } else {
            menu()->setHomeWindow(2);
            startMenu();
        }
        ASSERT_TRUE(homeShown(2));
        runFor(50);
        ASSERT_NE(page(), nullptr);
    }
    // Another home page made current with the notebook's Left and Right.
    void showPage(int index) {
        for (int i = 0; i < 4 && screen->getCurrentIndex() != index; ++i) {
            {
                MoxUiScreen::Lock guard(*screen);
                const int key = screen->getCurrentIndex() < index ? PK_RIGHT : PK_LEFT;
                PegKit::Post(PegMessage::Key(key, 0, screen->getNotebook()));
            }
            runFor(50);
        }
        ASSERT_EQ(screen->getCurrentIndex(), index);
    }
    Page* page() {
        PegLockGuard lock;
        return dynamic_cast<Page*>(screen->getWindow(2));
    }
    int mode() {
        PegLockGuard lock;
        return page() != nullptr ? page()->getMode() : -1;
    }
    int popUpState() {
        PegLockGuard lock;
        return page() != nullptr ? page()->getPopUpState() : -1;
    }
    std::string help() {
        PegLockGuard lock;
        Page* p = page();
        return p != nullptr && p->getHelpText() != nullptr ? utf8(p->getHelpText()->GetText()) : "<none>";
    }
    std::string fieldText() {
        PegLockGuard lock;
        Page* p = page();
        return p != nullptr ? utf8(p->getFileNameField()->GetText()) : "<none>";
    }
    bool fieldShown() {
        PegLockGuard lock;
        return page() != nullptr && page()->isFileNameShown();
    }
    bool listShown() {
        PegLockGuard lock;
        return page() != nullptr && page()->isFileListShown();
    }
    bool listOpen() {
        PegLockGuard lock;
        return page() != nullptr && page()->getFileListBox()->IsOpen();
    }
    // The restore list as it shows.
    std::vector<std::string> listed() {
        PegLockGuard lock;
        std::vector<std::string> out;
        Page* p = page();
        if (p == nullptr) return out;
        VelmorUiComboBox* box = p->getFileListBox();
        for (int i = 0; i < box->EntryCount(); ++i) out.push_back(utf8(box->EntryAt(i)->GetText()));
        return out;
    }
    // The highlighted menu entry's id (0: none).
    int highlighted() {
        PegLockGuard lock;
        Page* p = page();
        PegMenuButton* b = p != nullptr && p->getMenu() != nullptr ? p->getMenu()->getSelectedButton() : nullptr;
        return b != nullptr ? b->Id() : 0;
    }
    bool entryEnabled(int item) {
        PegLockGuard lock;
        Page* p = page();
        PegMenuButton* b = p != nullptr && p->getMenu() != nullptr ? p->getMenu()->FindButton(item) : nullptr;
        return b != nullptr && b->IsEnabled();
    }
    // The open pop-up's title ("" none).
    std::string popUpTitle() {
        PegLockGuard lock;
        MoxUiPopUp* p = screen->getPopUp();
        return p != nullptr && p->GetTitle() != nullptr ? utf8(p->GetTitle()) : std::string();
    }
    // Moves the highlight to `item` with Up and Down and chooses it with Enter.
    void choose(int item) {
        for (int i = 0; i < 6 && highlighted() != item; ++i) tap(highlighted() < item ? "up" : "down");
        ASSERT_EQ(highlighted(), item);
        tap("enter");
    }
    // The name typed into the field (which has the focus) and Enter.
    void enterName(const std::string& name) {
        typeText(name);
        tap("enter");
    }

    // The logged-in user's rights: type 2 supervisor, 1 user; Permissions bits.
    void setUser(int type, int permissions) {
        MoxUserManager& users = MoxUserManager::getInstance();
        UserRecord user;
        ASSERT_EQ(users.getCurrentUser(user), 0);
        user.Type = type;
        user.Permissions = permissions;
        ASSERT_EQ(users.writeUser(user), 0);
    }
    std::string userName() {
        UserRecord user;
        EXPECT_EQ(MoxUserManager::getInstance().getCurrentUser(user), 0);
        return user.Name.toAscii();
    }

    std::unique_ptr<testsupport::ServedKey> key;
    std::string dir;
    // The pop-up shown when each copy ended (the driver's done beep).
    std::vector<std::string> progressSeen;
};

}  // namespace transfertest
