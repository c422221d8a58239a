/*
 * Plays a GigE Vision camera over UDP with a map of registers, a control thread that answers
 * commands, and a GvspStreamer for the image stream. The constructor fills the map and then starts
 * the thread, which takes waiting datagrams, asks the command hook, lets HandleCommand work on the
 * map, replies through Answer and then judges the heartbeat. Impl::lock guards the map, the owner
 * and the log. ReadOne, WriteOne, ReadBytes and WriteBytes expect their caller to hold it, while
 * Register and SetRegister take it themselves; it is not recursive, so code holding it must not
 * call those two.
 */
#include "ombrix_sim/gev_camera.h"

#include "gevproto/gev_wire.h"
#include "gvsp_streamer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace ombrix::sim {

using namespace gevproto;
using Clock = std::chrono::steady_clock;

// One table serves the description nodes, the power-up values, the write checks and the exposure
// of the next frame, so these agree on the register addresses.
const sensor::Registers kExposureRegisters{kRegExposureTime, kRegExposureAuto, kRegGain, kRegGainAuto, kRegAutoUpdate,
                                           true};

namespace {

// The controlling application is told apart by address and port together, so two programs on one
// host are different peers. A default Peer stands for no owner.
struct Peer {
    uint32_t address = 0;  // network order
    // Host order, unlike the address: it has been through ntohs, and SendUdp turns it back.
    uint16_t port = 0;
    bool operator==(const Peer&) const = default;
};

// Returns a bound socket, or -1 on failure. Broadcast has to be allowed on it, or the kernel would
// refuse the broadcast that Answer falls back to. The address is in network order and the port in
// host order.
int OpenUdp(uint32_t address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendUdp(int fd, const std::vector<uint8_t>& d, uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == ssize_t(d.size());
}

// Tells which addresses may be written, not whether they exist; WriteOne looks in the map for
// that. The user name is a range of 16 bytes, so its four words pass without being listed.
bool IsWritable(uint32_t a) {
    switch (a) {
        case kRegInterfaceConfig: case kRegPersistentIp: case kRegPersistentMask: case kRegPersistentGateway:
        case kRegHeartbeatTimeout: case kRegControlPrivilege: case kRegMessagePort: case kRegMessageDestination:
        case 0x0B14: case kRegStreamPort: case kRegStreamPacketSize: case kRegStreamPacketDelay:
        case kRegStreamDestination: case kRegGvspConfig: case kRegHeartbeatEnable: case kRegAcquisitionControl:
        case kRegWidth: case kRegHeight: case kRegPixelFormat: case kRegAcquisitionMode:
        case kRegAcquisitionFrameCount:
            return true;
        default:
            return (a >= kRegUserName && a < kRegUserName + 16) || sensor::IsExposureRegister(kExposureRegisters, a);
    }
}

// A text field of registers, padded with NULs to its size.
void PutText(std::map<uint32_t, uint32_t>& words, uint32_t address, size_t size, const std::string& text) {
    // The zero fill pads short text and the copy cuts long text, so text as long as the field has
    // no closing NUL. With size 16, "cam" becomes the word 0x63616D00 and three zero words. The
    // size must be a multiple of 4.
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    for (size_t i = 0; i < size; i += 4) words[address + uint32_t(i)] = Get32(bytes.data() + i);
}

}  // namespace

// Shared by the control thread and callers on other threads. Separate mutexes keep a slow hook or
// a wait for an event acknowledge from blocking register access.
struct GevCamera::Impl {
    int controlFd = -1;
    std::thread server;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> resendRequests{0};
    mutable std::mutex lock;  // registers, owner, hook, log
    // Keyed by aligned byte address, with the byte at the lowest address in the top bits. An
    // address missing here does not exist for the protocol.
    std::map<uint32_t, uint32_t> words;
    std::vector<uint8_t> description;
    // Taken while lock is free, so a hook may read registers. A hook must not set a hook itself,
    // as that would take this mutex twice.
    std::mutex hookCall;
    AnswerHook hook;
    CommandHook commandHook;  // under hookCall as well
    std::vector<ReceivedCommand> received;
    Peer owner;
    // 0 means no owner; 1 shuts other peers out of reads and writes; 2 or 3 stops their writes but
    // lets them read.
    uint32_t ownerMode = 0;
    Clock::time_point lastContact;
    uint16_t eventId = 0;
    std::mutex ackLock;
    std::condition_variable ackCond;
    std::deque<EventAcknowledge> acks;
    std::unique_ptr<GvspStreamer> streamer;
    bool testPacketFired = false;  // by the write being handled, under lock
};

// If the port cannot be opened, construction ends with the registers filled but no streamer and no
// thread, and methods that go to the streamer must not be called. The streamer is made before the
// thread because the first command may already start it.
GevCamera::GevCamera(CameraConfig config) : m_config(std::move(config)), m_impl(std::make_unique<Impl>()) {
    BuildRegisters();
    m_impl->controlFd = OpenUdp(INADDR_ANY, kGvcpPort);
    if (m_impl->controlFd < 0) return;
    m_impl->streamer = std::make_unique<GvspStreamer>(*this);
    m_running = true;
    m_impl->server = std::thread([this] { ServeControl(); });
}

// The order matters: the control thread uses the streamer and the socket, so it is joined before
// either goes away. The socket is closed last because SendFromControlPort sends on it as well.
GevCamera::~GevCamera() {
    m_impl->stop = true;
    if (m_impl->server.joinable()) m_impl->server.join();
    m_impl->streamer.reset();
    if (m_impl->controlFd >= 0) ::close(m_impl->controlFd);
}

// Runs before the control thread exists, so it takes no lock. Registers are created here even when
// they hold 0, because ReadOne and WriteOne refuse an address that is not in the map.
void GevCamera::BuildRegisters() {
    auto& w = m_impl->words;
    auto putText = [&](uint32_t address, size_t size, const std::string& text) { PutText(w, address, size, text); };
    const auto& c = m_config;
    w[kRegVersion] = c.gevVersion;
    w[kRegDeviceMode] = 0x80000000;  // big endian, transmitter
    w[kRegMacHigh] = uint32_t(c.mac[0]) << 8 | c.mac[1];
    w[kRegMacLow] = Get32(c.mac.data() + 2);
    w[0x0010] = 0x80000007;  // supported IP configurations: LLA, DHCP, persistent
    w[kRegInterfaceConfig] = 0x00000004;
    w[kRegCurrentIp] = c.ip;
    w[kRegCurrentMask] = c.mask;
    w[kRegCurrentGateway] = c.gateway;
    putText(kRegManufacturerName, 32, c.manufacturer);
    putText(kRegModelName, 32, c.model);
    putText(kRegDeviceVersion, 32, c.deviceVersion);
    putText(kRegManufacturerInfo, 48, c.manufacturerInfo);
    putText(kRegSerialNumber, 16, c.serial);
    putText(kRegUserName, 16, c.userName);
    std::string xml = DescriptionXml();
    std::string url;
    char text[128];
    if (c.zipDescription) {
        m_impl->description = ZipSingleFile("OmbrixGevSim.xml", xml);
        // The consumer finds the file through this text: name, start address and length, the last
        // two in hexadecimal, so 4096 bytes is written as 1000. The length is that of the stored
        // file, here the zipped one.
        std::snprintf(text, sizeof text, "Local:OmbrixGevSim.zip;%x;%zx", kDescriptionAddress,
                      m_impl->description.size());
    } else {
        m_impl->description.assign(xml.begin(), xml.end());
        std::snprintf(text, sizeof text, "Local:OmbrixGevSim.xml;%x;%zx", kDescriptionAddress,
                      m_impl->description.size());
    }
    putText(kRegFirstUrl, 512, text);
    // The empty text still creates 512 bytes of zero registers, so reading the second URL
    // succeeds.
    putText(kRegSecondUrl, 512, "");
    w[kRegPersistentIp] = 0;
    w[kRegPersistentMask] = 0;
    w[kRegPersistentGateway] = 0;
    w[kRegMessageChannels] = c.messageChannels;
    w[kRegStreamChannels] = c.streamChannels;
    w[0x0908] = 0; w[0x090C] = 0;
    w[kRegGvspCapability] = c.extendedIds ? 0x40000000 : 0;
    w[kRegMessageCapability] = 0;
    w[kRegGvcpCapability] = c.gvcpCapability;
    w[kRegHeartbeatTimeout] = c.heartbeatTimeoutMs;
    w[kRegTickFrequencyHigh] = uint32_t(c.tickFrequency >> 32);
    w[kRegTickFrequencyLow] = uint32_t(c.tickFrequency);
    w[0x0944] = 0; w[0x0948] = 0; w[0x0954] = 0;
    w[kRegGvspConfig] = c.extendedIds ? 0x40000000 : 0;
    w[kRegControlPrivilege] = 0;
    w[kRegMessagePort] = 0;
    w[kRegMessageDestination] = 0;
    w[0x0B14] = 300;
    w[0x0B18] = 2;
    w[kRegStreamPort] = 0;
    w[kRegStreamPacketSize] = c.packetSize & 0xFFFF;
    w[kRegStreamPacketDelay] = c.packetDelay;
    w[kRegStreamDestination] = 0;
    w[kRegHeartbeatEnable] = c.heartbeatEnable;
    w[kRegAcquisitionControl] = 0;
    w[kRegWidth] = c.width;
    w[kRegHeight] = c.height;
    w[kRegPixelFormat] = c.pixelFormat;
    // Bits 16 to 23 of a pixel format hold its bits per pixel. Mono16, 0x01100007, gives 0x10, so
    // 16 / 8 = 2 bytes, and 640 x 480 pixels need 614400. WriteOne and SetRegister repeat this
    // formula, so the three must change together.
    w[kRegPayloadSize] = c.width * c.height * ((c.pixelFormat >> 16 & 0xFF) / 8);
    w[kRegAcquisitionMode] = 0;  // continuous
    w[kRegAcquisitionFrameCount] = 1;
    for (const auto& [address, value] : sensor::PowerUpValues(kExposureRegisters)) w[uint32_t(address)] = value;
}

// The lock is held over the whole step, so a command cannot change a register halfway through. For
// that reason the callbacks use the map directly instead of Register, which would lock again.
sensor::Exposure GevCamera::NextFrameExposure() {
    std::lock_guard lock(m_impl->lock);
    auto& w = m_impl->words;
    return sensor::NextFrame(
        kExposureRegisters, [&](uint64_t address) { return w[uint32_t(address)]; },
        [&](uint64_t address, uint32_t value) { w[uint32_t(address)] = value; });
}

uint32_t GevCamera::Register(uint32_t address) const {
    std::lock_guard lock(m_impl->lock);
    auto it = m_impl->words.find(address);
    return it == m_impl->words.end() ? 0 : it->second;
}

// Sets a register from inside the simulation: no owner, write protection or value check applies,
// and nothing is started or stopped, so writing the acquisition register this way leaves the
// streamer alone. The payload size still follows the image format.
void GevCamera::SetRegister(uint32_t address, uint32_t value) {
    std::lock_guard lock(m_impl->lock);
    m_impl->words[address] = value;
    if (address == kRegWidth || address == kRegHeight || address == kRegPixelFormat)
        m_impl->words[kRegPayloadSize] = m_impl->words[kRegWidth] * m_impl->words[kRegHeight] *
                                         ((m_impl->words[kRegPixelFormat] >> 16 & 0xFF) / 8);
}

// The URL must give kDescriptionAddress and the new file's real length, because neither is filled
// in here.
void GevCamera::SetDescription(std::vector<uint8_t> file, const std::string& url) {
    std::lock_guard lock(m_impl->lock);
    m_impl->description = std::move(file);
    PutText(m_impl->words, kRegFirstUrl, 512, url);
}

uint32_t GevCamera::CurrentIp() const { return Register(kRegCurrentIp); }

// Once this returns, the old hook is not running any more, so the caller may destroy what it
// refers to.
void GevCamera::SetAnswerHook(AnswerHook hook) {
    std::lock_guard call(m_impl->hookCall);
    m_impl->hook = std::move(hook);
}

void GevCamera::SetCommandHook(CommandHook hook) {
    std::lock_guard call(m_impl->hookCall);
    m_impl->commandHook = std::move(hook);
}

SendAction GevCamera::CommandAction(const uint8_t* d, size_t size) {
    std::lock_guard call(m_impl->hookCall);
    if (!m_impl->commandHook) return {};
    return m_impl->commandHook(Get16(d + 2), std::vector<uint8_t>(d, d + size));
}

// Sends an error status and does nothing else: the command is neither run nor logged and does not
// count as a heartbeat. Datagrams without the command key and commands that want no answer are
// passed over.
void GevCamera::RefuseCommand(const uint8_t* d, uint16_t status, uint32_t fromAddress, uint16_t fromPort) {
    if (d[0] != kGvcpKey || !(d[1] & kFlagAckRequired)) return;
    const uint16_t command = Get16(d + 2);
    std::vector<uint8_t> answer(kHeaderSize);
    PutAckHeader(answer.data(), status, uint16_t(command + 1), 0, Get16(d + 6));
    Answer(command, std::move(answer), fromAddress, fromPort);
}

void GevCamera::SetStreamHook(StreamHook hook) { m_impl->streamer->SetHook(std::move(hook)); }

uint64_t GevCamera::FramesSent() const { return m_impl->streamer->FramesSent(); }
uint64_t GevCamera::ResendRequests() const { return m_impl->resendRequests.load(); }
uint32_t GevCamera::LongestStreamGapMs() const { return m_impl->streamer->LongestGapMs(); }

std::vector<ReceivedCommand> GevCamera::Received(uint16_t command) const {
    std::lock_guard lock(m_impl->lock);
    std::vector<ReceivedCommand> out;
    for (const auto& r : m_impl->received)
        if (r.command == command) out.push_back(r);
    return out;
}

void GevCamera::ClearReceived() {
    std::lock_guard lock(m_impl->lock);
    m_impl->received.clear();
}

// Reads from the description file or, elsewhere, from the register map. Memory reads come in
// multiples of 4, so up to 3 bytes past the end of the file are allowed and read as 0: 12 bytes of
// a 10-byte file pass, since 12 <= 13.
bool GevCamera::ReadBytes(uint32_t address, uint8_t* out, size_t size) const {
    const auto& desc = m_impl->description;
    if (address >= kDescriptionAddress && address - kDescriptionAddress + size <= desc.size() + 3) {
        for (size_t i = 0; i < size; ++i) {
            size_t at = address - kDescriptionAddress + i;
            out[i] = at < desc.size() ? desc[at] : 0;
        }
        return true;
    }
    for (size_t i = 0; i < size; ++i) {
        uint32_t a = address + uint32_t(i);
        auto it = m_impl->words.find(a & ~3u);
        if (it == m_impl->words.end()) return false;
        // The two low address bits pick the byte, top byte first: at 0x4A they are 2, so the shift
        // is 24 - 16 = 8.
        out[i] = uint8_t(it->second >> (24 - 8 * (a & 3)));
    }
    return true;
}

// Checks the whole block before it stores the first word, so a refused write changes nothing. The
// caller has already checked the owner and that the size is a multiple of 4.
bool GevCamera::WriteBytes(uint32_t address, const uint8_t* in, size_t size) {
    for (size_t i = 0; i < size; i += 4)
        if (!IsWritable(address + uint32_t(i)) ||
            (i + 4 <= size && !sensor::AcceptsWrite(kExposureRegisters, address + uint32_t(i), Get32(in + i))))
            return false;
    for (size_t i = 0; i + 4 <= size; i += 4) m_impl->words[address + uint32_t(i)] = Get32(in + i);
    return true;
}

uint16_t GevCamera::ReadOne(uint32_t address, uint32_t* value, uint32_t fromAddress, uint16_t fromPort) const {
    const Peer from{fromAddress, fromPort};
    if (m_impl->ownerMode == 1 && !(m_impl->owner == from)) return kStatusAccessDenied;
    if (address & 3) return kStatusBadAlignment;
    if (address == kRegControlPrivilege) {
        *value = m_impl->owner == from ? m_impl->ownerMode : (m_impl->ownerMode ? m_impl->ownerMode : 0);
        return 0;
    }
    auto it = m_impl->words.find(address);
    if (it == m_impl->words.end()) return kStatusInvalidAddress;
    *value = it->second;
    return 0;
}

// The first check that fails gives the status: owner, alignment, existence, write protection,
// value. Any nonzero mode stops other peers here, where ReadOne stops them in mode 1 alone.
uint16_t GevCamera::WriteOne(uint32_t address, uint32_t value, uint32_t fromAddress, uint16_t fromPort) {
    const Peer from{fromAddress, fromPort};
    auto& w = m_impl->words;
    if (m_impl->ownerMode != 0 && !(m_impl->owner == from)) return kStatusAccessDenied;
    if (address & 3) return kStatusBadAlignment;
    if (!w.count(address)) return kStatusInvalidAddress;
    if (!IsWritable(address)) return kStatusWriteProtect;
    if (!sensor::AcceptsWrite(kExposureRegisters, address, value)) return kStatusInvalidParameter;
    switch (address) {
        case kRegControlPrivilege:
            m_impl->ownerMode = value & 3;
            m_impl->owner = m_impl->ownerMode ? from : Peer{};
            // Starts the heartbeat clock for a new owner. HandleCommand refreshes it just for a
            // peer that already owns the camera, so without this an old time could end the new
            // ownership at once.
            m_impl->lastContact = Clock::now();
            w[address] = m_impl->ownerMode;
            return 0;
        case kRegStreamPacketSize:
            w[address] = value & 0x4000FFFF;
            // Noted instead of served here, because HandleCommand sends the packet after it has
            // released the lock.
            if (value & kPacketSizeFireTest) m_impl->testPacketFired = true;
            return 0;
        case kRegAcquisitionControl:
            w[address] = value & 1;
            // Runs with the lock held, as does the Stop in CheckHeartbeat, so these calls must not
            // wait for a thread that needs the lock.
            if (value & 1) m_impl->streamer->Start();
            else m_impl->streamer->Stop();
            return 0;
        case kRegWidth: case kRegHeight: case kRegPixelFormat:
            w[address] = value;
            w[kRegPayloadSize] = w[kRegWidth] * w[kRegHeight] * ((w[kRegPixelFormat] >> 16 & 0xFF) / 8);
            return 0;
        default:
            w[address] = value;
            return 0;
    }
}

void GevCamera::ServeControl() {
    RaiseControlPriority();
    std::vector<uint8_t> buffer(2048);
    while (!m_impl->stop.load()) {
        pollfd p{m_impl->controlFd, POLLIN, 0};
        // The 10 ms limit bounds how long a stop request or an expired heartbeat goes unnoticed
        // while no commands arrive.
        if (::poll(&p, 1, 10) > 0) ServeWaitingCommands(buffer);
        // Judged after the waiting commands: a camera notes a heartbeat when it
        // arrives, not when a loaded host gets round to running this thread.
        CheckHeartbeat();
    }
}

// A camera's control channel is hardware that answers at once, however busy
// the host is. Where the process may, this thread (which only ever answers
// commands and sleeps) runs ahead of everything else on the machine, so that
// starved cores never make an answer late; otherwise it keeps normal priority.
void GevCamera::RaiseControlPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void GevCamera::ServeWaitingCommands(std::vector<uint8_t>& buffer) {
    // Bounded, so that a flood of commands does not keep the heartbeat from being judged.
    for (int i = 0; i < 256; ++i) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const ssize_t got = ::recvfrom(m_impl->controlFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sa), &len);
        if (got < 0) return;
        // Short datagrams are skipped because the header fields are read without further checks. A
        // silent camera still takes datagrams off the socket, so they are not answered later.
        if (got < ssize_t(kHeaderSize) || m_silent.load()) continue;
        const SendAction action = CommandAction(buffer.data(), size_t(got));
        if (action.kind == SendAction::Drop) continue;
        if (action.kind == SendAction::Refuse)
            RefuseCommand(buffer.data(), action.status, sa.sin_addr.s_addr, ntohs(sa.sin_port));
        else
            HandleCommand(buffer.data(), size_t(got), sa.sin_addr.s_addr, ntohs(sa.sin_port));
    }
}

