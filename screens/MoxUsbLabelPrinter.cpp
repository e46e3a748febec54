#include "screens/MoxUsbLabelPrinter.h"

#include <cstdio>
#include <cstring>

#include "core/DatabaseQuery.h"
#include "core/ErrorNumbers.h"
#include "core/MoxEvents.h"
#include "core/MoxInstance.h"
#include "platform/gui/PegKit.h"
#include "platform/gui/PegLock.h"
#include "platform/gui/PegScreen.h"
#include "screens/PrinterManagementInterface.h"
#include "screens/label/LabelFormats.h"
#include "storage/MoxAssetDatabase.h"
#include "storage/MoxCompanyTable.h"
#include "storage/MoxDatabaseManager.h"
#include "ui/screen/MoxUiScreen.h"
#include "usb_printer/UpcProtocol.h"

namespace {

MoxInstance<MoxUsbLabelPrinter> singleton;

constexpr int kInvalidKey = err::DbParam;
// The latest result of an asset: query kind 12, sub-kind 15.
constexpr int32_t kQuerySpecial = 12;
constexpr int32_t kLatestResult = 15;
constexpr int32_t kQueryByValue = 1;

// Columns of the tables read, by their number in the table.
constexpr int kAssetColumns = 11;
constexpr int kAssetIdColumn = 1, kAssetLocationColumn = 6, kAssetRetestColumn = 10;
constexpr int kLocationColumns = 8;
constexpr int kLocationClientColumn = 5, kLocationIdColumn = 6;
constexpr int kClientColumns = 9;
constexpr int kClientIdColumn = 5, kClientPrintDateColumn = 7, kClientPrintNextDateColumn = 8;

// One row of an asset-database table: 0 when a row was read, the read's
// error, or 102 when no row was found (the manager's read succeeds then too).
int selectOneRow(int table, DatabaseQuery* query, void** columns) {
    SelectStatus found;
    const int r =
        MoxDatabaseManager::getInstance().selectRows(DatabaseAsset, table, query, columns, true, &found, nullptr);
    if (r != 0) return r;
    return found.rows > 0 ? 0 : kInvalidKey;
}

void destroyCanvas(PegBitmap* canvas) {
    if (canvas == nullptr) return;
    if (PegScreen* s = PegKit::Screen()) {
        s->DestroyBitmap(canvas);
        return;
    }
    if (canvas->uFlags & BMF_OWNED) {
        delete[] canvas->pStart;
        delete canvas;
    }
}

}  // namespace

MoxUsbLabelPrinter* MoxUsbLabelPrinter::getInstance() {
    return singleton.get([] { return new MoxUsbLabelPrinter; });
}

void MoxUsbLabelPrinter::resetInstance() {
    singleton.reset();
}

MoxUsbLabelPrinter::MoxUsbLabelPrinter() : OMReactive(nullptr), PegThing(PegRect(0, 0, 0, 0)) {
    startBehavior();
}

MoxUsbLabelPrinter::~MoxUsbLabelPrinter() {
    cancelTimeout(retryTimeout);
    cancelTimeout(paperPoll);
    retryTimeout = nullptr;
    paperPoll = nullptr;
    running = 0;
    if (Pmi_IsOpen()) {
        OMProtected::Guard g(lock);
        printerId = 0;
        PMI_Close();
    }
    destroyCanvas(canvas);
    canvas = nullptr;
}

bool MoxUsbLabelPrinter::startBehavior() {
    return OMReactive::startBehavior();
}

void MoxUsbLabelPrinter::rootState_entDef() {
    rootState_subState = Idle;
    rootState_active = Idle;
}

bool MoxUsbLabelPrinter::isTimeoutWanted(const OMTimeout* timeout) {
    if (takeTimeout(retryTimeout, timeout)) {
        arrived = RetryTimeout;
        return true;
    }
    if (takeTimeout(paperPoll, timeout)) {
        arrived = PaperPollTimeout;
        return true;
    }
    return false;
}

// ---- statechart ---------------------------------------------------------------------------

