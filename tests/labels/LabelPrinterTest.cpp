// The label printer controller against a stand-in driver that sends the
// events a test chooses: every printer state under every driver event (next
// state, status message, soft reset), print requests in each state, the
// model from the device ID, a missing record, a second printer connecting
// while one is followed, events of printers it does not follow, data from
// the printer, the port-status poll while out of paper, and the start that
// finds no driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/labels/LabelFixture.h"

namespace labeltest {
namespace {

// A page that records the status messages it gets.
class StatusProbe : public MoxUiWindow {
public:
    StatusProbe() : MoxUiWindow(MoxUiScreen::kRect280, FF_NONE) {}
    ~StatusProbe() override = default;
    int Message(const PegMessage& msg) override {
        // Records by range, so a status constant numbered outside StatusReady to StatusError would
        // go unseen and the table rows that expect it would fail. The message still goes on to the
        // window's own handling.
        if (msg.wType >= Printer::StatusReady && msg.wType <= Printer::StatusError) seen.push_back(msg.wType);
        return MoxUiWindow::Message(msg);
    }
    std::vector<int> seen;  // touched by the kit's message loop: the test's task
};

// Common ground of the controller tests: enter() brings the controller to a starting state,
// showProbe() makes a recording window current, and statuses() hands over what that window has
// received since the last call.
class PrinterStates : public FakeLabelTest {
protected:
    // Makes the probe the screen's one window, under the screen's lock. Messages posted before
    // this call went to another window, so a test chooses what it records by when it calls this.
    StatusProbe* showProbe() {
        MoxUiScreen::Lock guard(*screen);
        auto* probe = new StatusProbe;
        screen->setWindowCount(1);
        probe->setScreen(screen);
        screen->setWindow(0, probe);
        screen->setCurrentIndex(0);
        screen->display();
        return probe;
    }
    std::vector<int> statuses() {
        // Gives the kit's message loop time to deliver what the controller has posted; reading at
        // once could miss a message still queued.
        runFor(20);
        auto* probe = dynamic_cast<StatusProbe*>(screen->getCurrentWindow());
        // No expected list contains -1, so a probe that is no longer the current window fails the
        // comparison, even one that expects no messages.
        if (probe == nullptr) return {-1};
        std::vector<int> out;
        // Swapping empties the probe, so the next call returns just the messages that arrive after
        // this one.
        out.swap(probe->seen);
        return out;
    }
    // Brings the controller into `state` with printer 1 (a ZPL printer).
    void enter(int state) {
        // The controller starts out not connected, so there is nothing to do and printer 1 has not
        // been seen yet.
        if (state == Printer::NotConnected) return;
        // The other states are all reached from Ready. The READY event also reads the device ID,
        // without which the print below would be refused.
        readyPrinter(1);
        switch (state) {
            case Printer::Printing:
                // Uses an asset with a stored result, since a print without one fails. It also
                // leaves one Send behind, which is why callers compare counts before and after.
                ASSERT_EQ(printer()->startPrint(assetWithResult(), 0), Printer::PrintInProgress);
                break;
            case Printer::NoPaper:
                event(1, UPC_EVENT_NO_PAPER);
                break;
            case Printer::Error:
                event(1, UPC_EVENT_ERROR);
                break;
            default:
                break;
        }
        // For Ready this is the only check. A failure here returns from enter() alone, so the
        // caller has to look at HasFatalFailure() itself.
        ASSERT_EQ(printer()->getPrinterState(), state);
    }
};

// Marks a table row that expects no message; this works as long as no status constant is 0.
constexpr int None = 0;
constexpr int NC = Printer::NotConnected, RD = Printer::Ready, PR = Printer::Printing, NP = Printer::NoPaper,
              ER = Printer::Error;

// One row of the state table: printer 1 sends the event while the controller is in the first
// state, and the remaining fields say what must follow.
struct TransitionCase {
    const char* name;
    int from;
    uint32_t event;
    int to;
    int status;  // posted to the current window, or None
    int resets;  // soft resets asked of the driver
};

class Transition : public PrinterStates, public ::testing::WithParamInterface<TransitionCase> {};

// Checks a single step of the state machine from outside: the next state, the exact messages, the
// calls made to the driver and the printer still followed.
TEST_P(Transition, OfThePrinterStateMachine) {
    const TransitionCase& c = GetParam();
    enter(c.from);
    // Without this the test would carry on from the wrong state and report misleading differences.
    if (HasFatalFailure()) return;
    // Shown after enter(), so the messages posted on the way to the starting state do not count.
    showProbe();
    // Discards anything that still reached the probe while it was being shown.
    statuses();
    // Getting to the starting state may already have called the driver: entering Error asks for
    // one soft reset and entering Printing sends one job. Only the difference belongs to the
    // event.
    const int resetsBefore = fake->count(UPC_RPC_SOFT_RESET);
    const int sendsBefore = fake->count(UPC_RPC_SEND);
    event(1, c.event);
    EXPECT_EQ(printer()->getPrinterState(), c.to);
    // The whole list is compared, so a message posted twice fails just as a missing one does.
    EXPECT_EQ(statuses(), c.status == None ? std::vector<int>{} : std::vector<int>{c.status});
    EXPECT_EQ(fake->count(UPC_RPC_SOFT_RESET) - resetsBefore, c.resets);
    EXPECT_EQ(fake->count(UPC_RPC_SEND), sendsBefore) << "no event prints";
    if (c.resets > 0) {
        // Looks at the last call of all, so it also requires that the controller asks the driver
        // for nothing after the reset.
        EXPECT_EQ(fake->calls().back().printer, 1u) << "the followed printer is reset";
    }
    // A disconnection forgets the printer; otherwise it is still followed.
    EXPECT_EQ(printer()->getPrinterId(), c.to == NC ? 0u : 1u);
}

constexpr uint32_t CONNECTED = UPC_EVENT_CONNECTED, DISCONNECTED = UPC_EVENT_DISCONNECTED, READY = UPC_EVENT_READY,
                   SEND_FAILED = UPC_EVENT_SEND_FAILED, DATA = UPC_EVENT_DATA_RECEIVED, NO_PAPER = UPC_EVENT_NO_PAPER,
                   PAPER_OK = UPC_EVENT_PAPER_OK, ERROR_EVENT = UPC_EVENT_ERROR;
constexpr int S_READY = Printer::StatusReady, S_NO_PAPER = Printer::StatusNoPaper,
              S_NOT_CONNECTED = Printer::StatusNotConnected, S_CONNECTED = Printer::StatusConnected,
              S_ERROR = Printer::StatusError;

// All eight events are tried in the four connected states. A soft reset goes with entering Error
// and is not repeated there: Ready_Error expects 1, Error_Error expects 0. READY ends Printing and
// Error but not NoPaper, which waits for PAPER_OK, an error or a disconnection.
INSTANTIATE_TEST_SUITE_P(Table, Transition,
                         ::testing::Values(
                             // Not connected: only a connection counts.
                             TransitionCase{"NotConnected_Connected", NC, CONNECTED, RD, S_CONNECTED, 0},
                             TransitionCase{"NotConnected_Ready", NC, READY, NC, None, 0},
                             TransitionCase{"NotConnected_NoPaper", NC, NO_PAPER, NC, None, 0},
                             TransitionCase{"NotConnected_Error", NC, ERROR_EVENT, NC, None, 0},
                             // Ready.
                             TransitionCase{"Ready_Connected", RD, CONNECTED, RD, None, 0},
                             TransitionCase{"Ready_Disconnected", RD, DISCONNECTED, NC, S_NOT_CONNECTED, 0},
                             TransitionCase{"Ready_Ready", RD, READY, RD, S_READY, 0},
                             TransitionCase{"Ready_SendFailed", RD, SEND_FAILED, ER, S_ERROR, 1},
                             TransitionCase{"Ready_DataReceived", RD, DATA, RD, None, 0},
                             TransitionCase{"Ready_NoPaper", RD, NO_PAPER, NP, S_NO_PAPER, 0},
                             TransitionCase{"Ready_PaperOk", RD, PAPER_OK, RD, None, 0},
                             TransitionCase{"Ready_Error", RD, ERROR_EVENT, ER, S_ERROR, 1},
                             // Printing.
                             TransitionCase{"Printing_Connected", PR, CONNECTED, PR, None, 0},
                             TransitionCase{"Printing_Disconnected", PR, DISCONNECTED, NC, S_NOT_CONNECTED, 0},
                             TransitionCase{"Printing_Ready", PR, READY, RD, S_READY, 0},
                             TransitionCase{"Printing_SendFailed", PR, SEND_FAILED, ER, S_ERROR, 1},
                             TransitionCase{"Printing_DataReceived", PR, DATA, PR, None, 0},
                             TransitionCase{"Printing_NoPaper", PR, NO_PAPER, NP, S_NO_PAPER, 0},
                             TransitionCase{"Printing_PaperOk", PR, PAPER_OK, PR, None, 0},
                             TransitionCase{"Printing_Error", PR, ERROR_EVENT, ER, S_ERROR, 1},
                             // Out of paper.
                             TransitionCase{"NoPaper_Connected", NP, CONNECTED, NP, None, 0},
                             TransitionCase{"NoPaper_Disconnected", NP, DISCONNECTED, NC, S_NOT_CONNECTED, 0},
                             TransitionCase{"NoPaper_Ready", NP, READY, NP, None, 0},
                             TransitionCase{"NoPaper_SendFailed", NP, SEND_FAILED, ER, S_ERROR, 1},
                             TransitionCase{"NoPaper_DataReceived", NP, DATA, NP, None, 0},
                             TransitionCase{"NoPaper_NoPaper", NP, NO_PAPER, NP, None, 0},
                             // Ready again without a report: the driver's READY that follows
                             // PAPER_OK is the one ready report (a printer without it is
                             // ready all the same).
                             TransitionCase{"NoPaper_PaperOk", NP, PAPER_OK, RD, None, 0},
                             TransitionCase{"NoPaper_Error", NP, ERROR_EVENT, ER, S_ERROR, 1},
                             // Error: left only by a ready printer or a disconnection.
                             TransitionCase{"Error_Connected", ER, CONNECTED, ER, None, 0},
                             TransitionCase{"Error_Disconnected", ER, DISCONNECTED, NC, S_NOT_CONNECTED, 0},
                             TransitionCase{"Error_Ready", ER, READY, RD, S_READY, 0},
                             TransitionCase{"Error_SendFailed", ER, SEND_FAILED, ER, None, 0},
                             TransitionCase{"Error_DataReceived", ER, DATA, ER, None, 0},
                             TransitionCase{"Error_NoPaper", ER, NO_PAPER, ER, None, 0},
                             TransitionCase{"Error_PaperOk", ER, PAPER_OK, ER, None, 0},
                             TransitionCase{"Error_Error", ER, ERROR_EVENT, ER, None, 0}),
                         testsupport::CaseName());

// What a print request returns and sends in one state; a result of 0 is the accepted print, which
// the test also expects to move the controller to Printing.
struct PrintCase {
    const char* name;
    int from;
    int result;
    int sends;  // Send RPCs the request makes
};

class PrintRequest : public PrinterStates, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintRequest, IsAnsweredByThePrinterState) {
    const PrintCase& c = GetParam();
    enter(c.from);
    if (HasFatalFailure()) return;
    // A second asset with a result of its own, so a refusal comes from the printer's state and not
    // from the record. In the Printing case it also differs from the asset already being printed.
    const int asset = assetWithResult("OTHER-1");
    const int before = fake->count(UPC_RPC_SEND);
    EXPECT_EQ(printer()->startPrint(asset, 0), c.result);
    EXPECT_EQ(fake->count(UPC_RPC_SEND) - before, c.sends);
    // A refused request must leave the state as it was, since no driver event would follow to
    // correct it.
    EXPECT_EQ(printer()->getPrinterState(), c.result == 0 ? PR : c.from);
}

// Printing and Error give the same answer, 3, so a caller cannot tell a busy printer from a failed
// one by the result alone.
INSTANTIATE_TEST_SUITE_P(States, PrintRequest,
                         ::testing::Values(PrintCase{"NotConnected", NC, 1, 0}, PrintCase{"Ready", RD, 0, 1},
                                           PrintCase{"WhilePrinting", PR, 3, 0}, PrintCase{"NoPaper", NP, 2, 0},
                                           PrintCase{"Error", ER, 3, 0}),
                         testsupport::CaseName());

// The requests here fail for their own reasons while the printer is ready, so the state has to
// stay Ready for the next one to succeed.
TEST_F(PrinterStates, APrintThatCannotBeBuiltOrSentIsAnErrorAndTheStateStaysReady) {
    readyPrinter(1);
    const int good = assetWithResult("GOOD-1");
    const int untested = addLabelAsset("NEVER-TESTED");
    const int nowhere = addLabelAsset("NOWHERE", 12, 0);  // no location
    // The result is stored so that the missing location is the only reason left for the failure.
    addResult(nowhere, utcSeconds(2025, 1, 1));
    EXPECT_EQ(printer()->startPrint(0, 0), Printer::PrintError) << "asset index 0";
    EXPECT_EQ(printer()->startPrint(untested, 0), Printer::PrintError) << "no result";
    EXPECT_EQ(printer()->startPrint(nowhere, 0), Printer::PrintError) << "no location";
    EXPECT_EQ(printer()->startPrint(9999, 0), Printer::PrintError) << "no such asset";
    // The four requests above fail before the driver is asked at all.
    EXPECT_EQ(fake->count(UPC_RPC_SEND), 0);
    // The driver refusing the job.
    fake->setStatus(UPC_RPC_SEND, ObjectIsInUse);
    // Here the record is good and the driver says no. The call is counted, as the next line shows,
    // but the controller must not go to Printing, where it would refuse further prints.
    EXPECT_EQ(printer()->startPrint(good, 0), Printer::PrintError);
    EXPECT_EQ(fake->count(UPC_RPC_SEND), 1);
    EXPECT_EQ(printer()->getPrinterState(), RD);
    fake->setStatus(UPC_RPC_SEND, Success);
    // The same asset prints once the driver accepts the job, so the refusal left nothing behind
    // that blocks a retry.
    EXPECT_EQ(printer()->startPrint(good, 0), Printer::PrintInProgress);
    EXPECT_EQ(printer()->takePendingFlag(), 0);
}

// Every record the label needs must be there: a read that finds no row
// fails the print, and nothing is sent.
enum class Missing { Result, Asset, Location, Client };

struct MissingCase {
    const char* name;
    Missing missing;
};

class MissingRecord : public PrinterStates, public ::testing::WithParamInterface<MissingCase> {};

// Each case supplies the records that are read on the way and leaves out one, so the failure can
// be put down to that one.
TEST_P(MissingRecord, FailsThePrintAndSendsNothing) {
    readyPrinter(1);
    int asset = 0;
    switch (GetParam().missing) {
        case Missing::Result:
            asset = addLabelAsset("UNTESTED-1");
            break;
        case Missing::Asset:
            // A result whose asset row is gone.
            asset = 4242;
            // The result is stored with an asset index that has no row; the query below confirms
            // the gap before it is relied on.
            addResult(asset, utcSeconds(2025, 3, 5));
            ASSERT_EQ(db("SELECT COUNT(*) FROM Asset WHERE AssetIndex = 4242;"), "0\n");
            break;
        case Missing::Location:
            // The asset exists but points to location 4242, which has no row.
            asset = addLabelAsset("LOST-1", 12, 4242);
            addResult(asset, utcSeconds(2025, 3, 5));
            ASSERT_EQ(db("SELECT COUNT(*) FROM Location WHERE LocationIndex = 4242;"), "0\n");
            break;
        case Missing::Client:
            // A location whose client row is gone (an imported or restored database).
            db("INSERT INTO Location (LocationIndex, ClientIndex, LocationId) VALUES (77, 999, 'ORPHAN');");
            ASSERT_EQ(db("SELECT COUNT(*) FROM Client WHERE ClientIndex = 999;"), "0\n");
            // Location 77 is there, so the search gets as far as client 999 and fails on it.
            asset = addLabelAsset("ORPHAN-1", 12, 77);
            addResult(asset, utcSeconds(2025, 3, 5));
            break;
    }
    EXPECT_EQ(printer()->startPrint(asset, 0), Printer::PrintError);
    EXPECT_EQ(fake->count(UPC_RPC_SEND), 0);
    // A failed read must not leave the controller in Printing or Error; the complete record that
    // follows has to print without any driver event in between.
    EXPECT_EQ(printer()->getPrinterState(), RD);
    // The same printer prints a complete record.
    EXPECT_EQ(printer()->startPrint(assetWithResult(), 0), Printer::PrintInProgress);
}

INSTANTIATE_TEST_SUITE_P(Records, MissingRecord,
                         ::testing::Values(MissingCase{"TestResult", Missing::Result},
                                           MissingCase{"Asset", Missing::Asset},
                                           MissingCase{"Location", Missing::Location},
                                           MissingCase{"Client", Missing::Client}),
                         testsupport::CaseName());

// A second printer connecting while the first is followed and ready: its
// model is not the first one's, so nothing is printed on it until its READY
// has read its device ID.
TEST_F(PrinterStates, AnotherPrinterConnectingIsSentNothingBeforeItsModelIsKnown) {
    readyPrinter(1);  // ZPL
    ASSERT_EQ(printer()->getPrinterModel(), Printer::ModelZpl);
    // The followed printer connecting again keeps its model.
    event(1, UPC_EVENT_CONNECTED);
    EXPECT_EQ(printer()->getPrinterModel(), Printer::ModelZpl);
    event(2, UPC_EVENT_CONNECTED);  // a raster printer
    // The CONNECTED event alone moves the controller to the new printer and clears the old model.
    EXPECT_EQ(printer()->getPrinterId(), 2u);
    EXPECT_EQ(printer()->getPrinterModel(), Printer::ModelUnknown);
    const int asset = assetWithResult();
    // The state is Ready, yet the print is refused: an unknown model leaves no way to choose
    // between a ZPL and a raster job.
    EXPECT_EQ(printer()->startPrint(asset, 0), Printer::PrintError);
    EXPECT_EQ(fake->count(UPC_RPC_SEND), 0);
    EXPECT_EQ(printer()->getPrinterState(), RD);
    event(2, UPC_EVENT_READY);
    // The READY event made the controller read the ID of printer 2, which the fixture set to the
    // raster one.
    EXPECT_EQ(printer()->getPrinterModel(), Printer::ModelRaster);
    ASSERT_EQ(printer()->startPrint(asset, 0), Printer::PrintInProgress);
    ASSERT_EQ(fake->count(UPC_RPC_SEND), 1);
    const RpcCall job = fake->calls().back();
    EXPECT_EQ(job.printer, 2u);
    // Guards the two-byte slice below, which would run past the end of a shorter payload.
    ASSERT_GE(job.payload.size(), 2u);
    // 0x1B 0x40 opens a raster job, so a ZPL job sent under the old model would be caught here.
    EXPECT_EQ(std::vector<uint8_t>(job.payload.begin(), job.payload.begin() + 2), (std::vector<uint8_t>{0x1B, 0x40}))
        << "a raster job";
}

// Paper back without the READY that normally follows: ready all the same.
TEST_F(PrinterStates, PaperBackWithoutAReadyReportIsReadyToPrint) {
    enter(NP);
    event(1, UPC_EVENT_PAPER_OK);
    EXPECT_EQ(printer()->getPrinterState(), RD);
    // The model read before the paper ran out is still known, so the print needs no second READY.
    EXPECT_EQ(printer()->startPrint(assetWithResult(), 0), Printer::PrintInProgress);
    EXPECT_EQ(fake->count(UPC_RPC_SEND), 1);
}

struct ModelCase {
    const char* name;
    const char* deviceId;
    int model;
};

class ModelDetection : public PrinterStates, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelDetection, FromTheDeviceId) {
    const ModelCase& c = GetParam();
    // Set before readyPrinter(), because the ID is read when READY is handled; this replaces the
    // ZPL one the fixture gave printer 1.
    fake->setDeviceId(1, c.deviceId);
    readyPrinter(1);
    EXPECT_EQ(printer()->getPrinterModel(), c.model);
    const int result = printer()->startPrint(assetWithResult(), 0);
    if (c.model == Printer::ModelUnknown) {
        // Followed and reported like any other, but nothing prints on it.
        EXPECT_EQ(result, Printer::PrintError);
        EXPECT_EQ(fake->count(UPC_RPC_SEND), 0);
        EXPECT_EQ(printer()->getPrinterState(), RD);
        return;
    }
    ASSERT_EQ(result, Printer::PrintInProgress);
    ASSERT_EQ(fake->count(UPC_RPC_SEND), 1);
    const std::vector<uint8_t> job = fake->calls().back().payload;
    ASSERT_GE(job.size(), 3u);
    if (c.model == Printer::ModelZpl) {
        // Searched for anywhere in the job, so commands ahead of the label do not matter; the
        // raster job is checked at its very start instead.
        EXPECT_NE(std::string(job.begin(), job.end()).find("^XA"), std::string::npos) << "a ZPL job";
    } else {
        EXPECT_EQ(std::vector<uint8_t>(job.begin(), job.begin() + 2), (std::vector<uint8_t>{0x1B, 0x40}))
            << "a raster job";
    }
}

