// Every control code: its main path and its error paths, one row each, each
// row on a freshly plugged camera.
#include <array>
#include <functional>
#include <set>
#include <numeric>
#include <string>
#include <thread>

#include "bench.h"

namespace udrv::test {
namespace {

using sim_usb2::WireRecord;

// Lays the record out by hand: request, a zero byte, then value, index 0 and length in
// little-endian order, the direction byte and the data. VendorRequest(0xA0, 0xE600, 2, true) gives
// A0 00 00 E6 00 00 02 00 01 00. The default data byte keeps a request without data at 10 bytes,
// one more than the 9 that the short-record row expects to be refused.
Bytes VendorRequest(uint8_t request, uint16_t value, uint16_t length, bool toHost, Bytes data = {0}) {
    Bytes bytes{request, 0};
    for (uint16_t field : {value, uint16_t{0}, length}) {
        const Bytes le = Le16(field);
        bytes.insert(bytes.end(), le.begin(), le.end());
    }
    bytes.push_back(toHost ? 1 : 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// A direction of 1 reads from the camera and 0 writes to it. The type follows the USB setup
// packet: 0 is standard, 1 class, 2 vendor and 3 reserved, and the rows expect only class and
// vendor requests to get as far as the camera.
Bytes ControlRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request, uint16_t value,
                     uint16_t index = 0) {
    return BytesOf(UdrvControlTransferRequest{direction, type, recipient, 0, request, 0, value, index});
}

// The values wrap after 255, so Ramp(1000) is back at 0 at offsets 256, 512 and 768. Blocks that
// start at those offsets begin with the same bytes, which is why the memory rows check the write
// addresses as well as the contents.
Bytes Ramp(size_t n, uint8_t start = 0) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// Reads the pipe count from the interface record at byte 16, so it shows which alternate setting
// the driver holds now. The 512 bytes leave room for the header and the pipes of either setting.
// When the call returns no bytes the result is 0.
uint32_t PipeCount(Bench& bench) {
    Bytes info(512);
    uint32_t got = 0;
    EXPECT_EQ(bench.Call(IOCTL_UDRV_QUERY_INTERFACE, {}, info, &got), kSuccess);
    return got ? ReadU32(info, 16) : 0;
}

// Searches from the end, so the newest record of that kind wins over earlier ones. The pointer
// leads into the log that was passed in, so the rows use it within the same expression that
// fetched the log. It is null when no record of that kind exists.
const WireRecord* LastOf(const std::vector<WireRecord>& log, WireRecord::Kind kind) {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

// One call and what it must give. The test runs `before` on the new bench, makes the call with
// `in` and `out`, compares status and byte count, then hands the filled output buffer to `check`.
// Either hook may stay null, and a row can leave them out altogether.
struct Row {
    std::string what;
    uint32_t code;
    Bytes in;
    Bytes out;  // the output buffer as passed; its size is the output length
    NtStatus status;
    int64_t information;  // -1: not checked
    std::function<void(Bench&)> before = nullptr;
    std::function<void(Bench&, const Bytes& out)> check = nullptr;
};

// Builds the whole table anew on each call, so the test may let the driver write into the rows'
// output buffers. The helper lambdas are copied into the rows and hold no references to locals,
// which lets the hooks run after this function has returned.
std::vector<Row> Rows() {
    // The exact size of the answer for alternate setting 0: the header and five pipe entries. The
    // short-buffer row passes one byte less, which pins the limit from both sides.
    const uint32_t infoBytes = sizeof(UdrvInterfaceInformation) + kPipeCount * sizeof(UdrvPipeInformation);
    auto boot = [](Bench& b) { b.Boot(); };
    // Set in `before`, after the bench has opened the camera, so the fault meets the control
    // transfer of the row itself and not one made while opening.
    auto stallsNext = [](Bench& b) { b.camera->faults().failControl = 1; };
    // Asks the driver for its stored status through a further call on the same handle. The
    // expected value is captured by copy because the check runs long after this factory has
    // returned.
    auto lastStatusIs = [](int32_t expected) {
        return [expected](Bench& b, const Bytes&) { EXPECT_EQ(b.LastUsbdStatus(), expected); };
    };
    // Looks only at 0xA0 writes to the camera. The bench clears the log after opening, so whatever
    // the open sent does not count here.
    auto nothingSent = [](Bench& b, const Bytes&) { EXPECT_TRUE(b.MemoryWrites().empty()); };
    // A few rows fix results that are easy to get wrong. A vendor request that the camera stalls
    // still succeeds with 0 bytes, and only the last USBD status tells of the stall, whereas a
    // stalled control transfer fails the call. Selecting an alternate setting that does not exist
    // also succeeds and leaves the old pipes in place. The configuration descriptor is cut to the
    // buffer, so 9 bytes get the header and 300 get all 76.
    return {
        {"interface information", IOCTL_UDRV_QUERY_INTERFACE, {}, Bytes(infoBytes), kSuccess, infoBytes, nullptr,
         [](Bench&, const Bytes& out) {
             // The records are copied out of the byte buffer instead of being read through a cast
             // pointer, which avoids alignment and aliasing trouble.
             UdrvInterfaceInformation header;
             std::memcpy(&header, out.data(), sizeof header);
             EXPECT_EQ(header.numberOfPipes, kPipeCount);
             UdrvPipeInformation iso;
             // Pipe entries follow the header without a gap, in the order of the Pipe enum, so the
             // isochronous IN pipe is the third entry, two entry sizes past the header.
             std::memcpy(&iso, out.data() + sizeof header + kIsoInPipe * sizeof iso, sizeof iso);
             EXPECT_EQ(iso.endpointAddress, sim_usb2::kIsoIn);
             EXPECT_EQ(iso.pipeType, 1);
             EXPECT_EQ(iso.maximumPacketSize, sim_usb2::kIsoMaxPacket);
             EXPECT_EQ(iso.maximumTransferSize, 0xFFFFFFFFu);
             EXPECT_NE(iso.pipeHandle, 0u);
         }},
        {"interface information, short buffer", IOCTL_UDRV_QUERY_INTERFACE, {}, Bytes(infoBytes - 1),
         kInvalidParameter, 0},

        {"device descriptor", IOCTL_UDRV_QUERY_DEVICE_DESC, {}, Bytes(18), kSuccess, 18, nullptr,
         [](Bench&, const Bytes& out) {
             EXPECT_EQ(out[0], 18);
             // USB descriptors are little-endian, so the low byte of the vendor id is at offset 8
             // and the high byte at 9. The product id follows in the same way.
             EXPECT_EQ(out[8] | out[9] << 8, sim_usb2::kVendorId);
             EXPECT_EQ(out[10] | out[11] << 8, sim_usb2::kProductId);
         }},
        {"device descriptor, short buffer", IOCTL_UDRV_QUERY_DEVICE_DESC, {}, Bytes(17), kInvalidParameter, 0},

        {"configuration header", IOCTL_UDRV_QUERY_CONFIG_DESC, {}, Bytes(9), kSuccess, 9},
        {"configuration whole", IOCTL_UDRV_QUERY_CONFIG_DESC, {}, Bytes(300), kSuccess, 76},
        {"configuration, no buffer", IOCTL_UDRV_QUERY_CONFIG_DESC, {}, {}, kSuccess, 0},

        {"vendor request to host", IOCTL_UDRV_VENDOR_CONTROL, VendorRequest(0xA0, 0xE600, 2, true), Bytes(2),
         kSuccess, 2, nullptr, [](Bench&, const Bytes& out) { EXPECT_EQ(out, (Bytes{1, 0})); }},
        {"vendor request sends the caller's bytes", IOCTL_UDRV_VENDOR_CONTROL,
         VendorRequest(0xA0, 0x100, 4, false, {0xAA, 0xBB, 0xCC, 0xDD}), {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) {
             // The log shows what went over the wire and the memory shows where the camera put it,
             // so a wrong payload and a wrong address can be told apart.
             EXPECT_EQ(LastOf(b.camera->Log(), WireRecord::Kind::Control)->data, (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
             EXPECT_EQ(b.camera->Memory(0x100, 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
         }},
        {"vendor request of one byte sends the data byte", IOCTL_UDRV_VENDOR_CONTROL,
         VendorRequest(0xA0, 0x100, 1, false, {0x5A}), {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) { EXPECT_EQ(b.camera->Memory(0x100, 1), Bytes{0x5A}); }},
        {"vendor request the camera stalls", IOCTL_UDRV_VENDOR_CONTROL, VendorRequest(0xA0, 0, 1, false, {1}), {},
         kSuccess, 0, stallsNext, lastStatusIs(usbd::kStallPid)},
        {"vendor request, short record", IOCTL_UDRV_VENDOR_CONTROL, Bytes(9), {}, kInvalidParameter, 0},
        {"vendor request, answer longer than the buffer", IOCTL_UDRV_VENDOR_CONTROL,
         VendorRequest(0xA0, 0, 8, true), Bytes(4), kInvalidParameter, 0},
        {"vendor request, data shorter than its length", IOCTL_UDRV_VENDOR_CONTROL,
         VendorRequest(0xA0, 0, 4, false, {1, 2, 3}), {}, kInvalidParameter, 0},

        {"no operation", IOCTL_UDRV_NOP, {}, {}, kSuccess, 0},

        {"memory blocks: the whole image", IOCTL_UDRV_LOAD_MEMORY_BLOCKS, Ramp(1000), {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) {
             using W = std::vector<std::pair<uint16_t, uint16_t>>;
             // The image goes out from address 0 in blocks of at most 512 bytes: 1000 bytes make
             // one block of 512 and a last one of 488.
             EXPECT_EQ(b.MemoryWrites(), (W{{0, 512}, {512, 488}}));
             EXPECT_EQ(b.camera->Memory(0, 1000), Ramp(1000));
         }},
        {"memory blocks: nothing to write", IOCTL_UDRV_LOAD_MEMORY_BLOCKS, {}, {}, kSuccess, 0, nullptr, nothingSent},
        {"memory blocks: past the address space", IOCTL_UDRV_LOAD_MEMORY_BLOCKS, Bytes(0x10001), {},
         kInvalidParameter, 0, nullptr, nothingSent},
        {"memory blocks: a failed write", IOCTL_UDRV_LOAD_MEMORY_BLOCKS, Bytes(1024), {}, kUnsuccessful, 0,
         stallsNext, lastStatusIs(usbd::kStallPid)},

        {"port reset", IOCTL_UDRV_PORT_RESET, {}, {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) { EXPECT_NE(LastOf(b.camera->Log(), WireRecord::Kind::PortReset), nullptr); }},

        {"pipe reset", IOCTL_UDRV_PIPE_RESET, Le32(kBulkInPipe), {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) {
             // The caller names a pipe by its index, while the camera sees an endpoint address, so
             // this also checks the mapping between the two.
             EXPECT_EQ(LastOf(b.camera->Log(), WireRecord::Kind::ClearHalt)->endpoint, sim_usb2::kBulkIn);
         }},
        {"pipe reset, no such pipe", IOCTL_UDRV_PIPE_RESET, Le32(kPipeCount), {}, kInvalidParameter, 0},
        {"pipe reset, short input", IOCTL_UDRV_PIPE_RESET, Bytes(2), {}, kInvalidParameter, 0},

        {"pipe abort", IOCTL_UDRV_PIPE_ABORT, Le32(kIsoInPipe), {}, kSuccess, 0},
        {"pipe abort, no such pipe", IOCTL_UDRV_PIPE_ABORT, Le32(kPipeCount), {}, kInvalidParameter, 0},
        {"pipe abort, short input", IOCTL_UDRV_PIPE_ABORT, Bytes(3), {}, kInvalidParameter, 0},

        {"alternate setting", IOCTL_UDRV_SELECT_ALT_SETTING, {0, 1}, {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) { EXPECT_EQ(PipeCount(b), 2u); }},
        {"alternate setting that does not exist", IOCTL_UDRV_SELECT_ALT_SETTING, {0, 7}, {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) { EXPECT_EQ(PipeCount(b), kPipeCount); }},
        {"alternate setting, short input", IOCTL_UDRV_SELECT_ALT_SETTING, {0}, {}, kInvalidParameter, 0},

        {"serial number", IOCTL_UDRV_QUERY_STRING_DESC, {3, 0, 0x09, 0x04}, Bytes(64), kSuccess,
         2 + 2 * std::string("SIM2-0001").size(), nullptr, [](Bench&, const Bytes& out) { EXPECT_EQ(out[2], 'S'); }},
        {"string the camera lacks", IOCTL_UDRV_QUERY_STRING_DESC, {9, 0, 0x09, 0x04}, Bytes(64), kUnsuccessful, 0},
        {"string, input not 4 bytes", IOCTL_UDRV_QUERY_STRING_DESC, {3, 0, 0x09}, Bytes(64), kInvalidParameter, 0},
        {"string, no buffer", IOCTL_UDRV_QUERY_STRING_DESC, {3, 0, 0x09, 0x04}, {}, kInvalidParameter, 0},

        {"bulk in", IOCTL_UDRV_BULK_IN, Le32(kBulkInPipe), Bytes(64), kSuccess, 64, boot,
         [](Bench&, const Bytes& out) {
             for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], sim_usb2::BulkPatternByte(i)) << i;
         }},
        {"interrupt in", IOCTL_UDRV_BULK_IN, Le32(kInterruptPipe), Bytes(64), kSuccess, 8, boot},
        {"bulk in on a stalled pipe", IOCTL_UDRV_BULK_IN, Le32(kBulkInPipe), Bytes(64), kUnsuccessful, 0,
         [](Bench& b) {
             // Boot comes before the fault is set because it makes a driver call of its own and
             // clears the log, and the read under test should be the first to meet the stall.
             b.Boot();
             b.camera->faults().stallBulkIn = 1;
         },
         [](Bench& b, const Bytes&) {
             // The status is read first, since the calls below could replace it. The second read
             // must fail too: a halted endpoint stays halted until the pipe is reset, and only
             // then does the same read succeed.
             EXPECT_EQ(b.LastUsbdStatus(), usbd::kStallPid);
             Bytes again(16);
             EXPECT_EQ(b.Call(IOCTL_UDRV_BULK_IN, Le32(kBulkInPipe), again), kUnsuccessful);
             EXPECT_EQ(b.Call(IOCTL_UDRV_PIPE_RESET, Le32(kBulkInPipe)), kSuccess);
             EXPECT_EQ(b.Call(IOCTL_UDRV_BULK_IN, Le32(kBulkInPipe), again), kSuccess);
         }},
        {"bulk in on an isochronous pipe", IOCTL_UDRV_BULK_IN, Le32(kIsoInPipe), Bytes(64), kInvalidParameter, 0},
        {"bulk in, no such pipe", IOCTL_UDRV_BULK_IN, Le32(kPipeCount), Bytes(64), kInvalidParameter, 0},
        {"bulk in, short input", IOCTL_UDRV_BULK_IN, Bytes(3), Bytes(64), kInvalidParameter, 0},

        {"bulk out", IOCTL_UDRV_BULK_OUT, Le32(kBulkOutPipe), Bytes{'h', 'e', 'l', 'l', 'o'}, kSuccess, 5, nullptr,
         [](Bench& b, const Bytes&) {
             // For this code the output buffer carries the data to the camera, and the input holds
             // only the pipe index.
             EXPECT_EQ(LastOf(b.camera->Log(), WireRecord::Kind::Bulk)->data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
         }},
        {"bulk out on the pipe of an IN endpoint reads", IOCTL_UDRV_BULK_OUT, Le32(kBulkInPipe), Bytes(8), kSuccess,
         8, boot},

        {"frame number", IOCTL_UDRV_QUERY_FRAME_NUMBER, {}, Bytes(4), kSuccess, 4, nullptr,
         [](Bench&, const Bytes& out) { EXPECT_NE(ReadU32(out, 0), 0u); }},
        {"frame number, short buffer", IOCTL_UDRV_QUERY_FRAME_NUMBER, {}, Bytes(3), kInvalidParameter, 0},

        {"vendor control transfer to host", IOCTL_UDRV_CONTROL_TRANSFER, ControlRequest(1, 2, 0, 0xA0, 0xE600),
         Bytes(1), kSuccess, 1, nullptr, [](Bench&, const Bytes& out) { EXPECT_EQ(out[0], 1); }},
        {"vendor control transfer to the camera", IOCTL_UDRV_CONTROL_TRANSFER, ControlRequest(0, 2, 0, 0xA0, 0x40),
         Bytes{9, 8, 7}, kSuccess, 3, nullptr,
         [](Bench& b, const Bytes&) { EXPECT_EQ(b.camera->Memory(0x40, 3), (Bytes{9, 8, 7})); }},
        {"class request the camera stalls", IOCTL_UDRV_CONTROL_TRANSFER, ControlRequest(1, 1, 1, 0x01, 0), Bytes(4),
         kUnsuccessful, 0, nullptr, lastStatusIs(usbd::kStallPid)},
        {"control transfer of standard type", IOCTL_UDRV_CONTROL_TRANSFER, ControlRequest(1, 0, 0, 6, 0x100),
         Bytes(4), kInvalidParameter, 0},
        {"control transfer of reserved type", IOCTL_UDRV_CONTROL_TRANSFER, ControlRequest(1, 3, 0, 6, 0x100),
         Bytes(4), kInvalidParameter, 0},
        {"control transfer, input of 12 bytes", IOCTL_UDRV_CONTROL_TRANSFER, Bytes(12, 1), Bytes(4),
         kInvalidParameter, 0},

        {"last USBD status", IOCTL_UDRV_QUERY_LAST_USBD_STATUS, {}, Bytes(4), kSuccess, 4, nullptr,
         [](Bench&, const Bytes& out) { EXPECT_EQ(ReadU32(out, 0), 0u); }},
        {"last USBD status, short buffer", IOCTL_UDRV_QUERY_LAST_USBD_STATUS, {}, Bytes(3), kUnsuccessful, 0},

        {"isochronous in", IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 24, 4, 3), Bytes(24 * 76), kSuccess, 0,
         boot},
        {"isochronous in, 25 packets", IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 25, 4, 3), Bytes(25 * 76),
         kInvalidParameter, 0},
        {"isochronous in, buffer a byte short", IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 24, 4, 3),
         Bytes(24 * 76 - 1), kUnsuccessful, 0},
        {"isochronous in, short input", IOCTL_UDRV_ISO_IN, Bytes(16), Bytes(64), kInvalidParameter, 0},
        {"isochronous in on a bulk pipe", IOCTL_UDRV_ISO_IN, IsoRequest(kBulkInPipe, 64, 24, 4, 3), Bytes(24 * 76),
         kInvalidParameter, 0},
        {"isochronous in, no frames per buffer", IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 24, 0, 3),
         Bytes(24 * 76), kInvalidParameter, 0},
        {"isochronous in, more packets a transfer than allowed", IOCTL_UDRV_ISO_IN,
         IsoRequest(kIsoInPipe, 8, 6000, 6000, 1), Bytes(6000 * 20), kInvalidParameter, 0},
        {"isochronous in, packet count 0", IOCTL_UDRV_ISO_IN, IsoRequest(kIsoInPipe, 64, 0, 4, 3), {},
         kInvalidParameter, 0},

        {"isochronous out", IOCTL_UDRV_ISO_OUT, IsoRequest(kIsoOutPipe, 4, 4, 2, 2), [] {
             // An isochronous buffer holds the data of all packets first and then a 12-byte record
             // for each packet. Here 4 packets of 4 bytes make 16 bytes of data and 48 of records.
             // The IN rows count in the same way: 64 + 12 = 76 bytes a packet. Starting the ramp
             // at 1 keeps the data distinct from the zeroed records.
             Bytes out = Ramp(16, 1);
             out.resize(16 + 4 * 12);
             return out;
         }(), kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) {
             // Joins the data of the logged transfers in order, so the check holds however the
             // packets were divided among transfers. It would fail if any of the record area were
             // sent as data.
             Bytes sent;
             for (const WireRecord& r : b.camera->Log())
                 if (r.kind == WireRecord::Kind::Iso) sent.insert(sent.end(), r.data.begin(), r.data.end());
             EXPECT_EQ(sent, Ramp(16, 1));
         }},
        {"isochronous out on an IN pipe list entry that is bulk", IOCTL_UDRV_ISO_OUT,
         IsoRequest(kBulkOutPipe, 4, 4, 2, 2), Bytes(64), kInvalidParameter, 0},

        {"memory at an address", IOCTL_UDRV_LOAD_MEMORY_AT, Le16(0x1FF0), Ramp(100), kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) {
             using W = std::vector<std::pair<uint16_t, uint16_t>>;
             // This code writes at most 64 bytes at a time: 0x1FF0 + 64 = 0x2030, where the
             // remaining 36 go. The address comes from the input and the bytes from the output
             // buffer. The wrap row starts at 0xFFF0, where 100 bytes would run to 0x10054, past
             // the 16-bit address space.
             EXPECT_EQ(b.MemoryWrites(), (W{{0x1FF0, 64}, {0x2030, 36}}));
             EXPECT_EQ(b.camera->Memory(0x1FF0, 100), Ramp(100));
         }},
        {"memory at an address, nothing to write", IOCTL_UDRV_LOAD_MEMORY_AT, Le16(0x1FF0), {}, kSuccess, 0,
         nullptr, nothingSent},
        {"memory at an address that would wrap", IOCTL_UDRV_LOAD_MEMORY_AT, Le16(0xFFF0), Bytes(100),
         kInvalidParameter, 0, nullptr, nothingSent},
        {"memory at an address, input not 2 bytes", IOCTL_UDRV_LOAD_MEMORY_AT, Bytes(3), Bytes(10),
         kInvalidParameter, 0, nullptr, nothingSent},
        {"memory at an address, a failed write", IOCTL_UDRV_LOAD_MEMORY_AT, Le16(0x100), Bytes(100), kUnsuccessful,
         0, stallsNext,
         [](Bench& b, const Bytes&) { EXPECT_EQ(b.MemoryWrites().size(), 1u); }},

        {"version", IOCTL_UDRV_QUERY_VERSION, {}, Bytes(6), kSuccess, 6, nullptr,
         [](Bench&, const Bytes& out) { EXPECT_EQ(out, (Bytes{1, 0, 1, 0, 0, 0})); }},
        {"version, short buffer", IOCTL_UDRV_QUERY_VERSION, {}, Bytes(5), kUnsuccessful, 0},

        {"stream start", IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 64, 64, 4, 2), {}, kSuccess, 0, nullptr,
         [](Bench& b, const Bytes&) {
             // The row's own call has already started a stream and nothing has stopped it, so an
             // identical request must now be refused.
             EXPECT_EQ(b.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 64, 64, 4, 2)), kUnsuccessful)
                 << "a second stream while the first runs";
         }},
        {"stream start on a bulk pipe", IOCTL_UDRV_STREAM_START, IsoRequest(kBulkInPipe, 64, 64, 4, 2), {},
         kInvalidParameter, 0},
        {"stream start, short input", IOCTL_UDRV_STREAM_START, Bytes(16), {}, kInvalidParameter, 0},
        {"stream start, packet size 0", IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 0, 64, 4, 2), {},
         kInvalidParameter, 0},

        {"stream stop without a stream", IOCTL_UDRV_STREAM_STOP, {}, {}, kSuccess, 0},

        {"stream read", IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 64, 4, 4, 1), Bytes(4 * 76), kSuccess,
         4 * 76,
         [](Bench& b) {
             b.Boot();
             // Once the stream runs, the wait below lasts until the camera has sent 8 packets,
             // twice the 4 that the row reads. An ASSERT that fails here leaves only this lambda,
             // and the row's call is still made.
             ASSERT_EQ(b.Call(IOCTL_UDRV_STREAM_START, IsoRequest(kIsoInPipe, 64, 64, 4, 2)), kSuccess);
             while (b.camera->IsoPacketsSent() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
         },
         [](Bench&, const Bytes& out) {
             // Sequence 0 means that the read begins with the first packet of the stream, although
             // more had been sent by then.
             EXPECT_EQ(sim_usb2::IsoPatternSequence(out.data(), 64), 0);
             // The records start after 4 * 64 = 256 bytes of data, and the length is the second
             // 32-bit field of a record, so it is read at byte 260.
             EXPECT_EQ(ReadU32(out, 4 * 64 + 4), 64u) << "the first record's length";
         }},
        {"stream read without a stream", IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 64, 4, 4, 1), Bytes(4 * 76),
         kUnsuccessful, 0},
        {"stream read, input of 16 bytes", IOCTL_UDRV_STREAM_READ, Bytes(16), Bytes(4 * 76), kInvalidParameter, 0},
        {"stream read, output of another length", IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 64, 4, 4, 1),
         Bytes(4 * 76 + 1), kInvalidParameter, 0},
        {"stream read, packet size 0", IOCTL_UDRV_STREAM_READ, IsoRequest(kIsoInPipe, 0, 4, 4, 1), Bytes(48),
         kInvalidParameter, 0},

        {"set feature", IOCTL_UDRV_DEVICE_SET_FEATURE, BytesOf(std::array<uint16_t, 2>{1, 0}), {}, kSuccess, 0},
        {"set feature the camera refuses", IOCTL_UDRV_DEVICE_SET_FEATURE, BytesOf(std::array<uint16_t, 2>{9, 0}), {},
         kUnsuccessful, 0, nullptr, lastStatusIs(usbd::kStallPid)},
        {"set feature, input not 4 bytes", IOCTL_UDRV_DEVICE_SET_FEATURE, Bytes(2), {}, kInvalidParameter, 0},

        {"a code past the last", 0x222088, {}, Bytes(8), kInvalidParameter, 0},
        {"a code between the listed ones", 0x222010, {}, Bytes(8), kInvalidParameter, 0},
        {"a code of another transfer method", IOCTL_UDRV_NOP | 1, {}, {}, kInvalidParameter, 0},
    };
}

TEST(ControlCodes, EachCodeOnItsMainAndErrorPaths) {
    std::set<uint32_t> covered;
    // The rows are taken by non-const reference because the driver writes into row.out, which the
    // check then reads.
    for (Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        // A new bench for each row keeps faults, halted pipes, running streams and the stored
        // status from reaching the next one. It is destroyed at the end of each pass, which closes
        // the handle.
        Bench bench;
        if (row.before) row.before(bench);
        // Bench::Call overwrites this with its own count, which starts at 0, so a driver that
        // reports nothing is seen as 0 bytes.
        uint32_t information = 0xDEAD;
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace
        // above names the row that failed.
        EXPECT_EQ(bench.Call(row.code, row.in, row.out, &information), row.status);
        if (row.information >= 0) {
            EXPECT_EQ(information, row.information);
        }
        if (row.check) row.check(bench, row.out);
        // Goes by the status the row expects, not the one it got, so a failing call does not upset
        // the coverage count as well.
        if (row.status == kSuccess) covered.insert(row.code);
    }
    // The set holds each code once, however many successful rows it has. A new control code needs
    // a successful row and a higher number here.
    EXPECT_EQ(covered.size(), 24u) << "every code has a successful row";
}

}  // namespace
}  // namespace udrv::test