int MoxUsbLabelPrinter::rootState_processEvent() {
    const OMEvent* event = getCurrentEvent();
    if (event == nullptr) return eventNotConsumed;
    const int id = event->getId();
    const bool timeout = id == OMEvent::TimeoutEventId;
    switch (rootState_subState) {
        case Idle:
            if (id == EvStart::Id) {
                rootState_subState = rootState_active = Opening;
                openAttempts = 0;
                tryToOpen();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Opening:
            if (id == EvContinue::Id) {
                running = 1;
                rootState_subState = rootState_active = Running;
                pollPaperLater();
                return eventConsumed;
            }
            if (id == EvShutdown::Id) {
                cancelTimeout(retryTimeout);
                retryTimeout = nullptr;
                printerId = 0;
                PMI_Close();
                rootState_subState = rootState_active = Closed;
                return eventConsumed;
            }
            if (timeout && arrived == RetryTimeout) {
                tryToOpen();
                return eventConsumed;
            }
            return eventNotConsumed;
        case Running:
            if (id == EvShutdown::Id) {
                shutdown();
                return eventConsumed;
            }
            if (timeout && arrived == PaperPollTimeout) {
                {
                    OMProtected::Guard g(lock);
                    const uint32_t followed = printerId;
                    if (printerState == NoPaper && followed != 0) PMI_PortStatus(followed);
                }
                pollPaperLater();
                return eventConsumed;
            }
            return eventNotConsumed;
        default:
            return eventNotConsumed;
    }
}

void MoxUsbLabelPrinter::tryToOpen() {
    const int attempt = ++openAttempts;
    if (openPrinterInterface()) {
        gen(new EvContinue());
        return;
    }
    // The driver program may not have registered its connections yet.
    if (attempt <= kOpenRetries) {
        retryTimeout = scheduleTimeout(kOpenRetryMs);
        if (retryTimeout != nullptr) return;
    }
    gen(new EvShutdown());
}

void MoxUsbLabelPrinter::shutdown() {
    running = 0;
    cancelTimeout(paperPoll);
    paperPoll = nullptr;
    {
        // A print on the GUI side may be in the middle of an RPC: the
        // interface's request area is one.
        OMProtected::Guard g(lock);
        printerId = 0;
        PMI_Close();
    }
    rootState_subState = rootState_active = Closed;
}

bool MoxUsbLabelPrinter::openPrinterInterface() {
    {
        OMProtected::Guard g(lock);
        printerId = 0;
        printerModel = ModelUnknown;
        printerState = NotConnected;
    }
    return PMI_Open(&MoxUsbLabelPrinter::eventCallback) == 0;
}

void MoxUsbLabelPrinter::eventCallback(uint32_t printerId, uint32_t event) {
    if (MoxUsbLabelPrinter* p = singleton.peek()) p->onPrinterEvent(printerId, event);
}

// ---- requests and events ----------------------------------------------------------------------

int MoxUsbLabelPrinter::startPrint(int asset, int copy) {
    if (asset == 0 || !isRunning()) return PrintError;
    // The kit's lock first: windows call with it held, and the raster label
    // draws into a kit bitmap under the printer lock.
    PegLockGuard kit;
    int status = 0;
    int result;
    {
        OMProtected::Guard g(lock);
        assetIndex = asset;
        secondCopy = copy;
        result = runPrinterStateMachine(PrintRequest, &status);
    }
    if (status != 0) postStatus(status);
    return result;
}

void MoxUsbLabelPrinter::onPrinterEvent(uint32_t id, uint32_t event) {
    int status = 0;
    {
        OMProtected::Guard g(lock);
        if (event == UPC_EVENT_CONNECTED) {
            // Another printer's model is its own: until its READY has read
            // its device ID, nothing is printed on it in the last one's format.
            if (id != printerId) printerModel = ModelUnknown;
            printerId = id;
        } else if (printerId == 0 || id != printerId) {
            return;
        }
        runPrinterStateMachine(event, &status);
    }
    // The screen only once the printer lock is released.
    if (status != 0) postStatus(status);
    pollPaperLater();
}

int MoxUsbLabelPrinter::takePendingFlag() {
    return pendingRedraw.exchange(0);
}

MoxUiScreen* MoxUsbLabelPrinter::screen() const {
    MoxUiScreen* s = itsMoxUiScreen.load();
    return s != nullptr ? s : MoxUiScreen::getInstance();
}

void MoxUsbLabelPrinter::postStatus(int status) {
    MoxUiScreen* s = screen();
    if (s == nullptr) return;
    // Under the screen's lock, so the window cannot go before its message is queued.
    MoxUiScreen::Lock guard(*s);
    MoxUiWindow* window = s->getCurrentWindow();
    if (window == nullptr) return;
    PegKit::Post(PegMessage(static_cast<uint16_t>(status), window));
}

void MoxUsbLabelPrinter::pollPaperLater() {
    if (printerState != NoPaper || !isRunning() || paperPoll != nullptr) return;
    paperPoll = scheduleTimeout(kPaperPollMs);
}

// ---- printer state machine ----------------------------------------------------------------------

int MoxUsbLabelPrinter::runPrinterStateMachine(uint32_t event, int* status) {
    *status = 0;
    if (event > PrintRequest) return PrintError;
    switch (printerState.load()) {
        case NotConnected:
            return handleNotConnected(event, status);
        case Ready:
            return handleReady(event, status);
        case Printing:
            return handlePrinting(event, status);
        case NoPaper:
            return handleNoPaper(event, status);
        case Error:
            return handleError(event, status);
        default:
            return PrintError;
    }
}

void MoxUsbLabelPrinter::clearPrinter() {
    printerId = 0;
    printerModel = ModelUnknown;
}

void MoxUsbLabelPrinter::resetPrinter() {
    PMI_SoftReset(printerId);
}

int MoxUsbLabelPrinter::handleNotConnected(uint32_t event, int* status) {
    if (event == UPC_EVENT_CONNECTED) {
        printerState = Ready;
        *status = StatusConnected;
    }
    return PrintNotConnected;
}

int MoxUsbLabelPrinter::handleReady(uint32_t event, int* status) {
    switch (event) {
        case UPC_EVENT_DISCONNECTED:
            clearPrinter();
            printerState = NotConnected;
            *status = StatusNotConnected;
            break;
        case UPC_EVENT_READY:
            detectModel();
            *status = StatusReady;
            break;
        case UPC_EVENT_SEND_FAILED:
        case UPC_EVENT_ERROR:
            resetPrinter();
            printerState = Error;
            *status = StatusError;
            break;
        case UPC_EVENT_DATA_RECEIVED:
            readPrinterData();
            break;
        case UPC_EVENT_NO_PAPER:
            printerState = NoPaper;
            *status = StatusNoPaper;
            break;
        case PrintRequest:
            if (!printLabel()) return PrintError;
            printerState = Printing;
            break;
        default:
            break;
    }
    return PrintInProgress;
}

int MoxUsbLabelPrinter::handlePrinting(uint32_t event, int* status) {
    switch (event) {
        case UPC_EVENT_DISCONNECTED:
            clearPrinter();
            printerState = NotConnected;
            *status = StatusNotConnected;
            break;
        case UPC_EVENT_READY:
            printerState = Ready;
            *status = StatusReady;
            break;
        case UPC_EVENT_SEND_FAILED:
        case UPC_EVENT_ERROR:
            resetPrinter();
            printerState = Error;
            *status = StatusError;
            break;
        case UPC_EVENT_DATA_RECEIVED:
            readPrinterData();
            break;
        case UPC_EVENT_NO_PAPER:
            printerState = NoPaper;
            *status = StatusNoPaper;
            break;
        default:
            break;
    }
    return PrintError;
}

int MoxUsbLabelPrinter::handleNoPaper(uint32_t event, int* status) {
    switch (event) {
        case UPC_EVENT_DISCONNECTED:
            clearPrinter();
            printerState = NotConnected;
            *status = StatusNotConnected;
            break;
        case UPC_EVENT_SEND_FAILED:
        case UPC_EVENT_ERROR:
            resetPrinter();
            printerState = Error;
            *status = StatusError;
            break;
        case UPC_EVENT_DATA_RECEIVED:
            readPrinterData();
            break;
        case UPC_EVENT_PAPER_OK:
            // Ready again, but quietly: the driver reports the port status
            // with PAPER_OK followed by READY, and that READY (Ready: the
            // model read again, StatusReady) is the one ready report a
            // waiting window gets. Two would make it take the second for the
            // end of the print it starts on the first.
            printerState = Ready;
            break;
        default:
            break;
    }
    return PrintNoPaper;
}

int MoxUsbLabelPrinter::handleError(uint32_t event, int* status) {
    switch (event) {
        case UPC_EVENT_DISCONNECTED:
            clearPrinter();
            printerState = NotConnected;
            *status = StatusNotConnected;
            break;
        case UPC_EVENT_READY:
            printerState = Ready;
            *status = StatusReady;
            break;
        case UPC_EVENT_DATA_RECEIVED:
            readPrinterData();
            break;
        default:
            break;
    }
    return PrintError;
}

// ---- the printer ------------------------------------------------------------------------------------

void MoxUsbLabelPrinter::detectModel() {
    std::memset(deviceId, 0, 4);
    uint32_t length = kDeviceIdCapacity;
    if (PMI_GetDeviceID(printerId, deviceId, &length) != Success) return;
    deviceId[length < kDeviceIdCapacity ? length : kDeviceIdCapacity - 1] = 0;
    const char* text = reinterpret_cast<const char*>(deviceId);
    if (std::strstr(text, "PT-2430PC") != nullptr || std::strstr(text, "PT-P700") != nullptr)
        printerModel = ModelRaster;
    else if (std::strstr(text, "TLP 2824") != nullptr)
        printerModel = ModelZpl;
    else
        printerModel = ModelUnknown;
}

void MoxUsbLabelPrinter::readPrinterData() {
    uint32_t length = kReceivedCapacity;
    if (PMI_Read(printerId, receivedData, &length) != Success) return;
    if (length < 1 || length >= kReceivedCapacity) return;
    if (std::memchr(receivedData, 0, length) != nullptr) return;
    const int model = printerModel;
    if (model != ModelRaster && model != ModelZpl) return;
    std::printf("Received %d bytes from label printer\n", static_cast<int>(length));
    std::fflush(stdout);
}

// ---- the label ----------------------------------------------------------------------------------------

bool MoxUsbLabelPrinter::printLabel() {
    pendingRedraw = 0;
    CompanyRecord company;
    if (MoxCompanyTable::readCompany(company) != 0) return false;
    const int model = printerModel;
    if (model != ModelRaster && model != ModelZpl) return false;
    if (readLastTestResult(assetIndex) != 0 || TestResultIndex == 0) return false;
    if (readAsset(assetIndex) != 0) return false;
    if (readLocation(LocationIndex) != 0) return false;
    if (readClient(ClientIndex) != 0) return false;

    label::LabelData data;
    data.companyName = company.Name;
    data.labelText = company.LabelText;
    data.assetId = AssetId;
    data.retestFrequency = RetestFrequency;
    data.printDate = PrintDate;
    data.printNextDate = PrintNextDate;
    data.dateTime = DateTime;
    data.overallResult = OverallResult;
    data.userName = UserName;
    data.licenceNumber = LicenceNumber;
    const int length = model == ModelZpl ? label::buildZplLabel(data, output, sizeof output)
                                         : label::buildRasterLabel(*this, canvas, data, secondCopy != 0, output,
                                                                   sizeof output, &lastRasterLine);
    if (length <= 0) return false;
    return PMI_Send(printerId, output, static_cast<uint32_t>(length)) == Success;
}

int MoxUsbLabelPrinter::readLastTestResult(int32_t key) {
    TestResultIndex = 0;
    ResultAssetIndex = 0;
    DateTime = 0;
    OverallResult = 0;
    RepairCode = 0;
    UserNotes.clear();
    UserName.clear();
    LicenceNumber.clear();
    if (key < 1) return kInvalidKey;
    void* columns[8] = {&TestResultIndex, &ResultAssetIndex, &DateTime, &OverallResult,
                        &RepairCode,      &UserNotes,        &UserName, &LicenceNumber};
    DatabaseQuery q;
    q.kind = kQuerySpecial;
    q.subKind = kLatestResult;
    q.index = key;
    return selectOneRow(MoxAssetDatabase::TableTestResult, &q, columns);
}

int MoxUsbLabelPrinter::readAsset(int32_t key) {
    AssetId.clear();
    LocationIndex = 0;
    RetestFrequency = 0;
    if (key == 0) return kInvalidKey;
    void* columns[kAssetColumns] = {};
    columns[kAssetIdColumn] = &AssetId;
    columns[kAssetLocationColumn] = &LocationIndex;
    columns[kAssetRetestColumn] = &RetestFrequency;
    const int32_t selected[] = {kAssetIdColumn, kAssetLocationColumn, kAssetRetestColumn};
    DatabaseQuery q;
    q.kind = kQueryByValue;
    q.column = 0;
    q.value = &key;
    q.selectCount = 3;
    q.selectColumns = selected;
    return selectOneRow(MoxAssetDatabase::TableAsset, &q, columns);
}

int MoxUsbLabelPrinter::readLocation(int32_t key) {
    LocationId.clear();
    ClientIndex = 0;
    if (key < 1) return kInvalidKey;
    void* columns[kLocationColumns] = {};
    columns[kLocationIdColumn] = &LocationId;
    columns[kLocationClientColumn] = &ClientIndex;
    const int32_t selected[] = {kLocationIdColumn, kLocationClientColumn};
    DatabaseQuery q;
    q.kind = kQueryByValue;
    q.column = 0;
    q.value = &key;
    q.selectCount = 2;
    q.selectColumns = selected;
    return selectOneRow(MoxAssetDatabase::TableLocation, &q, columns);
}

int MoxUsbLabelPrinter::readClient(int32_t key) {
    ClientId.clear();
    PrintDate = 0;
    PrintNextDate = 0;
    if (key < 1) return kInvalidKey;
    void* columns[kClientColumns] = {};
    columns[kClientIdColumn] = &ClientId;
    columns[kClientPrintDateColumn] = &PrintDate;
    columns[kClientPrintNextDateColumn] = &PrintNextDate;
    const int32_t selected[] = {kClientIdColumn, kClientPrintDateColumn, kClientPrintNextDateColumn};
    DatabaseQuery q;
    q.kind = kQueryByValue;
    q.column = 0;
    q.value = &key;
    q.selectCount = 3;
    q.selectColumns = selected;
    return selectOneRow(MoxAssetDatabase::TableClient, &q, columns);
}
