/*
 * Emulates a USB disk over the Bulk-Only Transport, with an ordinary file as its medium. The
 * host's 31-byte command wrapper arrives in transferOut, takeCommandLocked checks it and
 * executeLocked turns it into an Intent, which says how many bytes move, in which direction and
 * from where. An optional data stage follows, and transferIn then hands out the status wrapper and
 * returns to the command phase. A transfer that comes too early is answered Pending, and
 * port_->ready announces the endpoint later. The phase, halts, counters and planned faults are
 * shared under mutex_, which the methods ending in Locked expect to be held already.
 */
#include "sim/usb/MassStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/usb/Devices.h"

namespace sim::usb {

namespace {

// Class requests.
constexpr uint8_t kMassStorageReset = 0xff, kGetMaxLun = 0xfe;
// SCSI operation codes.
constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kModeSense6 = 0x1a,
                  kReadCapacity10 = 0x25, kRead10 = 0x28, kWrite10 = 0x2a;

// Fields of the USB wrappers are little-endian, while fields inside a SCSI command block are
// big-endian, so each side has its own helpers.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint32_t be32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted left by 24 does not
    // fit a signed int. Bytes 00 00 01 02 give 258.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The shortest command block of each command taken.
size_t commandLength(uint8_t opcode) {
    // executeLocked compares the wrapper's command length with this before it reads any field, so
    // an opcode added here needs a length that covers the highest byte its case uses. Opcodes not
    // listed count as 10 bytes.
    switch (opcode) {
        case kTestUnitReady:
        case kRequestSense:
        case kInquiry:
        case kModeSense6:
            return 6;
        default:
            return 10;
    }
}

}  // namespace

// Takes over the descriptor, which the destructor closes.
UsbKey::UsbKey(std::string path, int fd, uint64_t blocks, bool readOnly)
    : path_(std::move(path)), fd_(fd), blocks_(blocks), readOnly_(readOnly) {}

UsbKey::~UsbKey() {
    ::close(fd_);
}

// Returns null with a message in error when the path cannot serve as a disk. After the descriptor
// is opened, each failing path has to close it, until the UsbKey takes it over.
std::shared_ptr<UsbKey> UsbKey::open(const std::string& path, bool readOnly, std::string& error) {
    struct stat before {};
    // The type is checked before opening because opening a FIFO can block and opening a device
    // node can have side effects. A failing stat is let through, so that the open below reports
    // the reason through errno.
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        error = "usbkey: " + path + " is not an image file";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        error = "usbkey: cannot open " + path + ": " + std::strerror(errno) +
                (errno == EACCES || errno == EROFS ? " (add the word ro to plug it read-only)" : "");
        return nullptr;
    }
    struct stat st {};
    // Checked again on the open descriptor, since the path may have come to name something else
    // after the first check. The size used below also comes from this call.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "usbkey: " + path + " is not an image file";
        return nullptr;
    }
    // READ CAPACITY(10) gives at most 2^32 blocks.
    const uint64_t blocks = std::min<uint64_t>(static_cast<uint64_t>(st.st_size) / kBlockSize, uint64_t{1} << 32);
    // The division drops a partial last block: 1000 bytes give one block and 511 give none. With
    // at least one block guaranteed, blocks_ - 1 cannot wrap in READ CAPACITY or in the
    // media-error command.
    if (blocks == 0) {
        ::close(fd);
        error = "usbkey: " + path + " holds no whole block of 512 bytes";
        return nullptr;
    }
    return std::shared_ptr<UsbKey>(new UsbKey(path, fd, blocks, readOnly));
}

std::string UsbKey::describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return "usbkey " + path_ + ": " + std::to_string(blocks_) + " blocks" + (readOnly_ ? " (read-only)" : "") + ", " +
           std::to_string(reads_) + (reads_ == 1 ? " read, " : " reads, ") + std::to_string(writes_) +
           (writes_ == 1 ? " write" : " writes");
}

uint16_t UsbKey::vendorId() const {
    return kTestVendor;
}
uint16_t UsbKey::productId() const {
    return kUsbKeyProduct;
}

std::vector<uint8_t> UsbKey::deviceDescriptor() const {
    return buildDeviceDescriptor(vendorId(), productId(), 0x0100);
}

