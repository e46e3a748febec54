// The start of the main application.
//
//   int main(int argc, char** argv) {
//       moxStartStaticObjects();          // the objects built before everything else
//       PegKit::SetScrollBarWidth(12);
//       return generatedMain(argc, argv);
//   }
//
// Start-up chain: framework initialise, MoxSystemController built and EvStart
// sent to it, the framework's main loop on this task; the system controller
// passes EvStart to MoxUiController, which starts the GUI kit; the kit's
// initialise hook (appInitializeGui) installs fonts and texts, builds the
// window manager and links the 18 controllers; then EvMoxUiStartupBegin goes
// to the start-up dispatcher and the UI thread runs the GUI message loop.
#pragma once

class PegPresentationManager;

// The static objects of the program, in their order (the keypad access; the
// real-time clock before it and the software version after it join here).
// Built explicitly rather than by the order of static initialisers, after
// the base's hooks are installed (MoxHooks).
void moxStartStaticObjects();

// Initialises the framework (1 when it cannot be), sends EvStart to the system
// controller and runs the framework's main loop on the calling task until the
// framework ends; then 0. Its arguments are not used.
int generatedMain(int argc, char** argv);

// The GUI kit's initialise hook: fonts of slots 33..39, the six language
// tables (language 0), the window manager, and the screen linked to the 18
// controllers (building them, and starting the threads of the active ones).
// Run again after a failed kit start, it builds a new window manager on the
// kit's new presentation manager (the old one went with the old one) and
// links that.
void appInitializeGui(PegPresentationManager* pm);