// The model name decides, in exact case. CMD:ZPL is not enough, as the OtherZebra row shows, and
// when both kinds of name occur the raster one wins even if it comes second.
INSTANTIATE_TEST_SUITE_P(
    DeviceIds, ModelDetection,
    ::testing::Values(ModelCase{"PT2430PC", "MFG:Brother;CMD:PT-CBP;MDL:PT-2430PC;CLS:PRINTER;", Printer::ModelRaster},
                      ModelCase{"PTP700", "MFG:Brother;CMD:PT-CBP;MDL:PT-P700;", Printer::ModelRaster},
                      ModelCase{"TLP2824", "MFG:Zebra Technologies;CMD:ZPL;MDL:TLP 2824;", Printer::ModelZpl},
                      ModelCase{"BothNamesRasterFirst", "MDL:TLP 2824;DES:PT-P700 compatible;", Printer::ModelRaster},
                      ModelCase{"CaseMatters", "MFG:Brother;MDL:pt-p700;", Printer::ModelUnknown},
                      ModelCase{"OtherZebra", "MFG:Zebra Technologies;CMD:ZPL;MDL:LP 2844;", Printer::ModelUnknown},
                      ModelCase{"Empty", "", Printer::ModelUnknown}),
    testsupport::CaseName());

TEST_F(PrinterStates, AReadyPrinterReadsItsDeviceIdAgainAndAFailedReadKeepsTheModel) {
    readyPrinter(1);
    ASSERT_EQ(printer()->getPrinterModel(), Printer::ModelZpl);
    // The same printer now answers with another ID, so a controller that kept its first reading
    // would still say ZPL.
    fake->setDeviceId(1, kRasterDeviceId);
    event(1, UPC_EVENT_READY);
    EXPECT_EQ(printer()->getPrinterModel(), Printer::ModelRaster);
    fake->setStatus(UPC_RPC_GET_DEVICE_ID, ObjectIsInUse);
    event(1, UPC_EVENT_READY);
    // The failed read leaves the raster model in place; it does not fall back to unknown, which
    // would stop printing.
    EXPECT_EQ(printer()->getPrinterModel(), Printer::ModelRaster);
    // One read for each of the three READY events, the failed one included; CONNECTED adds none.
    EXPECT_EQ(fake->count(UPC_RPC_GET_DEVICE_ID), 3);
}

