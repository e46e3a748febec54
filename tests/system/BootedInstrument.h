// A provisioned instrument booted as scripts/run boots it (moxsim boot of the
// built boot image) in interactive virtual time, driven from outside by moxsim
// commands as a technician drives it by keys: keys, mains, appliance, and the
// display read back with moxsim screenshot and held against reviewed pictures.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace systemtest {

struct MoxsimOutcome {
    int status = -1;
    std::string out, err;
};

// A 320 x 240 picture of the display as RGB triplets, row by row.
using Picture = std::vector<uint8_t>;

// A rectangle of the display (inclusive); empty by default. `next` chains
// one more region to it (null: none), for a picture with values in two places.
struct Region {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    const Region* next = nullptr;
    bool holds(int x, int y) const {
        return (x >= x0 && x <= x1 && y >= y0 && y <= y1) || (next != nullptr && next->holds(x, y));
    }
};

class BootedInstrument {
public:
    // Provisions a new instrument of `model` in a fresh folder under /tmp.
    explicit BootedInstrument(const std::string& model);
    // Stops the target (when it still runs) and removes the folder.
    ~BootedInstrument();
    BootedInstrument(const BootedInstrument&) = delete;
    BootedInstrument& operator=(const BootedInstrument&) = delete;

    // The serial number provisioning makes up is on the smaller family's home
    // page: a fixed one keeps the pictures the same from run to run.
    void fixSerialNumber() const;
    // moxsim boot --virtual-time in a child process; its output goes to log().
    void boot();
    // moxsim stop and the boot's exit status (-1 when it did not exit).
    int stop();
    // Waits for the boot to end by itself (the instrument switched off); its exit status or -1.
    int waitForEnd(int wallMs);
    bool running() const { return pid_ > 0; }

    MoxsimOutcome moxsim(const std::string& args) const;
    // A moxsim command that must succeed (retried while the target is still starting up).
    void command(const std::string& args) const;
    void key(const std::string& name) const { command("key " + name); }

    // Waits (host time, the target runs in virtual time) until the boot's
    // output holds `text`; false after `wallMs`.
    bool waitForLog(const std::string& text, int wallMs = 60000) const;
    std::string log() const;
    std::string root() const { return root_; }

    // The display now (empty when the screenshot failed).
    Picture screenshot() const;
    // Waits until the display shows the reviewed picture `name` (a PNG in
    // the reference folder). With MOX_UPDATE_REFERENCE=1 in the environment
    // the picture is taken instead, once the display has held still for a
    // while, and written there for review. On a mismatch the last display is
    // kept beside the boot's log and the message says where.
    // `skip` (x0, y0, x1, y1, inclusive) leaves a region out of the comparison:
    // measured values, whose last digit the board's noise may change.
    ::testing::AssertionResult showsPicture(const std::string& name, int wallMs = 60000,
                                            const Region& skip = Region{}) const;

private:
    std::string root_;
    pid_t pid_ = -1;
};

// Whether the two pictures are the same picture: each colour of `ref` is
// always one and the same colour in `now`, and no two of them are the same
// there (the display's palette has its own greys). `where` gets the first
// differing pixel.
bool samePicture(const Picture& ref, const Picture& now, std::string* where, const Region& skip = Region{});
Picture readPng(const std::string& path);
bool writePng(const std::string& path, const Picture& rgb);

}  // namespace systemtest
