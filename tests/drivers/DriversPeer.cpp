// A second program on the target that drives the relays through the driver
// library, as the service shell does beside the main application.
//   drivers_peer hold-relays MS RELAY   take "RelayDriverMutex", register
//                                       "PeerHoldsRelays", hold it MS ms,
//                                       release it and set RELAY
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drivers/Relay.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Settings.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "hold-relays") != 0) {
        std::printf("usage: drivers_peer hold-relays MS RELAY\n");
        return 2;
    }
    int holdMs = std::atoi(argv[2]);
    int relay = std::atoi(argv[3]);
    std::string pw = settings::get("rm_password");
    if (int rc = Relay_Init()) {
        std::printf("Relay_Init failed: %d\n", rc);
        return 1;
    }
    Semaphore shared = 0, holding = 0;
    if (RequestResource(&shared, "RelayDriverMutex", pw.c_str()) != Success) return 1;
    if (WaitForSemaphore(shared) != Success) return 1;
    CreateSemaphore(0, &holding);
    RegisterResource(holding, "PeerHoldsRelays", pw.c_str());
    SleepMilliseconds(static_cast<Value>(holdMs));
    ReleaseSemaphore(shared);
    int rc = Relay_Set(relay);
    std::printf("peer Relay_Set(%d) = %d\n", relay, rc);
    std::fflush(stdout);
    SleepMilliseconds(10);
    return rc;
}
