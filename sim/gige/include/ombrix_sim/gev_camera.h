// A simulated GigE Vision camera of the maker: answers GVCP like a real one
// (discovery, registers, memory, privilege and heartbeat, FORCEIP, events)
// and streams GVSP. Its sockets live in the network namespace of the thread
// that constructs it.
#pragma once

#include "sim_sensor/exposure.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::sim {

constexpr uint32_t kPixelMono8 = 0x01080001;
constexpr uint32_t kPixelMono16 = 0x01100007;
constexpr uint32_t kPixelRgb8 = 0x02180014;
constexpr uint32_t kDescriptionAddress = 0x00400000;

// Model names carry the camera's kind at index 7 of the device ID that
// begins with them: "P" marks a polarisation camera.
constexpr const char* kModel = "QXJ-GEV-SIM";
constexpr const char* kPolarisationModel = "QXJ-GEVP-SIM";

struct CameraConfig {
    std::string manufacturer = "Ombrix";
    std::string model = kModel;
    std::string deviceVersion = "1.0.0";
    std::string manufacturerInfo = "simulated camera";
    std::string serial = "SIM00001";
    std::string userName;
    std::array<uint8_t, 6> mac{0x00, 0x11, 0x1C, 0x00, 0x00, 0x01};
    uint32_t ip = 0;                 // host order; the camera's current address
    uint32_t mask = 0xFFFF0000;      // host order
    uint32_t gateway = 0;            // host order
    std::string interfaceName;       // when set, FORCEIP moves this interface's address
    uint32_t gevVersion = 0x00010002;  // major << 16 | minor
    uint32_t gvcpCapability = 0x02000000 | 0x1E;  // test data, events, event data, resend, WRITEMEM
    uint32_t heartbeatTimeoutMs = 3000;
    uint32_t heartbeatEnable = 1;    // register 0x10000
    uint32_t messageChannels = 1;
    uint32_t streamChannels = 1;
    uint64_t tickFrequency = 1000000000;
    // Image.
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t pixelFormat = kPixelMono8;
    uint32_t packetSize = 1500;      // stream channel packet size, IP and UDP headers included
    uint32_t packetDelay = 0;
    double frameRate = 30.0;         // 0: as fast as possible
    bool extendedIds = false;        // GVSP with 64-bit block ids
    uint64_t firstBlockId = 1;
    bool polarisationMosaic = false;  // frames show the mosaic of polarisation_mosaic.h
    // Description file behind the first URL.
    bool zipDescription = false;
};

// What the camera does with one answer or one stream packet it is about to send.
struct SendAction {
    // Reorder holds the packet back and sends it after the next one;
    // StopStream ends the stream at this packet (nothing more is sent).
    // Refuse is for commands: the camera does not act on one and answers
    // it with `status`.
    enum Kind { Send, Drop, Duplicate, Reorder, StopStream, Refuse } kind = Send;
    int delayMs = 0;
    uint16_t status = 0;
};
// Called with the command code and the datagram; may change the datagram (corrupt it).
using AnswerHook = std::function<SendAction(uint16_t command, std::vector<uint8_t>& datagram)>;
// Called for every command on its way in, before the camera sees it; Drop
// loses it on the link (the camera neither acts on it nor answers), Refuse
// has the camera refuse it. Other actions deliver it at once.
using CommandHook = std::function<SendAction(uint16_t command, const std::vector<uint8_t>& datagram)>;

struct StreamPacketInfo {
    uint64_t blockId;
    uint32_t packetId;  // 0 leader, 1..N payload, N + 1 trailer
    uint8_t format;     // 1 leader, 2 trailer, 3 payload; 0 for a test packet
    bool resent;
};
// Called for every stream packet; may change the datagram (truncate, corrupt).
using StreamHook = std::function<SendAction(const StreamPacketInfo& packet, std::vector<uint8_t>& datagram)>;

// Faults of the link between the camera and the host, for the stream: each
// packet meets the rates on its own (from a seeded generator, so a run
// repeats), whole blocks follow a pattern. Delays do not hold the camera
// back: a delayed packet is sent when its time comes, so jitter reorders.
struct LinkImpairment {
    double lossRate = 0;        // share of packets dropped
    double duplicateRate = 0;   // share sent twice
    double reorderRate = 0;     // share held back behind the next packet
    double truncateRate = 0;    // share cut to half their length
    int delayMs = 0;            // every packet this late, give or take jitterMs
    int jitterMs = 0;
    uint32_t dropEveryNthBlock = 0;  // 0: none; else blocks n, 2n, ... never leave the camera
    double burstRate = 0;       // share of packets that start a burst of losses
    uint32_t burstLength = 0;   // packets lost in a row from there on, the first included
    uint32_t seed = 1;
};

// Counts what an impairment did.
struct ImpairmentCounts {
    std::atomic<uint64_t> blocksDropped{0};
    std::atomic<uint64_t> packetsDropped{0};
};

// The byte the camera puts at offset i of the image of a block: a receiver can check every byte.
inline uint8_t PatternByte(uint64_t blockId, size_t offset) { return uint8_t(offset + blockId * 7); }