// With a timeout of 3000 ms the owner is kept up to and including 3000 ms after its last command.
// Dropping it clears the mode, so another application can take control.
void GevCamera::CheckHeartbeat() {
    std::lock_guard lock(m_impl->lock);
    if (m_impl->ownerMode == 0) return;
    const auto timeout = std::chrono::milliseconds(m_impl->words[kRegHeartbeatTimeout]);
    if (Clock::now() - m_impl->lastContact <= timeout) return;
    // The application is gone: drop it and everything it configured.
    m_impl->ownerMode = 0;
    m_impl->owner = {};
    m_impl->words[kRegControlPrivilege] = 0;
    m_impl->words[kRegStreamPort] = 0;
    m_impl->words[kRegStreamDestination] = 0;
    m_impl->words[kRegMessagePort] = 0;
    m_impl->words[kRegAcquisitionControl] = 0;
    m_impl->streamer->Stop();
}

// Sends the reply as the hook decides: dropped, delayed, doubled or plain. It runs on the control
// thread, so a delay also holds up the commands waiting behind it.
void GevCamera::Answer(uint16_t command, std::vector<uint8_t> datagram, uint32_t toAddress, uint16_t toPort) {
    SendAction action;
    {
        // Held while the hook runs, so that replacing a hook waits for the call in progress.
        std::lock_guard call(m_impl->hookCall);
        if (m_impl->hook) action = m_impl->hook(command, datagram);
    }
    if (action.kind == SendAction::Drop || SendsLost()) return;
    if (action.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(action.delayMs));
    const int copies = action.kind == SendAction::Duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i)
        if (!SendUdp(m_impl->controlFd, datagram, toAddress, toPort))
            SendUdp(m_impl->controlFd, datagram, INADDR_BROADCAST, toPort);  // not routable from our address
}

