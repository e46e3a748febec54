// Where the lower layers find the controllers of the layers above them
// without including their headers: the window manager sends the power key to
// the power-button controller and the RPE hot key to the smaller family's
// main menu; windows send their events to a controller by its role.
//
// The composition fills it once, in the GUI kit's initialise hook
// (appInitializeGui), before any window is shown; tests put recorders in.
// Every controller the program builds has its entry; an entry nobody filled
// is null, and sending to it deletes the event.
//
//   MoxControllerRegistry::send(MoxControllerId::PowerButton, new EvMoxPowerButtonOff());
//   OMReactive* menu = MoxControllerRegistry::get(MoxControllerId::TesskaMainMenu);
//
// The entries are atomic: any task may read them at any time.
#pragma once

#include <cstdint>

class MoxController;
class OMEvent;
class OMReactive;

enum class MoxControllerId : uint8_t {
    // The start-up chain and the power controllers of the composition.
    System,
    Ui,
    Startup,
    PowerButton,
    PowerDown,
    // The smaller family (Tesska).
    TesskaStartup,
    TesskaMainMenu,
    TesskaTestGroup,
    // The larger family (Velmor).
    VelmorStartup,
    VelmorMainMenu,
    VelmorTestGroup,
    // The single tests.
    Flash,
    Ipe,
    Rcd,
    Riso,
    Rpe,
    VA,
    Null,
    // Manual calibration and the remote test interface.
    ManualCalibration,
    ShellTest,
    Count
};

class MoxControllerRegistry {
public:
    static constexpr int kCount = static_cast<int>(MoxControllerId::Count);

    // Null empties the entry.
    static void set(MoxControllerId id, OMReactive* controller);
    static OMReactive* get(MoxControllerId id);
    // The entry as a controller (null when empty or not a MoxController).
    static MoxController* getController(MoxControllerId id);
    // Queues `event` to the entry's controller (through its send, so an
    // active controller gets it on its own thread). Without a controller the
    // event is deleted; false then.
    static bool send(MoxControllerId id, OMEvent* event, const void* sender = nullptr);
    // The controller's class name, for traces ("?" outside the table).
    static const char* name(MoxControllerId id);
    // Empties every entry.
    static void clear();
};
