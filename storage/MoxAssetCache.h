// The instrument's current selections (CurrentParameters rows 1-4: current
// client, current location, serial number, model).
#pragma once

#include "core/MoxString.h"
#include "platform/oxf/OMProtected.h"

class MoxAssetCache {
public:
    static MoxAssetCache& getInstance();
    static void resetInstance();
    int getCurrentClient();
    int getCurrentLocation();
    int setCurrentClient(int index);
    int setCurrentLocation(int index);
    int writeSerialNumber();
    int writeModel();

private:
    MoxAssetCache() = default;
    int readRow(int rowId);
    int writeRow(int rowId, const MoxString& value);
    OMProtected lock_;  // held across database calls, so a kernel lock
};