void GevCamera::HandleCommand(const uint8_t* d, size_t size, uint32_t fromAddress, uint16_t fromPort) {
    if (d[0] != kGvcpKey) {
        // An acknowledge does not start with the command key. Those for events are handed to
        // SendEvent, which waits on another thread; other datagrams without the key are ignored.
        const uint16_t answer = Get16(d + 2);
        if (answer == kEventAck || answer == kEventDataAck) {
            std::lock_guard lock(m_impl->ackLock);
            m_impl->acks.push_back({answer, Get16(d + 6)});
            m_impl->ackCond.notify_all();
        }
        return;
    }
    const uint16_t command = Get16(d + 2);
    // Bounded by what arrived, since a header may claim more: 16 claimed with 8 received gives 8.
    const uint16_t length = std::min<uint16_t>(Get16(d + 4), uint16_t(size - kHeaderSize));
    const uint16_t id = Get16(d + 6);
    const bool ackAsked = d[1] & kFlagAckRequired;
    const uint8_t* p = d + kHeaderSize;
    std::vector<uint8_t> answer(kHeaderSize);
    uint16_t status = 0;
    uint16_t answerCode = uint16_t(command + 1);
    bool testPacket = false;
    {
        std::lock_guard lock(m_impl->lock);
        if (m_impl->received.size() >= 4096) m_impl->received.erase(m_impl->received.begin(), m_impl->received.begin() + 2048);
        m_impl->received.push_back({command, std::vector<uint8_t>(d, d + size), fromAddress, fromPort});
        // Any command from the owner counts as a sign of life, even one that fails below.
        if (m_impl->ownerMode && m_impl->owner == Peer{fromAddress, fromPort}) m_impl->lastContact = Clock::now();
        switch (command) {
            case kDiscoveryCmd: {
                // Discovery is answered whoever owns the camera. Names and addresses come from the
                // registers, so a changed user name shows in the next reply.
                answer.resize(kDiscoveryAckSize);
                uint8_t* a = answer.data() + kHeaderSize;
                Put32(a + kDiscVersion, m_impl->words[kRegVersion]);
                Put32(a + kDiscDeviceMode, m_impl->words[kRegDeviceMode]);
                std::memcpy(a + kDiscMacHigh, m_config.mac.data(), 2);
                std::memcpy(a + kDiscMacLow, m_config.mac.data() + 2, 4);
                Put32(a + kDiscIpOptions, m_impl->words[0x0010]);
                Put32(a + kDiscIpCurrent, m_impl->words[kRegInterfaceConfig]);
                Put32(a + kDiscCurrentIp, m_impl->words[kRegCurrentIp]);
                Put32(a + kDiscCurrentMask, m_impl->words[kRegCurrentMask]);
                Put32(a + kDiscGateway, m_impl->words[kRegCurrentGateway]);
                ReadBytes(kRegManufacturerName, a + kDiscManufacturer, 32);
                ReadBytes(kRegModelName, a + kDiscModel, 32);
                ReadBytes(kRegDeviceVersion, a + kDiscDeviceVersion, 32);
                ReadBytes(kRegManufacturerInfo, a + kDiscManufacturerInfo, 48);
                ReadBytes(kRegSerialNumber, a + kDiscSerial, 16);
                ReadBytes(kRegUserName, a + kDiscUserName, 16);
                break;
            }
            case kForceIpCmd: {
                // The command names its device by MAC, as the camera may not be reachable under
                // its current address. One meant for another device gets no answer, not even an
                // error.
                if (length < 56 || std::memcmp(p + 2, m_config.mac.data(), 6) != 0) return;
                const uint32_t ip = Get32(p + 20), mask = Get32(p + 36), gateway = Get32(p + 52);
                // ApplyForceIp takes the lock itself, so it must be free here. It is taken again
                // afterwards because the guard releases it at the end of the block.
                m_impl->lock.unlock();
                ApplyForceIp(ip, mask, gateway);
                m_impl->lock.lock();
                break;
            }
            case kReadRegCmd: {
                const size_t count = length / 4;
                answer.resize(kHeaderSize + 4 * count);
                for (size_t i = 0; i < count && status == 0; ++i) {
                    uint32_t value = 0;
                    status = ReadOne(Get32(p + 4 * i), &value, fromAddress, fromPort);
                    Put32(answer.data() + kHeaderSize + 4 * i, value);
                }
                // One bad address fails the whole command: the reply then carries the status and
                // no values.
                if (status) answer.resize(kHeaderSize);
                break;
            }
            case kWriteRegCmd: {
                const size_t count = length / 8;
                size_t done = 0;
                for (; done < count && status == 0; ++done)
                    status = WriteOne(Get32(p + 8 * done), Get32(p + 8 * done + 4), fromAddress, fromPort);
                answer.resize(kHeaderSize + 4);
                // Reports how many writes succeeded, which is also the index of the one that
                // failed. If the second of three fails, the loop ends with done at 2 and the reply
                // says 1; the first write stays in effect and the third is not tried.
                Put16(answer.data() + kHeaderSize + 2, uint16_t(status ? done - 1 : done));
                break;
            }
            case kReadMemCmd: {
                if (length < 8) { status = kStatusInvalidParameter; break; }
                const uint32_t address = Get32(p);
                const uint16_t count = Get16(p + 6);
                if ((address & 3) || (count & 3) || count > 536) { status = kStatusBadAlignment; break; }
                if (m_impl->ownerMode == 1 && !(m_impl->owner == Peer{fromAddress, fromPort})) {
                    status = kStatusAccessDenied;
                    break;
                }
                answer.resize(kHeaderSize + 4 + count);
                Put32(answer.data() + kHeaderSize, address);
                if (!ReadBytes(address, answer.data() + kHeaderSize + 4, count)) {
                    status = kStatusInvalidAddress;
                    answer.resize(kHeaderSize);
                }
                break;
            }
            case kWriteMemCmd: {
                if (length < 4 || ((length - 4) & 3)) { status = kStatusBadAlignment; break; }
                const uint32_t address = Get32(p);
                // WriteBytes checks and stores the block as a whole, then WriteOne repeats each
                // word for its effects, such as a new payload size or a started stream. A block
                // with a protected word is refused before any of that.
                if (m_impl->ownerMode != 0 && !(m_impl->owner == Peer{fromAddress, fromPort}))
                    status = kStatusAccessDenied;
                else if (!WriteBytes(address, p + 4, length - 4u))
                    status = kStatusWriteProtect;
                else  // registers written as memory act as register writes
                    for (uint32_t i = 0; i + 4 <= length - 4u && status == 0; i += 4)
                        status = WriteOne(address + i, Get32(p + 4 + i), fromAddress, fromPort);
                answer.resize(kHeaderSize + 4);
                break;
            }
            case kPacketResendCmd:
                ++m_impl->resendRequests;
                // Resend runs without the lock. The return below skips the acknowledge, so the
                // resent packets are the reply.
                m_impl->lock.unlock();
                m_impl->streamer->Resend(d, size);
                m_impl->lock.lock();
                return;
            default:
                status = kStatusNotImplemented;
                answerCode = uint16_t(command + 1);
                break;
        }
        testPacket = std::exchange(m_impl->testPacketFired, false);
    }
    // A device's hardware sends the test packet as the register is written:
    // it is on its way before the acknowledgement, whatever else keeps the
    // camera's stream thread busy.
    if (testPacket) m_impl->streamer->SendTestPacket();
    if (!ackAsked) return;
    PutAckHeader(answer.data(), status, answerCode, uint16_t(answer.size() - kHeaderSize), id);
    Answer(command, std::move(answer), fromAddress, fromPort);
}