TEST_F(PrinterStates, EventsOfAPrinterItDoesNotFollowAreIgnored) {
    // Shown before the first event, so this test records the messages of the connection as well.
    showProbe();
    // Nothing before a connection.
    event(1, UPC_EVENT_READY);
    event(1, UPC_EVENT_NO_PAPER);
    EXPECT_EQ(printer()->getPrinterState(), NC);
    // A READY from a printer that never connected does not even cause its ID to be read.
    EXPECT_EQ(fake->count(UPC_RPC_GET_DEVICE_ID), 0);
    readyPrinter(1);
    // Also shows that the two early events posted nothing, since this is the first time the probe
    // is read.
    EXPECT_EQ(statuses(), (std::vector<int>{S_CONNECTED, S_READY}));
    // Another printer's events.
    event(2, UPC_EVENT_DISCONNECTED);
    event(2, UPC_EVENT_NO_PAPER);
    // From the followed printer this would mean the Error state and a soft reset; from printer 2
    // it must do neither.
    event(2, UPC_EVENT_ERROR);
    event(2, UPC_EVENT_READY);
    EXPECT_EQ(printer()->getPrinterState(), RD);
    EXPECT_EQ(printer()->getPrinterId(), 1u);
    EXPECT_EQ(statuses(), std::vector<int>{});
    EXPECT_EQ(fake->count(UPC_RPC_SOFT_RESET), 0);
    // Until it connects: then it is the one followed, and the first one's go.
    event(2, UPC_EVENT_CONNECTED);
    EXPECT_EQ(printer()->getPrinterId(), 2u);
    event(2, UPC_EVENT_READY);
    EXPECT_EQ(printer()->getPrinterModel(), Printer::ModelRaster);
    // Printer 1 is no longer followed, so its disconnection must not drop printer 2.
    event(1, UPC_EVENT_DISCONNECTED);
    EXPECT_EQ(printer()->getPrinterState(), RD);
    EXPECT_EQ(printer()->getPrinterId(), 2u);
    ASSERT_EQ(printer()->startPrint(assetWithResult(), 0), Printer::PrintInProgress);
    // The job goes to the printer followed now, not to the one that connected first.
    EXPECT_EQ(fake->calls().back().printer, 2u);
}

