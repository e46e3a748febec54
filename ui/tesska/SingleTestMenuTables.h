#pragma once
// What the single-test menus of both families share: the insulation and
// flash menus for this instrument's supply and 110 V socket, and the start
// event behind each entry id of the flash, insulation and leakage menus
// (supply 1 230 V, 2 below 180 V, 3 110 V; class 1 or 2; insulation 1 250 V,
// 2 500 V; flash 1 1500 V, 2 3000 V; leakage 1 differential, 2 touch,
// 3 substitute).
#include "platform/gui/PegMenuDescription.h"

class OMEvent;

namespace singletestmenu {

constexpr int kFlashOptions = 6;
constexpr int kRisoOptions = 12;
constexpr int kIpeOptions = 15;

// The menu descriptions, chosen by the identification's supply voltage and
// 110 V socket (static: they outlive the window).
const PegMenuDescription* flashMenu();
const PegMenuDescription* risoMenu();

// The start event of entry `option`, carrying `window`; null for an id the
// menu does not have.
OMEvent* flashStart(int option, void* window);
OMEvent* risoStart(int option, void* window);
OMEvent* ipeStart(int option, void* window);

}  // namespace singletestmenu