// Must be called without the lock. The registers change even when no interface is named, so the
// camera can report a new address while the host keeps its own.
void GevCamera::ApplyForceIp(uint32_t ip, uint32_t mask, uint32_t gateway) {
    if (ip == 0) {  // restart the IP configuration: back to the address the camera started with
        ip = m_config.ip;
        mask = m_config.mask;
        gateway = m_config.gateway;
    }
    {
        std::lock_guard lock(m_impl->lock);
        m_impl->words[kRegCurrentIp] = ip;
        m_impl->words[kRegCurrentMask] = mask;
        m_impl->words[kRegCurrentGateway] = gateway;
    }
    const std::string& name = m_config.interfaceName;
    if (name.empty() || name.size() >= IFNAMSIZ) return;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The registers hold host order, while the socket structures want network order. The address
    // is set before the mask because Linux resets the mask to a default when the address is set.
    auto set = [&](unsigned long request, uint32_t value) {
        ifreq r{};
        std::memcpy(r.ifr_name, name.c_str(), name.size());
        auto* sa = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(value);
        ::ioctl(fd, request, &r);
    };
    set(SIOCSIFADDR, ip);
    set(SIOCSIFNETMASK, mask);
    ::close(fd);
}

bool GevCamera::SendFromControlPort(const std::vector<uint8_t>& datagram, uint32_t address, uint16_t port) {
    if (SendsLost()) return true;  // sent, and lost on the way
    return SendUdp(m_impl->controlFd, datagram, address, port);
}

