/*
 * Turns a menu choice into a test start event in two steps. bySupply picks one of three static
 * menus from the working supply voltage and the 110 V socket, and the id of the chosen entry then
 * indexes a code table whose row fills the event. Menu ids and row positions must therefore change
 * together. Id 0 marks an entry that only opens a submenu, so row 0 of each table is filler and
 * the start functions refuse it.
 */
#include "ui/tesska/SingleTestMenuTables.h"

#include "core/MoxEvents.h"
#include "core/MoxIdentification.h"
#include "platform/gui/PegTypes.h"
#include "ui/texts/MoxUiTextIds.h"

namespace singletestmenu {
namespace {

// Closes each menu list below in place of a text id, so no real entry may use it.
constexpr int kEnd = -1;
constexpr uint16_t kOn = AF_ENABLED;
constexpr int kLowSupplyVolts = 180;

// UI texts of the entries.
enum : int {
    App110V = txt::N110VAppliance,
    App230V = txt::N230VAppliance,
    Flash1500 = txt::Flash1500Vac,
    Flash3000 = txt::Flash3000Vac,
    ClassI250 = txt::ClassI250V,
    ClassI500 = txt::ClassI500V,
    ClassII250 = txt::ClassIi250V,
    ClassII500 = txt::ClassIi500V,
};

// Flash: option id -> voltage, supply.
struct FlashCodes {
    int voltage;
    int supply;
};
// Indexed directly by option id: 5 gives {2, 2}, which is 3000 V on a supply below 180 V. A row
// left out at the end would still compile and read as zeros.
constexpr FlashCodes kFlash[kFlashOptions + 1] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};

// Both ids lead to rows with supply code 2.
const PegMenuDescription kFlashLowSupply[] = {
    {Flash3000, 5, kOn, nullptr}, {Flash1500, 2, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kFlash3000BySocket[] = {
    {App110V, 6, kOn, nullptr}, {App230V, 4, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kFlash1500BySocket[] = {
    {App110V, 3, kOn, nullptr}, {App230V, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
// The voltage entries carry id 0 and a submenu; the id that counts is the leaf's. Flash 3000
// followed by 110V Appliance gives 6, row {2, 3}.
const PegMenuDescription kFlashWith110V[] = {
    {Flash3000, 0, kOn, kFlash3000BySocket}, {Flash1500, 0, kOn, kFlash1500BySocket}, {kEnd, 0, 0, nullptr}};
// Uses the same ids, 4 and 1, as the 230V Appliance leaves above, so both routes start the same
// test.
const PegMenuDescription kFlashMains[] = {
    {Flash3000, 4, kOn, nullptr}, {Flash1500, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};

// Insulation: option id -> voltage, class, supply.
struct RisoCodes {
    int voltage;
    int applianceClass;
    int supply;
};
// The ids follow no simple formula: 1-4 and 7-10 alternate supply codes 1 and 3, while the rows
// for a supply below 180 V sit at 5, 6, 11 and 12. For example, id 9 is {1, 2, 1}: 250 V, class 2,
// 230 V supply.
constexpr RisoCodes kRiso[kRisoOptions + 1] = {{0, 0, 0},                                   //
                                               {2, 1, 1}, {2, 1, 3}, {2, 2, 1}, {2, 2, 3},  // 1-4
                                               {2, 1, 2}, {2, 2, 2},                        // 5-6
                                               {1, 1, 1}, {1, 1, 3}, {1, 2, 1}, {1, 2, 3},  // 7-10
                                               {1, 1, 2}, {1, 2, 2}};                       // 11-12

// Listed by descending id, so the position on screen says nothing about the row: the first entry
// is 12, row {1, 2, 2}.
const PegMenuDescription kRisoLowSupply[] = {{ClassII250, 12, kOn, nullptr},
                                             {ClassI250, 11, kOn, nullptr},
                                             {ClassII500, 6, kOn, nullptr},
                                             {ClassI500, 5, kOn, nullptr},
                                             {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassII250[] = {
    {App110V, 10, kOn, nullptr}, {App230V, 9, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassI250[] = {{App110V, 8, kOn, nullptr}, {App230V, 7, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassII500[] = {
    {App110V, 4, kOn, nullptr}, {App230V, 3, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
const PegMenuDescription kClassI500[] = {{App110V, 2, kOn, nullptr}, {App230V, 1, kOn, nullptr}, {kEnd, 0, 0, nullptr}};
// Class I 500 V followed by 110V Appliance ends at leaf 2, row {2, 1, 3}.
const PegMenuDescription kRisoWith110V[] = {{ClassII250, 0, kOn, kClassII250},
                                            {ClassI250, 0, kOn, kClassI250},
                                            {ClassII500, 0, kOn, kClassII500},
                                            {ClassI500, 0, kOn, kClassI500},
                                            {kEnd, 0, 0, nullptr}};
const PegMenuDescription kRisoMains[] = {{ClassII250, 9, kOn, nullptr},
                                         {ClassI250, 7, kOn, nullptr},
                                         {ClassII500, 3, kOn, nullptr},
                                         {ClassI500, 1, kOn, nullptr},
                                         {kEnd, 0, 0, nullptr}};

// Leakage: option id -> supply, class, method.
struct IpeCodes {
    int supply;
    int applianceClass;
    int method;
};
// Supply comes first here but last in the other two tables. It cycles 1, 2, 3 within each group of
// three, so id 8 is {2, 2, 2}: supply below 180 V, class 2, touch leakage. Touch leakage has rows
// for class 2 only.
constexpr IpeCodes kIpe[kIpeOptions + 1] = {{0, 0, 0},                         //
                                            {1, 1, 1}, {2, 1, 1}, {3, 1, 1},   // 1-3
                                            {1, 2, 1}, {2, 2, 1}, {3, 2, 1},   // 4-6
                                            {1, 2, 2}, {2, 2, 2}, {3, 2, 2},   // 7-9
                                            {1, 1, 3}, {2, 1, 3}, {3, 1, 3},   // 10-12
                                            {1, 2, 3}, {2, 2, 3}, {3, 2, 3}};  // 13-15

// One of three menus: below 180 V, with the 110 V socket, or the plain one.
const PegMenuDescription* bySupply(const PegMenuDescription* low, const PegMenuDescription* with110V,
                                   const PegMenuDescription* mains) {
    const MoxIdentification& id = MoxIdentification::getInstance();
    // Tested first, so a low supply wins even when the 110 V socket is present. 179 V gives the
    // low menu; exactly 180 V goes on to the socket test.
    if (id.getWorkingSupplyVoltage() < kLowSupplyVolts) return low;
    if (id.getTestSocket110V()) return with110V;
    return mains;
}

}  // namespace

const PegMenuDescription* flashMenu() {
    return bySupply(kFlashLowSupply, kFlashWith110V, kFlashMains);
}

const PegMenuDescription* risoMenu() {
    return bySupply(kRisoLowSupply, kRisoWith110V, kRisoMains);
}

// Creates a new event for the caller to pass on; the window pointer is only carried along.
OMEvent* flashStart(int option, void* window) {
    if (option < 1 || option > kFlashOptions) return nullptr;
    return new EvFlashStart(window, kFlash[option].voltage, kFlash[option].supply);
}

OMEvent* risoStart(int option, void* window) {
    if (option < 1 || option > kRisoOptions) return nullptr;
    const RisoCodes& o = kRiso[option];
    // All three codes are ints, so the compiler would not notice two of them swapped.
    return new EvRisoStart(window, o.voltage, o.applianceClass, o.supply);
}

OMEvent* ipeStart(int option, void* window) {
    if (option < 1 || option > kIpeOptions) return nullptr;
    const IpeCodes& o = kIpe[option];
    return new EvIpeStart(window, o.supply, o.applianceClass, o.method);
}

}  // namespace singletestmenu