struct ReceivedCommand {
    uint16_t command;
    std::vector<uint8_t> datagram;
    uint32_t fromAddress;  // network order
    uint16_t fromPort;
};

struct EventAcknowledge {
    uint16_t answer = 0;
    uint16_t id = 0;
};

class GevCamera {
public:
    explicit GevCamera(CameraConfig config);
    ~GevCamera();
    GevCamera(const GevCamera&) = delete;
    GevCamera& operator=(const GevCamera&) = delete;

    bool Running() const { return m_running; }
    const CameraConfig& Config() const { return m_config; }

    uint32_t Register(uint32_t address) const;
    void SetRegister(uint32_t address, uint32_t value);
    // Another description file at kDescriptionAddress and another first URL,
    // which may name anything (hostile cameras).
    void SetDescription(std::vector<uint8_t> file, const std::string& url);
    uint32_t CurrentIp() const;  // host order

    void SetAnswerHook(AnswerHook hook);
    void SetCommandHook(CommandHook hook);
    void SetStreamHook(StreamHook hook);
    // Blocks sent since construction (resent packets not counted).
    uint64_t FramesSent() const;
    // Packet resend requests received since construction.
    uint64_t ResendRequests() const;
    // The longest time the stream fell silent while streaming, in ms: a
    // camera thread held up on a loaded machine shows here.
    uint32_t LongestStreamGapMs() const;
    // While silent the camera answers nothing (a cable pulled).
    void SetSilent(bool silent) { m_silent = silent; }
    // A link down: nothing reaches the camera and nothing it sends arrives,
    // stream included; it keeps streaming into the void while its heartbeat lasts.
    void SetLinkDown(bool down) {
        m_silent = down;
        m_linkDown = down;
    }
    // Only the camera-to-host direction down: the camera still hears the
    // host (its heartbeat holds, it keeps streaming) but nothing it sends,
    // answers, events and stream alike, arrives.
    void SetSendingCut(bool cut) { m_sendingCut = cut; }
    // Whether what the camera sends is lost on the way.
    bool SendsLost() const { return m_linkDown || m_sendingCut; }
    std::vector<ReceivedCommand> Received(uint16_t command) const;
    void ClearReceived();

    // Sends EVENT (no data) or EVENTDATA to the message channel; with ack
    // asked, waits up to timeoutMs for the acknowledge.
    // Sends any datagram from the camera's control port (3956).
    bool SendFromControlPort(const std::vector<uint8_t>& datagram, uint32_t address, uint16_t port);
    bool SendEvent(uint16_t eventId, bool askAck, bool extendedIds, const std::vector<uint8_t>& data,
                   uint16_t* requestId, EventAcknowledge* ack, int timeoutMs = 1000);

private:
    struct Impl;
    friend class GvspStreamer;
    void ServeControl();
    static void RaiseControlPriority();
    // Answers every command waiting in the control socket.
    void ServeWaitingCommands(std::vector<uint8_t>& buffer);
    // What the command hook does with a datagram on its way in.
    SendAction CommandAction(const uint8_t* d, size_t size);
    // Answers a command with a refusal, without acting on it.
    void RefuseCommand(const uint8_t* d, uint16_t status, uint32_t fromAddress, uint16_t fromPort);
    void HandleCommand(const uint8_t* d, size_t size, uint32_t fromAddress, uint16_t fromPort);
    void Answer(uint16_t command, std::vector<uint8_t> datagram, uint32_t toAddress, uint16_t toPort);
    void CheckHeartbeat();
    uint16_t WriteOne(uint32_t address, uint32_t value, uint32_t fromAddress, uint16_t fromPort);
    uint16_t ReadOne(uint32_t address, uint32_t* value, uint32_t fromAddress, uint16_t fromPort) const;
    bool ReadBytes(uint32_t address, uint8_t* out, size_t size) const;
    bool WriteBytes(uint32_t address, const uint8_t* in, size_t size);
    void ApplyForceIp(uint32_t ip, uint32_t mask, uint32_t gateway);
    void BuildRegisters();
    // The exposure of the next frame, the automatic modes' step taken.
    sensor::Exposure NextFrameExposure();

    CameraConfig m_config;
    std::unique_ptr<Impl> m_impl;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_linkDown{false};
    std::atomic<bool> m_sendingCut{false};
};

// A stream hook that applies an impairment; counts go to counts when given.
StreamHook MakeImpairment(const LinkImpairment& impairment, std::shared_ptr<ImpairmentCounts> counts = nullptr);

// Both directions of the control channel on a lossy link: commands and
// answers are each lost at the impairment's loss rate, drawn in turn from
// one generator seeded with its seed (its other faults are the stream's).
struct ControlImpairment {
    CommandHook commands;
    AnswerHook answers;
};
ControlImpairment MakeControlImpairment(const LinkImpairment& impairment,
                                        std::shared_ptr<ImpairmentCounts> counts = nullptr);

// Where the camera keeps exposure and gain.
extern const sensor::Registers kExposureRegisters;

// The camera's GenICam description and its zipped form.
std::string DescriptionXml();
std::vector<uint8_t> ZipSingleFile(const std::string& name, const std::string& content);

}  // namespace ombrix::sim