std::vector<InterfaceInfo> UsbKey::interfaces() const {
    InterfaceInfo i;
    // Class 8 is mass storage, subclass 6 the SCSI transparent command set and protocol 0x50 the
    // Bulk-Only Transport.
    i.interfaceClass = 8;
    i.subClass = 6;
    i.protocol = 0x50;
    i.endpoints.push_back({kInEndpoint, EndpointType::Bulk, 64});
    i.endpoints.push_back({kOutEndpoint, EndpointType::Bulk, 64});
    return {i};
}

std::vector<uint8_t> UsbKey::configurationDescriptor() const {
    return buildConfigurationDescriptor({{interfaces()[0], {}}}, 0x80, 50);  // bus-powered, 100 mA
}

int UsbKey::reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}
int UsbKey::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}
// An endpoint other than the two bulk ones is reported as not halted.
bool UsbKey::halted(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endpoint == kInEndpoint ? inHalted_ : endpoint == kOutEndpoint ? outHalted_ : false;
}
bool UsbKey::awaitingReset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return awaitingReset_;
}

// Ends the current command. An OUT transfer that was put off while the command ran is queued for
// ready(), and the caller must send notify_ on after it has released the lock.
void UsbKey::toCommandPhaseLocked() {
    phase_ = Phase::Command;
    intent_ = Intent{};
    if (outWaiting_) {
        outWaiting_ = false;
        notify_.push_back(kOutEndpoint);
    }
}

// Marks the command as failed and keeps the reason for a later REQUEST SENSE. The whole Sense is
// replaced, so hasInfo and info have to be set after this call.
void UsbKey::failLocked(uint8_t key, uint8_t asc, uint8_t ascq) {
    status_ = 1;
    sense_ = Sense{key, asc, ascq};
}

// Answers the two class requests of the transport and stalls the others.
Answer UsbKey::control(const Setup& setup, std::vector<uint8_t>& data) {
    std::vector<uint8_t> notify;
    Answer answer = Answer::Stall;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // First step of reset recovery: the host sends this reset, then clears the halt of both
        // bulk endpoints. Until the reset has come, clearHalt ignores the host after an invalid
        // wrapper.
        if (setup.requestType == 0x21 && setup.request == kMassStorageReset && setup.value == 0 && setup.length == 0) {
            // The halts stay until the host clears them.
            awaitingReset_ = false;
            toCommandPhaseLocked();
            answer = Answer::Ack;
        } else if (setup.requestType == 0xa1 && setup.request == kGetMaxLun && setup.value == 0 && setup.length >= 1) {
            // The value is the highest unit number, so 0 means one unit. takeCommandLocked refuses
            // other units accordingly.
            data.assign(1, 0);
            answer = Answer::Ack;
        }
        // The list is moved out under the lock and ready() is called after its release, because
        // mutex_ is not recursive and a call from there back into this object would deadlock.
        notify.swap(notify_);
    }
    for (uint8_t e : notify)
        if (port_ != nullptr) port_->ready(e);
    return answer;
}

void UsbKey::clearHalt(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (awaitingReset_) return;  // only reset recovery clears these
    if (endpoint == kInEndpoint) inHalted_ = false;
    if (endpoint == kOutEndpoint) outHalted_ = false;
}

