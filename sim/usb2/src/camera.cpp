/*
 * Plays the camera's side of the USB wire. Vendor requests write firmware and the CPU control
 * register into one memory array, and the data endpoints look there to decide whether they have
 * anything to send. Control and bulk transfers are answered on the caller's thread, while
 * isochronous ones wait in a queue that the camera's own thread works through at the packet
 * interval. m_mutex guards the memory, log and endpoint state, m_isoMutex the queue; where both
 * are needed, m_isoMutex is taken first. Unplugging sets an atomic flag that transfers check after
 * they have been logged.
 */
#include "sim_usb2/camera.h"

#include "imager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace sim_usb2 {

namespace {

// USB descriptors are little-endian: 0x0200 goes out as 00 02.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

struct EndpointLayout {
    uint8_t address;
    uint8_t attributes;  // 1 isochronous, 2 bulk, 3 interrupt
    uint16_t maxPacket;
    uint8_t interval;
};

// These tables feed both the configuration descriptor and EndpointActive, so what the camera
// announces and what it accepts stay in step.
constexpr EndpointLayout kAlt0[] = {
    {kBulkIn, 2, 512, 0}, {kBulkOut, 2, 512, 0}, {kIsoIn, 1, kIsoMaxPacket, 1},
    {kIsoOut, 1, kIsoMaxPacket, 1}, {kInterruptIn, 3, 64, 4},
};
constexpr EndpointLayout kAlt1[] = {{kBulkIn, 2, 512, 0}, {kBulkOut, 2, 512, 0}};

void PutInterface(std::vector<uint8_t>& out, uint8_t alternate, const EndpointLayout* endpoints, size_t count) {
    // An interface descriptor of 9 bytes, class 0xFF for vendor-specific, followed by 7 bytes for
    // each endpoint.
    out.insert(out.end(), {9, 4, 0, alternate, static_cast<uint8_t>(count), 0xFF, 0, 0, 0});
    for (size_t i = 0; i < count; ++i) {
        out.insert(out.end(), {7, 5, endpoints[i].address, endpoints[i].attributes});
        PutU16(out, endpoints[i].maxPacket);
        out.push_back(endpoints[i].interval);
    }
}

std::vector<uint8_t> StringDescriptor(const std::string& text) {
    // The length byte counts itself, the type byte and two bytes per character: "Ombrix" gives 14.
    // One byte can hold that for at most 126 characters.
    std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) PutU16(out, static_cast<uint8_t>(c));
    return out;
}

