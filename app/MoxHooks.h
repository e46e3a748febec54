// The one place that installs the base's hooks: the database manager as the
// row store of the settings, identity and calibration; the keypad driver
// behind KeypadAccess; and the system functions, which need the power-down
// controller and the fuse monitor together; and what the window manager
// reaches above it (the battery switch of the system-stop screen, the larger
// family's window factory). The program calls it first of
// all (moxStartStaticObjects); test fixtures that run storage, settings or
// controllers without moxmain call it in their set-up. Calling it again
// changes nothing.
#pragma once

class MoxHooks {
public:
    static void install();
};
