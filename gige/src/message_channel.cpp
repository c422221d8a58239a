/*
 * Receives the events of the opened devices on one shared socket and thread and passes them to
 * each device's callback. Setting up a device writes our address and port to its registers; the
 * first set-up also opens the socket and starts the thread, which later ones reuse. The thread
 * finds the device by the sender's address, acknowledges the event if asked, then parses it and
 * calls back. A closing device must first become impossible to find and then wait for running
 * callbacks, so that none reaches it later.
 */
#include "message_channel.h"

#include "device.h"
#include "gevproto/gev_wire.h"
#include "gvcp.h"
#include "named_requests.h"
#include "report.h"

#include <arpa/inet.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace corvid {

using namespace gevproto;

namespace {

constexpr size_t kEventDatagram = 576;

struct MessageChannel {
    // Kept apart from dispatch so that the port can be read, or another device set up, while a
    // callback runs.
    std::mutex lock;  // guards socket, thread and port against concurrent opens and closes
    std::mutex dispatch;  // held from finding an event's device to the end of its callback
    UdpSocket socket;
    std::thread thread;
    std::atomic<bool> stop{false};
    // 0 until the socket's port has been read, and again after a stop.
    uint16_t port = 0;
};

// Never destroyed: closes at process end may still stop it (see CloseDevice).
MessageChannel& Channel() {
    static MessageChannel& channel = *new MessageChannel;
    return channel;
}

// Builds the caller's record from the first event entry of a datagram.
bool ParseEvent(const uint8_t* d, size_t size, GevEventRecord* record) {
    const bool extended = d[1] & kFlagEventExtendedIds;
    const bool withData = Get16(d + 2) == kEventDataCmd;
    // The 8-byte datagram header plus the event's own fields: 16 bytes with short ids, 24 with
    // extended ones, whose block id takes 64 bits instead of 16.
    const size_t entry = extended ? 32 : 24;
    if (size < entry) return false;
    const uint16_t length = Get16(d + 4);
    *record = GevEventRecord{};
    record->eventId = Get16(d + 10);
    record->streamChannel = Get16(d + 12);
    if (extended) {
        record->blockId = Get64(d + 16);
        record->timestamp = Get64(d + 24);
    } else {
        record->blockId = Get16(d + 14);
        record->timestamp = Get64(d + 16);
    }
    if (withData) {
        const size_t header = extended ? 24 : 16;
        // The length field counts what follows the datagram header. A length of 20 with short ids
        // leaves 4 data bytes, starting at offset 24; a length below 16 gives 0 instead of
        // wrapping round.
        size_t dataLength = length > header ? length - header : 0;
        dataLength = std::min(dataLength, size - entry);  // never beyond what arrived
        // Points into the thread's receive buffer, which the next datagram overwrites, so the data
        // is valid only during the callback.
        record->data = d + entry;
        record->dataLength = uint16_t(dataLength);
    }
    return true;
}

void HandleDatagram(MessageChannel& channel, const uint8_t* d, long got, const Endpoint& from) {
    // Events come from a device's control port; anything else is not ours to read.
    if (from.port != kGvcpPort) return;
    // Taken before the device is looked up: otherwise WaitForEventCallbacks could return between
    // the lookup and the callback.
    std::lock_guard dispatch(channel.dispatch);
    DevicePtr device = FindDeviceByAddress(from.address);
    if (!device || !device->events.usable.load() || got < long(kHeaderSize)) return;
    const uint16_t command = Get16(d + 2);
    // A stray datagram is dropped; the thread serves every device and must go on.
    if (d[0] != kGvcpKey || (command != kEventCmd && command != kEventDataCmd)) return;
    const uint16_t requestId = Get16(d + 6);
    const bool ack = d[1] & kFlagAckRequired;
    // The answer goes out before parsing and before the callback, so a slow callback does not
    // delay it, and an event too short to parse is answered too. It repeats the request id, by
    // which the device can match it.
    if (ack) {
        uint8_t answer[kHeaderSize];
        PutAckHeader(answer, 0, command == kEventCmd ? kEventAck : kEventDataAck, 0, requestId);
        channel.socket.SendTo(from, answer, sizeof answer);
    }
    GevEventRecord record;
    const bool parsed = ParseEvent(d, size_t(got), &record);
    // Read apart from the record so that a datagram of 12 bytes or more is logged with its event
    // id even when it is too short to parse.
    const uint16_t eventId = got >= 12 ? Get16(d + 10) : 0;
    DebugOutput("[INFO] - Message Channel Device %d -> %s%s", device->number, ack ? "(ack) " : "",
                EventText(eventId, requestId).c_str());
    if (!parsed) return;
    // Loaded once, so that the pointer tested is the pointer called even if the callback is
    // changed meanwhile.
    if (GevEventCallback callback = device->events.callback.load())
        callback(device->number, &record, device->events.userData.load());
}

void MessageChannelThread(MessageChannel& channel) {
    std::vector<uint8_t> buffer(kEventDatagram);
    while (!channel.stop.load()) {
        // The wait ends after 500 ms at the latest, so an idle thread notices stop within about
        // that time.
        if (channel.socket.WaitReadable(500) != WaitResult::Ready) continue;
        Endpoint from;
        long got = channel.socket.ReceiveFrom(buffer.data(), buffer.size(), &from);
        if (got < 0) continue;
        HandleDatagram(channel, buffer.data(), got, from);
    }
}

}  // namespace