// Sends one event and, if asked, waits for an acknowledge. Returns false without a message port,
// on a failed send or at the timeout. It must not wait on the control thread, because that thread
// delivers the acknowledge.
bool GevCamera::SendEvent(uint16_t eventId, bool askAck, bool extendedIds, const std::vector<uint8_t>& data,
                          uint16_t* requestId, EventAcknowledge* ack, int timeoutMs) {
    uint32_t address, port;
    uint16_t id;
    {
        std::lock_guard lock(m_impl->lock);
        address = m_impl->words[kRegMessageDestination];
        port = m_impl->words[kRegMessagePort];
        // Id 0 is skipped when the counter wraps: after 65535 it becomes 0, which is false, and is
        // raised once more to 1.
        id = ++m_impl->eventId ? m_impl->eventId : ++m_impl->eventId;
    }
    if (port == 0) return false;
    const bool withData = !data.empty();
    const size_t entry = extendedIds ? 24 : 16;
    std::vector<uint8_t> d(kHeaderSize + entry + data.size(), 0);
    uint8_t flags = uint8_t((askAck ? kFlagAckRequired : 0) | (extendedIds ? kFlagEventExtendedIds : 0));
    PutCommandHeader(d.data(), flags, withData ? kEventDataCmd : kEventCmd, uint16_t(entry + data.size()), id);
    uint8_t* e = d.data() + kHeaderSize;
    Put16(e + 2, eventId);
    Put16(e + 4, 0);
    const uint64_t timestamp = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            Clock::now().time_since_epoch()).count());
    if (extendedIds) {
        Put64(e + 8, 0x100000001ull);
        Put64(e + 16, timestamp);
    } else {
        Put16(e + 6, 1);
        Put64(e + 8, timestamp);
    }
    std::copy(data.begin(), data.end(), e + entry);
    if (requestId) *requestId = id;
    {
        // Cleared before the send, since a reply may arrive before the wait begins and must not be
        // thrown away.
        std::lock_guard lock(m_impl->ackLock);
        m_impl->acks.clear();
    }
    if (!SendsLost() && !SendUdp(m_impl->controlFd, d, htonl(address), uint16_t(port))) return false;
    if (!askAck) return true;
    std::unique_lock lock(m_impl->ackLock);
    bool got = m_impl->ackCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return !m_impl->acks.empty(); });
    // The first acknowledge ends the wait whatever its id, so a caller can compare it with
    // requestId.
    if (got && ack) *ack = m_impl->acks.front();
    return got;
}

}  // namespace ombrix::sim