// Holds a name on the machine for as long as the descriptor stays open.
int TakeMachineWideName(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = name.substr(0, sizeof(address.sun_path) - 2);
    std::memcpy(address.sun_path + 1, text.data(), text.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    // Binding fails while another socket on the machine has the same abstract name, and that is
    // the whole exclusion. The kernel frees the name when the descriptor closes, also when the
    // process dies, so no stale claim remains.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

WireRecord Entry(WireRecord::Kind kind) {
    WireRecord record;
    record.kind = kind;
    return record;
}

}  // namespace

// The sequence number is read from the first four bytes and the rest is checked against the ramp
// it implies: with sequence 0x0102, byte 4 must be 0x06. A packet of exactly four bytes passes
// with any number. The wider return type keeps -1 apart from sequence 0xFFFFFFFF.
int64_t IsoPatternSequence(const uint8_t* packet, uint32_t length) {
    if (length < 4) return -1;
    const uint32_t sequence = packet[0] | packet[1] << 8 | packet[2] << 16 | static_cast<uint32_t>(packet[3]) << 24;
    for (uint32_t i = 4; i < length; ++i)
        if (packet[i] != IsoPatternByte(sequence, i)) return -1;
    return sequence;
}

Camera::Camera(Config config) : m_config(std::move(config)), m_memory(kMemorySize, 0) {
    // Without a bus name the process id stands in, so claims compete only within this process.
    if (m_config.bus.empty()) m_config.bus = "pid" + std::to_string(::getpid());
    if (m_config.imaging) m_imager = std::make_unique<Imager>(m_config, m_faults);
    // Bit 0 set holds the CPU in reset; it runs once a firmware request writes the register with
    // that bit clear.
    m_memory[kCpuControl] = 1;
    // Started last, because the loop uses the other members at once.
    m_isoThread = std::thread([this] { IsoLoop(); });
}

Camera::~Camera() {
    {
        std::lock_guard lock(m_isoMutex);
        m_isoQuit = true;
    }
    m_isoWake.notify_all();
    m_isoThread.join();
    // The thread has ended, so the queue needs no lock. A job it was working on is still at the
    // front and ends here with the rest, on the destroying thread.
    EndJobs(m_isoQueue, Outcome::NoDevice);
    if (m_claimFd >= 0) ::close(m_claimFd);
}

std::vector<uint8_t> Camera::DeviceDescriptor() const {
    std::vector<uint8_t> out{18, 1};
    PutU16(out, 0x0200);
    out.insert(out.end(), {0, 0, 0, 64});
    PutU16(out, kVendorId);
    PutU16(out, kProductId);
    PutU16(out, 0x0100);
    // String indexes 1, 2 and 3 are the ones Control answers with maker, product and serial; the
    // last byte is the number of configurations.
    out.insert(out.end(), {1, 2, 3, 1});
    return out;
}

std::vector<uint8_t> Camera::ConfigurationDescriptor() const {
    std::vector<uint8_t> out{9, 2, 0, 0, 1, 1, 0, 0x80, 250};
    PutInterface(out, 0, kAlt0, std::size(kAlt0));
    PutInterface(out, 1, kAlt1, std::size(kAlt1));
    // The total length is known only once both settings are in: 9 + (9 + 5 * 7) + (9 + 2 * 7) =
    // 76, so byte 2 becomes 76 and byte 3 becomes 0.
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

// Locks m_mutex, so callers must not hold it yet.
void Camera::Record(WireRecord record) {
    std::lock_guard lock(m_mutex);
    m_log.push_back(std::move(record));
}

Outcome Camera::Control(const SetupPacket& setup, uint8_t* data, uint32_t* transferred) {
    *transferred = 0;
    const bool in = setup.requestType & 0x80;
    WireRecord record = Entry(WireRecord::Kind::Control);
    record.setup = setup;
    if (!in && data) record.data.assign(data, data + setup.length);
    // Logged before the unplug check, so the log also shows requests made after the cable was
    // pulled.
    Record(record);
    if (m_unplugged) return Outcome::NoDevice;

    // Sends the shorter of what was asked for and what there is. A host can thus read the first 9
    // bytes of the configuration descriptor, learn the total of 76 and ask again.
    auto answer = [&](const std::vector<uint8_t>& bytes) {
        *transferred = std::min<uint32_t>(setup.length, static_cast<uint32_t>(bytes.size()));
        std::memcpy(data, bytes.data(), *transferred);
        return Outcome::Ok;
    };
    // Bits 5 and 6 of the request type tell standard requests (0) from vendor ones (0x40).
    const uint8_t kind = setup.requestType & 0x60;
    if (setup.requestType == 0x80 && setup.request == 6) {
        // The high byte picks the descriptor type and the low byte the index: 0x0303 asks for
        // string 3, the serial.
        const uint8_t type = setup.value >> 8, index = setup.value & 0xFF;
        if (type == 1) return answer(DeviceDescriptor());
        if (type == 2 && index == 0) return answer(ConfigurationDescriptor());
        if (type == 3) {
            switch (index) {
            // String 0 lists the languages on offer, here only 0x0409, US English.
            case 0: return answer({4, 3, 0x09, 0x04});
            case 1: return answer(StringDescriptor("Ombrix"));
            case 2: return answer(StringDescriptor("SimCam-U2"));
            case 3: return answer(StringDescriptor(m_config.serial));
            }
        }
        return Outcome::Stall;
    }
    if (setup.requestType == 0x00 && setup.request == 3)  // SET_FEATURE: remote wake-up, test mode
        return setup.value == 1 || setup.value == 2 ? Outcome::Ok : Outcome::Stall;
    if (kind == 0x40 && setup.request == kFirmwareRequest && (setup.requestType & 0x1F) == 0) {
        if (m_faults.failControl > 0) {
            --m_faults.failControl;
            return Outcome::Stall;
        }
        // The sum is taken in 32 bits, so it cannot wrap: one byte at 0xFFFF still fits, two are
        // refused.
        if (static_cast<uint32_t>(setup.value) + setup.length > kMemorySize) return Outcome::Stall;
        std::lock_guard lock(m_mutex);
        if (in)
            std::memcpy(data, m_memory.data() + setup.value, setup.length);
        else
            std::memcpy(m_memory.data() + setup.value, data, setup.length);
        *transferred = setup.length;
        return Outcome::Ok;
    }
    // FirmwareRuns takes m_mutex itself, which works because the lock above ended with its block.
    if (kind == 0x40 && m_imager && FirmwareRuns()) return m_imager->Request(setup, data, transferred);
    return Outcome::Stall;
}

bool Camera::FirmwareRuns() const {
    const std::string_view signature = usb2_protocol::kFirmwareSignature;
    std::lock_guard lock(m_mutex);
    // The firmware counts as running when the reset bit is clear and memory begins with the
    // signature. Both are read under one lock, so a write in between cannot mix two states.
    return (m_memory[kCpuControl] & 1) == 0 &&
           std::equal(signature.begin(), signature.end(), m_memory.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

uint64_t Camera::FramesSent() const { return m_imager ? m_imager->FramesSent() : 0; }

bool Camera::Claim(uint8_t interfaceNumber) {
    std::lock_guard lock(m_mutex);
    // A camera object that already holds its claim gets true again without a second bind, which
    // would fail against its own socket.
    if (m_claimFd >= 0) return true;
    if (m_unplugged) return false;
    m_claimFd = TakeMachineWideName("ombrix-usb2-sim:" + m_config.bus + ":" + m_config.serial + ":" +
                                    std::to_string(interfaceNumber));
    return m_claimFd >= 0;
}

void Camera::Release(uint8_t) {
    std::lock_guard lock(m_mutex);
    // Does nothing when no claim is held, so Unplug can call it regardless.
    if (m_claimFd >= 0) ::close(m_claimFd);
    m_claimFd = -1;
}

Outcome Camera::SetConfiguration(uint8_t value) {
    WireRecord record = Entry(WireRecord::Kind::Configuration);
    record.value = value;
    Record(record);
    if (m_unplugged) return Outcome::NoDevice;
    // 0 takes the camera out of its configuration and 1 is the only one it describes.
    return value <= 1 ? Outcome::Ok : Outcome::Stall;
}

Outcome Camera::SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
    WireRecord record = Entry(WireRecord::Kind::Interface);
    record.value = alternateSetting;
    Record(record);
    if (m_unplugged) return Outcome::NoDevice;
    if (interfaceNumber != 0 || alternateSetting > 1) return Outcome::Stall;
    std::lock_guard lock(m_mutex);
    m_alternateSetting = alternateSetting;
    return Outcome::Ok;
}

// Locks m_mutex, so Bulk and SubmitIso call it before taking any lock.
bool Camera::EndpointActive(uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    const EndpointLayout* begin = m_alternateSetting == 0 ? std::begin(kAlt0) : std::begin(kAlt1);
    const EndpointLayout* end = m_alternateSetting == 0 ? std::end(kAlt0) : std::end(kAlt1);
    return std::any_of(begin, end, [&](const EndpointLayout& e) { return e.address == endpoint; });
}

bool Camera::CpuRunning() const {
    std::lock_guard lock(m_mutex);
    return (m_memory[kCpuControl] & 1) == 0;
}

Outcome Camera::Bulk(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred) {
    *transferred = 0;
    WireRecord record = Entry(WireRecord::Kind::Bulk);
    record.endpoint = endpoint;
    record.length = length;
    if (!(endpoint & 0x80)) record.data.assign(data, data + length);
    Record(record);
    if (m_unplugged) return Outcome::NoDevice;
    if (!EndpointActive(endpoint)) return Outcome::Stall;
    if (!(endpoint & 0x80)) {
        *transferred = length;
        return Outcome::Ok;
    }
    // A camera held in reset completes IN transfers with zero bytes instead of an error.
    if (!CpuRunning()) return Outcome::Ok;
    // Called without m_mutex, so control requests and the log stay usable during the read.
    if (endpoint == kBulkIn && m_imager) return FirmwareRuns() ? m_imager->ReadStream(data, length, transferred) : Outcome::Ok;
    std::lock_guard lock(m_mutex);
    if (endpoint == kBulkIn) {
        // A counted fault turns into a lasting halt: with a count of 1, this read and those after
        // it stall until ClearHalt or ResetPort. Transfers arriving during the halt use up further
        // counts.
        if (m_faults.stallBulkIn > 0) {
            --m_faults.stallBulkIn;
            m_bulkInHalted = true;
        }
        if (m_bulkInHalted) return Outcome::Stall;
        // The pattern carries on from where the last read stopped: at count 100 the first byte is
        // 301 mod 256 = 45. Stalled reads do not move it on, so a reader can tell whether bytes
        // were lost.
        for (uint32_t i = 0; i < length; ++i) data[i] = BulkPatternByte(m_bulkInCount + i);
        m_bulkInCount += length;
        *transferred = length;
        return Outcome::Ok;
    }
    // Interrupt IN: an 8-byte status, the first byte saying the CPU runs.
    *transferred = std::min<uint32_t>(length, 8);
    std::memset(data, 0, *transferred);
    if (*transferred) data[0] = 1;
    return Outcome::Ok;
}

void Camera::SubmitIso(uint8_t endpoint, uint8_t* data, std::vector<IsoPacket> packets, IsoDone done) {
    WireRecord record = Entry(WireRecord::Kind::Iso);
    record.endpoint = endpoint;
    for (const IsoPacket& packet : packets) {
        record.length += packet.length;
        // OUT data is copied into the log at submission, while the caller's buffer is sure to hold
        // it.
        if (!(endpoint & 0x80)) record.data.insert(record.data.end(), data + packet.offset,
                                                   data + packet.offset + packet.length);
    }
    Record(std::move(record));
    const Outcome refused = m_unplugged ? Outcome::NoDevice : !EndpointActive(endpoint) ? Outcome::Stall : Outcome::Ok;
    if (refused == Outcome::Ok) {
        std::lock_guard lock(m_isoMutex);
        if (!m_isoQuit) {
            m_isoQueue.push_back(IsoJob{endpoint, data, std::move(packets), std::move(done)});
            m_isoWake.notify_all();
            return;
        }
    }
    // Reached only when the job was not queued, so the packets and the callback have not been
    // moved from. An outcome still Ok at this point means that the camera is shutting down,
    // reported as NoDevice. The callback runs on the caller's thread with no lock held.
    for (IsoPacket& packet : packets) {
        packet.outcome = refused == Outcome::Ok ? Outcome::NoDevice : refused;
        if (endpoint & 0x80) packet.length = 0;
    }
    done(refused == Outcome::Ok ? Outcome::NoDevice : refused, packets);
}

// Runs with m_isoMutex held, and CpuRunning then takes m_mutex. Code holding m_mutex must
// therefore not lock m_isoMutex.
void Camera::FillIsoPacket(const IsoJob& job, IsoPacket& packet) {
    if (!(job.endpoint & 0x80)) return;  // OUT: the camera takes what it is given
    if (!CpuRunning()) {
        packet.length = 0;
        return;
    }
    if (m_faults.babbleIsoPackets > 0) {
        // A babbled packet uses no sequence number, so the next good packet follows on without a
        // gap.
        --m_faults.babbleIsoPackets;
        packet.length = 0;
        packet.outcome = Outcome::Babble;
        return;
    }
    if (m_faults.shortIsoPackets > 0) {
        --m_faults.shortIsoPackets;
        // A 1024-byte packet shrinks to 512 bytes but keeps its place in the sequence.
        packet.length /= 2;
    }
    const uint32_t sequence = m_isoSequence++;
    for (uint32_t i = 0; i < packet.length; ++i) job.data[packet.offset + i] = IsoPatternByte(sequence, i);
}

void Camera::IsoLoop() {
    using Clock = std::chrono::steady_clock;
    // Kept across jobs so that transfers queued back to back hold one steady pace. The debt is
    // capped at 20 ms per job: at 125 microseconds a packet, about 160 packets can go out at once
    // after an idle spell.
    Clock::time_point nextTick = Clock::now();
    std::unique_lock lock(m_isoMutex);
    for (;;) {
        m_isoWake.wait(lock, [&] { return m_isoQuit || !m_isoQueue.empty(); });
        if (m_isoQuit) return;
        // The job stays at the front of the queue until it ends, so that
        // Cancel and Unplug can find it.
        nextTick = std::max(nextTick, Clock::now() - std::chrono::milliseconds(20));
        Outcome ended = Outcome::Ok;
        size_t done = 0;
        while (done < m_isoQueue.front().packets.size()) {
            // Counted from the previous tick, not from the present time, so a late wake-up is made
            // good by the packets that follow.
            nextTick += m_config.packetInterval;
            // Only shutdown cuts this wait short. A cancel or an unplug is noticed at the next
            // tick, one packet interval later at most, apart from scheduling delay.
            m_isoWake.wait_until(lock, nextTick, [&] { return m_isoQuit; });
            // The unfinished job stays in the queue for the destructor to end.
            if (m_isoQuit) return;
            // Fetched anew after each wait: the lock was free meanwhile, and Cancel may have
            // erased jobs further back, which invalidates references into a deque.
            IsoJob& job = m_isoQueue.front();
            if (m_unplugged) {
                ended = Outcome::NoDevice;
                break;
            }
            // 0 cannot clash with a real job, since EndpointActive refuses that address at
            // submission.
            if (job.endpoint == 0) {  // marked by Cancel
                ended = Outcome::Cancelled;
                break;
            }
            FillIsoPacket(job, job.packets[done++]);
        }
        IsoJob job = std::move(m_isoQueue.front());
        m_isoQueue.pop_front();
        // Packets already filled keep their own outcome. If 3 of 8 were done when the cancel came,
        // packets 3 to 7 become Cancelled with length 0. After a full run there is nothing left to
        // mark.
        for (size_t i = done; i < job.packets.size(); ++i) {
            job.packets[i].outcome = ended;
            if (job.data && (job.packets[i].outcome != Outcome::Ok)) job.packets[i].length = 0;
        }
        // The callback may submit or cancel further transfers, and both lock m_isoMutex, so it
        // must run unlocked with its job already off the queue.
        lock.unlock();
        job.done(ended, job.packets);
        lock.lock();
    }
}

void Camera::EndJobs(std::deque<IsoJob>& jobs, Outcome outcome) {
    // Overwrites the outcome of each packet, even one already filled. Callers must not hold
    // m_isoMutex, as the callbacks may submit again.
    for (IsoJob& job : jobs) {
        for (IsoPacket& packet : job.packets) {
            packet.outcome = outcome;
            packet.length = 0;
        }
        job.done(outcome, job.packets);
    }
    jobs.clear();
}

void Camera::Cancel(uint8_t endpoint) {
    if (endpoint == kBulkIn && m_imager) m_imager->Interrupt(false);
    std::deque<IsoJob> cancelled;
    {
        std::lock_guard lock(m_isoMutex);
        // The front job belongs to the loop, which may be using its buffer, so it is only marked.
        // Others on the endpoint are moved out and ended after the lock is released. Cancel can
        // return before the marked job has ended; the caller's buffer stays in use until its
        // callback runs.
        for (auto it = m_isoQueue.begin(); it != m_isoQueue.end();) {
            if (it->endpoint != endpoint) {
                ++it;
            } else if (it == m_isoQueue.begin()) {
                it->endpoint = 0;  // the running job: the loop ends it
                ++it;
            } else {
                cancelled.push_back(std::move(*it));
                it = m_isoQueue.erase(it);
            }
        }
    }
    m_isoWake.notify_all();
    EndJobs(cancelled, Outcome::Cancelled);
}

Outcome Camera::ClearHalt(uint8_t endpoint) {
    WireRecord record = Entry(WireRecord::Kind::ClearHalt);
    record.endpoint = endpoint;
    Record(record);
    if (m_unplugged) return Outcome::NoDevice;
    std::lock_guard lock(m_mutex);
    if (endpoint == kBulkIn) m_bulkInHalted = false;
    return Outcome::Ok;
}

Outcome Camera::ResetPort() {
    Record(Entry(WireRecord::Kind::PortReset));
    if (m_unplugged) return Outcome::NoDevice;
    std::lock_guard lock(m_mutex);
    // Only the halt is cleared: the firmware in memory, the CPU state and the alternate setting
    // survive the reset.
    m_bulkInHalted = false;
    return Outcome::Ok;
}

uint32_t Camera::FrameNumber() const {
    const auto elapsed = std::chrono::steady_clock::now() - m_born;
    // One frame per millisecond, counted from 1: 2.5 ms after construction the number is 3.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + 1;
}

void Camera::Unplug() {
    // The exchange lets one caller through, so listeners run once even when two threads pull the
    // cable together.
    if (m_unplugged.exchange(true)) return;
    if (m_imager) m_imager->Interrupt(true);
    std::deque<IsoJob> orphans;
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_isoMutex);
        // The running job is ended by the loop; the rest end here.
        while (m_isoQueue.size() > 1) {
            orphans.push_back(std::move(m_isoQueue.back()));
            m_isoQueue.pop_back();
        }
    }
    m_isoWake.notify_all();
    EndJobs(orphans, Outcome::NoDevice);
    // Frees the machine-wide name, so another process can claim a camera of the same serial.
    Release(0);
    {
        std::lock_guard lock(m_mutex);
        // Swapped out under the lock and called without it, so a listener can call back into the
        // camera.
        listeners.swap(m_unplugListeners);
    }
    for (auto& listener : listeners) listener();
}

void Camera::OnUnplug(std::function<void()> listener) {
    std::lock_guard lock(m_mutex);
    // A listener added after the unplug is stored but not called, since Unplug has already emptied
    // the list.
    m_unplugListeners.push_back(std::move(listener));
}

std::vector<uint8_t> Camera::Memory(uint32_t address, uint32_t length) const {
    std::lock_guard lock(m_mutex);
    if (address >= kMemorySize) return {};
    // Cut to the end of memory by subtraction, which cannot overflow: 0x100 bytes from 0xFFF0
    // become 16. An address past the end gives an empty result.
    length = std::min(length, kMemorySize - address);
    return std::vector<uint8_t>(m_memory.begin() + address, m_memory.begin() + address + length);
}

std::vector<WireRecord> Camera::Log() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so a test can examine it while transfers go on.
    return m_log;
}

void Camera::ClearLog() {
    std::lock_guard lock(m_mutex);
    // Empties only the log; the bulk position and the isochronous sequence number run on.
    m_log.clear();
}

}  // namespace sim_usb2