// Decides the outcome of a command without moving any image data: failures set status_ and sense_
// and return an empty Intent, while reads and writes return the byte range for the data stage. The
// caller has checked that cb holds at least one byte.
UsbKey::Intent UsbKey::executeLocked(const uint8_t* cb, size_t cbLength) {
    Intent intent;
    const uint8_t opcode = cb[0];
    status_ = 0;
    // Sense data lasts until the next command, except that REQUEST SENSE has to find it still
    // there.
    if (opcode != kRequestSense) sense_ = Sense{};
    if (cbLength < commandLength(opcode)) {
        failLocked(kSenseIllegalRequest, 0x24);  // invalid field in the command block
        return intent;
    }
    // Cuts a reply to the allocation length of the command block, which is not an error. An
    // allocation of 0 leaves no data to send.
    auto reply = [&](std::vector<uint8_t> bytes, size_t allocation) {
        if (bytes.size() > allocation) bytes.resize(allocation);
        intent.direction = Direction::In;
        intent.length = bytes.size();
        intent.data = std::move(bytes);
    };
    switch (opcode) {
        case kTestUnitReady:
            if (notReady_ > 0) {
                --notReady_;
                failLocked(kSenseNotReady, 0x04, 0x01);  // becoming ready
            }
            break;
        case kRequestSense: {
            std::vector<uint8_t> s(18, 0);
            // The top bit tells the host that bytes 3 to 6 hold a valid block address, which is
            // the case only after a planned media error.
            s[0] = static_cast<uint8_t>(0x70 | (sense_.hasInfo ? 0x80 : 0));
            s[2] = sense_.key;
            s[3] = static_cast<uint8_t>(sense_.info >> 24);
            s[4] = static_cast<uint8_t>(sense_.info >> 16);
            s[5] = static_cast<uint8_t>(sense_.info >> 8);
            s[6] = static_cast<uint8_t>(sense_.info);
            // Counts the bytes after this one: 18 in all less the first 8.
            s[7] = 10;  // additional length
            s[12] = sense_.asc;
            s[13] = sense_.ascq;
            // Sense data is reported once; a second REQUEST SENSE finds it empty.
            sense_ = Sense{};
            reply(std::move(s), cb[4]);
            break;
        }
        case kInquiry: {
            if ((cb[1] & 0x01) != 0) {  // vital product data: not kept
                failLocked(kSenseIllegalRequest, 0x24);
                break;
            }
            // The fifth byte, 31, counts the bytes after it: 8 here plus 28 of text make 36, less
            // the first 5. The text is three fields padded with spaces, 8 for the vendor, 16 for
            // the product and 4 for the revision, so a new name must keep these widths.
            std::vector<uint8_t> q{0x00, 0x80, 0x04, 0x02, 31, 0, 0, 0};  // disk, removable, SPC-2
            const char* ids = "MOXSIM  USB KEY         1.00";
            q.insert(q.end(), ids, ids + 28);
            reply(std::move(q), be16(cb + 3));
            break;
        }
        case kReadCapacity10: {
            std::vector<uint8_t> c;
            // The reply carries the address of the last block, not the number of blocks: an image
            // of 2048 blocks gives 2047. This also lets the limit of 2^32 blocks fit into 32 bits.
            putBe32(c, static_cast<uint32_t>(blocks_ - 1));
            putBe32(c, kBlockSize);
            reply(std::move(c), 8);
            break;
        }
        case kModeSense6:
            // A bare four-byte header with no pages: 3 bytes follow the first, and 0x80 in the
            // third is the write-protect bit.
            reply({3, 0, static_cast<uint8_t>(readOnly_ ? 0x80 : 0x00), 0}, cb[4]);
            break;
        case kRead10:
        case kWrite10: {
            const bool write = opcode == kWrite10;
            // Kept in 64 bits so that lba + count cannot wrap around for addresses near 2^32.
            const uint64_t lba = be32(cb + 2);
            const uint64_t count = be16(cb + 7);
            if (write && readOnly_) {
                failLocked(kSenseDataProtect, 0x27);  // write protected
                break;
            }
            // With 1000 blocks, address 996 and count 8 end at 1004 and fail. A count of 0 moves
            // nothing but still needs an existing address.
            if (lba + count > blocks_ || (count == 0 && lba >= blocks_)) {
                failLocked(kSenseIllegalRequest, 0x21);  // logical block address out of range
                break;
            }
            const auto& bad = write ? writeErrors_ : readErrors_;
            // Finds the first bad block at or after lba. For lba 100 and count 8, a bad block 105
            // fails the command and is reported in info, while 108 lies just outside. The command
            // fails as a whole, before any data moves.
            const auto hit = bad.lower_bound(lba);
            if (hit != bad.end() && *hit < lba + count) {
                failLocked(kSenseMediumError, write ? 0x0c : 0x11);  // write error / unrecovered read error
                sense_.hasInfo = true;
                sense_.info = static_cast<uint32_t>(*hit);
                break;
            }
            if (count == 0) {
                (write ? writes_ : reads_) += 1;
                break;
            }
            intent.direction = write ? Direction::Out : Direction::In;
            intent.length = static_cast<size_t>(count * kBlockSize);
            intent.fromImage = true;
            intent.offset = lba * kBlockSize;
            if (!write && shortRead_ > 0) {
                --shortRead_;
                intent.shortRead = true;
            }
            break;
        }
        default:
            failLocked(kSenseIllegalRequest, 0x20);  // invalid command operation code
            break;
    }
    return intent;
}