// Bytes the printer sends, the ID it reports and whether the controller is expected to log them.
struct DataCase {
    const char* name;
    std::vector<uint8_t> data;
    std::string deviceId;
    bool logged;
};

class PrinterData : public PrinterStates, public ::testing::WithParamInterface<DataCase> {};

TEST_P(PrinterData, IsReadAndReportedWhenItIsText) {
    const DataCase& c = GetParam();
    fake->setDeviceId(1, c.deviceId);
    readyPrinter(1);
    // Has to be in place before the event, because the controller reads from the driver while
    // handling it.
    fake->setReadData(c.data);
    ::testing::internal::CaptureStdout();
    // Capture starts after the printer is ready, so output from connecting is not part of what is
    // searched.
    event(1, UPC_EVENT_DATA_RECEIVED);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The data is read once in every case, even when the model is unknown or nothing is logged.
    EXPECT_EQ(fake->count(UPC_RPC_READ), 1);
    // For the five bytes of the Text case this is "Received 5 bytes from label printer".
    const std::string line = "Received " + std::to_string(c.data.size()) + " bytes from label printer\n";
    EXPECT_EQ(out.find(line) != std::string::npos, c.logged) << out;
}

// Text is logged for both known models. A NUL inside the data, no data at all, 1024 bytes or an
// unknown model each keep it out of the log.
INSTANTIATE_TEST_SUITE_P(Data, PrinterData,
                         ::testing::Values(DataCase{"Text", {'0', '3', '0', ',', '0'}, kZplDeviceId, true},
                                           DataCase{"RasterStatus", {'O', 'K'}, kRasterDeviceId, true},
                                           DataCase{"WithANul", {'a', 0, 'b'}, kZplDeviceId, false},
                                           DataCase{"Nothing", {}, kZplDeviceId, false},
                                           DataCase{"TooLong", std::vector<uint8_t>(1024, 'x'), kZplDeviceId, false},
                                           DataCase{"UnknownModel", {'o', 'k'}, "MDL:Other;", false}),
                         testsupport::CaseName());

