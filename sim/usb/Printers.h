// The simulated label printers: a ZPL printer and a P-touch raster printer,
// each a printer-class device (interface class 7, subclass 1) with a bulk OUT
// and a bulk IN endpoint, its IEEE 1284 device ID, the port status (paper
// empty, selected, no error) and the printer-class soft reset. A printer keeps
// each job it receives in its folder of the instrument root; the raster
// printer also writes the label it would print as a PNG.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb/UsbFunction.h"

namespace sim::usb {

// Overrides for tests: what the printer answers instead of its own.
struct PrinterOptions {
    std::string deviceId;  // the device ID text (empty: the model's own)
    uint8_t protocol = 2;  // interface protocol: 1 unidirectional (no IN endpoint), 2 bidirectional
    std::optional<std::vector<uint8_t>> deviceDescriptor;         // GET_DESCRIPTOR(device) answer
    std::optional<std::vector<uint8_t>> configurationDescriptor;  // GET_DESCRIPTOR(configuration) answer
    std::optional<std::vector<uint8_t>> deviceIdReply;            // GET_DEVICE_ID answer, length bytes included
    std::optional<std::vector<InterfaceInfo>> interfaces;         // what the host announces
};

class PrinterFunction : public Function {
public:
    // Port-status bits of the printer class.
    static constexpr uint8_t PaperEmpty = 0x20, Selected = 0x10, NoError = 0x08;

    // Paper out: the port status reads paper empty with the error line active
    // (0x30); back in: 0x18.
    virtual void setPaper(bool present) = 0;
    // A printer fault (not the paper): the error line active until a soft reset.
    virtual void setFault(bool fault) = 0;
    // The next `count` bulk OUT transfers stall.
    virtual void stallOut(int count) = 0;
    virtual uint8_t portStatus() const = 0;

    // What it received: every completed job, and the bytes of the job not yet complete.
    virtual std::vector<std::vector<uint8_t>> jobs() const = 0;
    virtual std::vector<uint8_t> pending() const = 0;
    // The length of every bulk OUT transfer taken, in order.
    virtual std::vector<size_t> transferLengths() const = 0;
    virtual int softResets() const = 0;
    // The files written for the jobs (paths on the host), in order.
    virtual std::vector<std::string> jobFiles() const = 0;
};

std::shared_ptr<PrinterFunction> makeZplPrinter(PrinterOptions options = {});
std::shared_ptr<PrinterFunction> makeRasterPrinter(PrinterOptions options = {});

}  // namespace sim::usb