// Checks the wrapper, runs the command and then compares what the host announced with what the
// command wants, which settles the next phase, the status and the halts.
Answer UsbKey::takeCommandLocked(const uint8_t* data, size_t length) {
    // The length is tested first, so the other tests read only bytes that exist. The 31 bytes are
    // a 15-byte header and room for 16 command bytes.
    if (length != 31 || le32(data) != kCbwSignature || data[14] == 0 || data[14] > 16) {
        // Not a valid wrapper: both endpoints stall until reset recovery.
        inHalted_ = outHalted_ = true;
        awaitingReset_ = true;
        if (inWaiting_) {  // a waiting IN transfer learns of the stall
            inWaiting_ = false;
            notify_.push_back(kInEndpoint);
        }
        return Answer::Stall;
    }
    // Repeated in the status wrapper, where the host uses it to match the status to its command.
    tag_ = le32(data + 4);
    hostLength_ = le32(data + 8);
    const bool hostIn = (data[12] & 0x80) != 0;
    const uint8_t lun = data[13] & 0x0f;
    const uint8_t* cb = data + 15;
    if (lun != 0) {
        status_ = 0;
        failLocked(kSenseIllegalRequest, 0x25);  // logical unit not supported
        intent_ = Intent{};
    } else {
        intent_ = executeLocked(cb, data[14]);
    }
    // Residue is what the host announced less what was used, so it starts at the full length and
    // is lowered when a data stage ends.
    residue_ = hostLength_;
    inSent_ = outTaken_ = outUseful_ = 0;
    writeFailed_ = false;
    // Status is the default; only the two branches below that start a data stage change it.
    phase_ = Phase::Status;
    const size_t wanted = intent_.length;
    if (hostLength_ == 0) {
        if (wanted > 0) status_ = 2;  // the host expects no data: phase error
    } else if (hostIn) {
        // The host wants to read but the command writes: a phase error (status 2), and nothing
        // reaches the image.
        if (intent_.direction == Direction::Out) {
            status_ = 2;
            inHalted_ = true;
        } else if (wanted == 0) {
            inHalted_ = true;  // nothing to send: the data stage ends with a stall
        } else {
            // If the host allows 255 bytes for a 36-byte INQUIRY reply, 36 are sent and the
            // residue becomes 219.
            inLimit_ = std::min<size_t>(wanted, hostLength_);
            if (wanted > hostLength_) status_ = 2;  // more than the host takes
            // A planned short read of 8 blocks stops after 2048 of 4096 bytes, with good status
            // and a residue of 2048.
            if (intent_.shortRead) inLimit_ /= 2;
            phase_ = Phase::DataIn;
        }
    } else {
        // Unlike a read, a write larger than the host announced is not carried out in part: it is
        // refused before any byte is taken.
        if (intent_.direction == Direction::In || wanted > hostLength_) {
            status_ = 2;
            outHalted_ = true;
        } else if (wanted == 0) {
            outHalted_ = true;  // nothing wanted: the data stage ends with a stall
        } else {
            // The host may announce more than the command writes. For one block and 4096 announced
            // bytes, 512 are written, 3584 are dropped and reported as residue.
            outUseful_ = wanted;
            phase_ = Phase::DataOut;
        }
    }
    // A waiting IN transfer can now get data, status or a stall. During a data-out stage it goes
    // on waiting until the last byte has been taken.
    if (phase_ != Phase::DataOut && inWaiting_) {
        inWaiting_ = false;
        notify_.push_back(kInEndpoint);
    }
    return Answer::Ack;
}

std::vector<uint8_t> UsbKey::statusWrapperLocked() {
    std::vector<uint8_t> w;
    uint32_t signature = kCswSignature;
    // Only the signature is spoiled; tag, residue and status keep their real values.
    if (badCsw_ > 0) {
        --badCsw_;
        signature = 0x58425355;  // "USBX"
    }
    putLe32(w, signature);
    putLe32(w, tag_);
    putLe32(w, residue_);
    w.push_back(status_);
    return w;
}