// Follows the poll through its life: it starts when the paper runs out, goes on through answers
// that change nothing, and ends with PAPER_OK or a disconnection.
TEST_F(PrinterStates, OutOfPaperItAsksForThePortStatusUntilPaperIsBack) {
    auto asked = [&] { return fake->count(UPC_RPC_PORT_STATUS); };
    readyPrinter(1);
    event(1, UPC_EVENT_NO_PAPER);
    ASSERT_EQ(printer()->getPrinterState(), NP);
    // The first request need not come at once, so the test waits for it instead of checking
    // straight after the event.
    ASSERT_TRUE(runUntil([&] { return asked() >= 1; }, 10000)) << "the poll asks while out of paper";
    EXPECT_EQ(fake->calls().back().printer, 1u);
    // The answers while the paper is still out change nothing, and it keeps asking.
    event(1, UPC_EVENT_NO_PAPER);
    event(1, UPC_EVENT_READY);
    // READY does not end the out-of-paper state; if it did, the poll would stop here and the wait
    // below would time out.
    EXPECT_EQ(printer()->getPrinterState(), NP);
    const int before = asked();
    EXPECT_TRUE(runUntil([&] { return asked() > before; }, 10000)) << "asked again";
    event(1, UPC_EVENT_PAPER_OK);
    EXPECT_EQ(printer()->getPrinterState(), RD);
    // Counted after PAPER_OK has been handled, so requests made up to then are not held against
    // the controller.
    const int atPaper = asked();
    // The silence means something only while it is longer than the poll's interval, so a change to
    // that interval has to be matched here and in the wait below.
    runFor(6000);
    EXPECT_EQ(asked(), atPaper) << "no asking once the paper is back";
    // A disconnection ends it as well.
    event(1, UPC_EVENT_NO_PAPER);
    event(1, UPC_EVENT_DISCONNECTED);
    // No PAPER_OK came this time, so the disconnection alone has to stop the poll.
    const int atDisconnection = asked();
    runFor(6000);
    EXPECT_EQ(asked(), atDisconnection);
}