// Ids outside the named values and ranges, such as 0x8000, give "unknown event". 0x9001 with
// request id 7 gives "device-specific event: 0x9001, req_Id: 7".
std::string EventText(uint16_t id, uint16_t requestId) {
    switch (id) {
        case 0x0002: return "trigger event";
        case 0x0003: return "start of exposure";
        case 0x0004: return "end of exposure";
        case 0x0005: return "stream channel start of transfer";
        case 0x0006: return "stream channel end of transfer";
        default: break;
    }
    if (id >= 0x8001 && id <= 0x8FFF) return "error event";
    if (id >= 0x9000) {
        char text[64];
        std::snprintf(text, sizeof text, "device-specific event: 0x%04X, req_Id: %d", id, requestId);
        return text;
    }
    return "unknown event";
}

bool SetUpMessageChannel(NamedRequests& requests) {
    GevDevice& device = requests.Device();
    uint32_t channels = 0;
    if (requests.ReadRegister(kRegMessageChannels, &channels) != 0) {
        Report(device, "[WARNING] - Can't read register number of message channel.");
        return false;
    }
    if (channels == 0) {
        Report(device, "[INFO] - Message channel is not available.");
        return false;
    }
    Report(device, "[INFO] - Message channel is available.");
    if (requests.WriteRegister(kRegMessageDestination, ntohl(device.control.adapterAddress)) != 0)
        Report(device, "[WARNING] - Can't write to GevMCDA register to set message channel ip address.");
    MessageChannel& channel = Channel();
    uint16_t port;
    {
        std::lock_guard lock(channel.lock);
        if (!channel.socket.IsOpen()) channel.socket.Open(INADDR_ANY, 0);
        if (channel.socket.IsOpen()) {
            Report(device, "[INFO] - Open message channel port.");
            if (!channel.thread.joinable()) {
                // A stop leaves the flag set; unless it is cleared first, a new thread would end
                // at once.
                channel.stop = false;
                channel.thread = std::thread(MessageChannelThread, std::ref(channel));
            }
        } else {
            Report(device, "[WARNING] - Can't open message channel port.");
        }
        if (channel.port == 0 && !channel.socket.LocalPort(&channel.port))
            Report(device, "[WARNING] - Can't get message channel port");
        port = channel.port;
    }
    // Unlike the address write above, a failure here makes the set-up fail.
    if (requests.WriteRegister(kRegMessagePort, port) != 0) {
        Report(device, "[WARNING] - Can't write to GevMCP register to set message channel port.");
        return false;
    }
    Report(device, "[INFO] - Message channel port: %d", port);
    return true;
}

void WaitForEventCallbacks() {
    MessageChannel& channel = Channel();
    {
        std::lock_guard lock(channel.lock);
        if (channel.thread.get_id() == std::this_thread::get_id()) return;  // a callback closing its own device
    }
    // Taking the mutex waits out a running callback. On the channel's own thread, which already
    // holds it during a callback, this would deadlock, hence the return above.
    std::lock_guard dispatch(channel.dispatch);
}

uint16_t MessageChannelPort() {
    MessageChannel& channel = Channel();
    std::lock_guard lock(channel.lock);
    return channel.port;
}

void StopMessageChannel() {
    MessageChannel& channel = Channel();
    std::lock_guard lock(channel.lock);
    if (channel.thread.joinable()) {
        channel.stop = true;
        // Joined before the socket is closed, so the thread never works on a closed one.
        channel.thread.join();
        channel.socket.Close();
    }
    // Makes the next set-up ask the new socket for its port instead of reusing the old number.
    channel.port = 0;
}

}  // namespace corvid