// Takes a command wrapper or data for a write, depending on phase_. The number of bytes accepted
// goes to taken, which stays 0 on a stall or Pending.
Answer UsbKey::transferOut(uint8_t endpoint, const uint8_t* data, size_t length, size_t& taken) {
    taken = 0;
    std::vector<uint8_t> notify;
    Answer answer = Answer::Ack;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (endpoint != kOutEndpoint || outHalted_) return Answer::Stall;
        // Planned stalls come before the phase is looked at, so they can hit a wrapper as well as
        // data. A wrapper hit this way is not run and the phase stays Command; a write already
        // under way fails with its residue counted up to here.
        if (stallOut_ > 0) {
            --stallOut_;
            outHalted_ = true;
            if (phase_ == Phase::DataOut) {  // the data stage ends here
                residue_ = static_cast<uint32_t>(hostLength_ - outTaken_);
                failLocked(kSenseAbortedCommand, 0x00);
                phase_ = Phase::Status;
            }
            return Answer::Stall;
        }
        switch (phase_) {
            case Phase::Command:
                answer = takeCommandLocked(data, length);
                if (answer == Answer::Ack) taken = length;
                break;
            case Phase::DataOut: {
                // No more than the announced length is accepted; taken tells the caller how much
                // of a longer transfer was used.
                const size_t n = std::min<size_t>(length, hostLength_ - outTaken_);
                // The part of these bytes the command writes (the rest is taken and dropped).
                if (outTaken_ < outUseful_ && !writeFailed_) {
                    const size_t useful = std::min(n, outUseful_ - outTaken_);
                    const ssize_t w = ::pwrite(fd_, data, useful, static_cast<off_t>(intent_.offset + outTaken_));
                    // A failed write does not end the stage: the remaining data is still taken but
                    // no longer written, and the host learns of the failure from the status.
                    if (w < 0 || static_cast<size_t>(w) != useful) writeFailed_ = true;
                }
                outTaken_ += n;
                taken = n;
                if (outTaken_ == hostLength_) {
                    // Flushed once per command, before success can be reported, so a good status
                    // means that the system has accepted the data as stored.
                    if (!writeFailed_ && ::fdatasync(fd_) != 0) writeFailed_ = true;
                    if (writeFailed_) {
                        failLocked(kSenseMediumError, 0x0c);
                    } else {
                        ++writes_;
                        blocksWritten_ += outUseful_ / kBlockSize;
                    }
                    residue_ = static_cast<uint32_t>(hostLength_ - outUseful_);
                    phase_ = Phase::Status;
                    if (inWaiting_) {
                        inWaiting_ = false;
                        notify_.push_back(kInEndpoint);
                    }
                }
                break;
            }
            case Phase::DataIn:
            case Phase::Status:
                outWaiting_ = true;  // the host's next wrapper waits for this command's end
                answer = Answer::Pending;
                break;
        }
        notify.swap(notify_);
    }
    for (uint8_t e : notify)
        if (port_ != nullptr) port_->ready(e);
    return answer;
}

// Sends reply or image data, then the status wrapper, depending on phase_. An IN transfer sent
// before its command, or during a data-out stage, waits.
Answer UsbKey::transferIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t>& data) {
    std::vector<uint8_t> notify;
    Answer answer = Answer::Ack;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (endpoint != kInEndpoint || inHalted_) return Answer::Stall;
        // As for OUT: a read under way is cut off with an aborted-command status, which the host
        // can fetch once it has cleared the halt.
        if (stallIn_ > 0) {
            --stallIn_;
            inHalted_ = true;
            if (phase_ == Phase::DataIn) {  // the data stage ends here
                residue_ = static_cast<uint32_t>(hostLength_ - inSent_);
                failLocked(kSenseAbortedCommand, 0x00);
                phase_ = Phase::Status;
            }
            return Answer::Stall;
        }
        switch (phase_) {
            case Phase::DataIn: {
                // A reply may take several transfers. For 4096 bytes and a maxLength of 1024,
                // inSent_ advances four times before the phase changes.
                const size_t n = std::min(maxLength, inLimit_ - inSent_);
                if (intent_.fromImage) {
                    // Filled with zeros first, so a failed or partial pread still gives the full
                    // length. The stage goes on and the error appears in the status wrapper.
                    data.assign(n, 0);
                    const ssize_t r =
                        n == 0 ? 0 : ::pread(fd_, data.data(), n, static_cast<off_t>(intent_.offset + inSent_));
                    if (r < 0 || static_cast<size_t>(r) != n) failLocked(kSenseMediumError, 0x11);
                } else {
                    data.assign(intent_.data.begin() + static_cast<std::ptrdiff_t>(inSent_),
                                intent_.data.begin() + static_cast<std::ptrdiff_t>(inSent_ + n));
                }
                inSent_ += n;
                if (inSent_ == inLimit_) {
                    residue_ = static_cast<uint32_t>(hostLength_ - inSent_);
                    // Only image reads that ended with good status count as reads; replies such as
                    // INQUIRY, failed reads and phase errors do not.
                    if (intent_.fromImage && status_ == 0) {
                        ++reads_;
                        blocksRead_ += inSent_ / kBlockSize;
                    }
                    phase_ = Phase::Status;
                }
                break;
            }
            case Phase::Status:
                // The status wrapper is 13 bytes and is not split. This test comes before it is
                // built, so the phase and the bad-csw count are unchanged for the next try.
                if (maxLength < 13) return Answer::Stall;
                data = statusWrapperLocked();
                // Must follow the building of the wrapper. A command wrapper that the host sent
                // early is now announced through notify_.
                toCommandPhaseLocked();
                break;
            case Phase::Command:
            case Phase::DataOut:
                inWaiting_ = true;
                answer = Answer::Pending;
                break;
        }
        notify.swap(notify_);
    }
    for (uint8_t e : notify)
        if (port_ != nullptr) port_->ready(e);
    return answer;
}