// Without a driver the start gives up after ten tries a second apart.
class NoDriver : public LabelTest {};

TEST_F(NoDriver, TheStartGivesUpAfterTenRetriesAndEveryPrintIsAnError) {
    ::testing::internal::CaptureStdout();
    printer()->setItsMoxUiScreen(screen);
    // Sent by hand because startPrinter() would fail the test when the interface does not open.
    ASSERT_TRUE(printer()->gen(new EvStart()));
    // A failed open is tried again, not given up at once.
    ASSERT_TRUE(runUntil([] { return printer()->getOpenAttempts() >= 2; }, 5000));
    // After a failed attempt the controller is still Opening, which tells waiting for the next try
    // apart from having given up.
    EXPECT_EQ(printer()->getCurrentState(), Printer::Opening);
    // Ten retries a second apart take about ten seconds; the limit leaves room beyond that.
    ASSERT_TRUE(runUntil([] { return printer()->getCurrentState() == Printer::Closed; }, 15000));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The first attempt is not a retry, so ten retries make eleven attempts.
    EXPECT_EQ(printer()->getOpenAttempts(), 1 + Printer::kOpenRetries);
    EXPECT_FALSE(printer()->isRunning());
    EXPECT_FALSE(Pmi_IsOpen());
    size_t lines = 0;
    // Counts the lines in the captured output, one for each failed attempt. The search resumes one
    // character after each hit, so no line is counted twice.
    for (size_t at = out.find("Failed to get RPC connection"); at != std::string::npos;
         at = out.find("Failed to get RPC connection", at + 1))
        ++lines;
    EXPECT_EQ(lines, 11u) << out;
    // Given up after the last attempt: no more follow.
    runFor(5000);
    // The wait spans several retry intervals, so a timer left running would show up as a twelfth
    // attempt.
    EXPECT_EQ(printer()->getOpenAttempts(), 1 + Printer::kOpenRetries);
    // The asset has a stored result, so the error comes from the closed interface and not from the
    // record.
    EXPECT_EQ(printer()->startPrint(assetWithResult(), 0), Printer::PrintError);
    // A window opened now says so.
    showLabelWindow(assetWithResult("LATER"));
    // The window starts its print while it is being constructed, so the refusal shows without any
    // driver event.
    EXPECT_EQ(status(), kError);
}

}  // namespace
}  // namespace labeltest