// Sets up faults for later transfers and returns 0, or 22 with a message when the words do not
// fit. A new count replaces what is left of the old one.
int UsbKey::command(const std::vector<std::string>& words, std::string& answer) {
    const std::string verb = words.empty() ? "" : words[0];
    // A missing or unusable number gives nullopt, which fails the test of its command, so the list
    // of commands at the end becomes the answer.
    auto count = [&](size_t index) { return index < words.size() ? parseNumber(words[index], 1000000) : std::nullopt; };
    std::lock_guard<std::mutex> lock(mutex_);
    if (verb == "not-ready" && words.size() == 2 && count(1)) {
        notReady_ = static_cast<int>(*count(1));
        answer = "the next " + words[1] + " TEST UNIT READY fail";
        return 0;
    }
    if (verb == "media-error" && words.size() == 2 && words[1] == "clear") {
        readErrors_.clear();
        writeErrors_.clear();
        answer = "no media errors";
        return 0;
    }
    if (verb == "media-error" && words.size() == 3 && (words[1] == "read" || words[1] == "write")) {
        // The set takes a block once however often it is named, and the block keeps failing until
        // media-error clear.
        if (auto lba = parseNumber(words[2], blocks_ - 1)) {
            (words[1] == "read" ? readErrors_ : writeErrors_).insert(*lba);
            answer = words[1] + " of block " + words[2] + " fails";
            return 0;
        }
        answer = "usbkey: media-error: the block must be below " + std::to_string(blocks_);
        return 22;
    }
    if (verb == "stall" && words.size() == 3 && (words[1] == "in" || words[1] == "out") && count(2)) {
        (words[1] == "in" ? stallIn_ : stallOut_) = static_cast<int>(*count(2));
        answer = "the next " + words[2] + " " + words[1] + " transfers stall";
        return 0;
    }
    if (verb == "bad-csw" && words.size() == 2 && count(1)) {
        badCsw_ = static_cast<int>(*count(1));
        answer = "the next " + words[1] + " status wrappers are bad";
        return 0;
    }
    if (verb == "short-read" && words.size() == 2 && count(1)) {
        shortRead_ = static_cast<int>(*count(1));
        answer = "the next " + words[1] + " reads send half their data";
        return 0;
    }
    answer =
        "usbkey takes: not-ready N, media-error read|write LBA, media-error clear, stall in|out N, bad-csw N, "
        "short-read N";
    return 22;
}

// Builds the disk from the plug command's words, in any order. The word ro is taken as the flag
// wherever it stands, so an image of that name has to be given as ./ro.
std::shared_ptr<Function> makeUsbKeyFunction(const std::vector<std::string>& args, const std::string& cwd,
                                             std::string& error) {
    std::string image;
    bool readOnly = false;
    for (const auto& a : args) {
        if (a == "ro") {
            readOnly = true;
        } else if (image.empty()) {
            image = a;
        } else {
            error = "usb plug usbkey: one image and the word ro at most ('" + a + "'?)";
            return nullptr;
        }
    }
    if (image.empty()) {
        error = "usb plug usbkey: which image? (usbkey IMAGE [ro])";
        return nullptr;
    }
    // A relative image is looked up from the caller's directory: disk.img with cwd /tmp becomes
    // /tmp/disk.img. With an empty cwd the path stays relative to this process.
    if (image[0] != '/' && !cwd.empty()) image = cwd + "/" + image;
    return UsbKey::open(image, readOnly, error);
}

}  // namespace sim::usb
