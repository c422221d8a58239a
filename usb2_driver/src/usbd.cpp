/*
 * Reads raw USB configuration descriptors and derives the request type of class and vendor URBs.
 * An interface is first located with FindInterfaceDescriptor, and the offset it returns is what
 * DescribeInterface expects. Both walk the bytes through ForEachDescriptor, which keeps every
 * visited descriptor within the given length.
 */
#include "usbd.h"

#include <cstring>

#include "urb.h"

namespace udrv {

namespace {
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;

// Calls visit(offset) for each whole descriptor; stops at a malformed one.
template <typename Visit>
void ForEachDescriptor(const uint8_t* data, size_t length, size_t from, Visit visit) {
    for (size_t at = from; at + 2 <= length;) {
        const uint8_t size = data[at];
        // A size below 2 cannot cover the descriptor's own length and type bytes, and a size of 0
        // would keep the loop on the same spot forever.
        if (size < 2 || at + size > length) return;
        if (!visit(at)) return;
        at += size;
    }
}
}  // namespace

std::vector<uint8_t> InterfaceInformation::Bytes() const {
    std::vector<uint8_t> out(sizeof header + pipes.size() * sizeof(UdrvPipeInformation));
    std::memcpy(out.data(), &header, sizeof header);
    if (!pipes.empty()) std::memcpy(out.data() + sizeof header, pipes.data(), pipes.size() * sizeof pipes[0]);
    return out;
}

// Returns the offset of the first matching interface descriptor, or nothing. A negative number or
// setting matches any value.
std::optional<size_t> FindInterfaceDescriptor(const uint8_t* configuration, size_t length, int interfaceNumber,
                                              int alternateSetting) {
    std::optional<size_t> found;
    if (length < 9) return found;
    // The walk starts behind the configuration descriptor, whose first byte is its own length.
    ForEachDescriptor(configuration, length, configuration[0], [&](size_t at) {
        const uint8_t* d = configuration + at;
        if (d[1] == kInterfaceType && d[0] >= 9 && (interfaceNumber < 0 || d[2] == interfaceNumber) &&
            (alternateSetting < 0 || d[3] == alternateSetting)) {
            found = at;
            return false;
        }
        return true;
    });
    return found;
}

// The offset must be that of a whole interface descriptor, since its fields are read without a
// further check.
InterfaceInformation DescribeInterface(const uint8_t* configuration, size_t length, size_t offset,
                                       uint32_t maximumTransferSize) {
    InterfaceInformation info;
    const uint8_t* d = configuration + offset;
    info.header.interfaceNumber = d[2];
    info.header.alternateSetting = d[3];
    info.header.interfaceClass = d[5];
    info.header.interfaceSubClass = d[6];
    info.header.interfaceProtocol = d[7];
    // The low 16 bits hold number and setting: interface 1 with setting 2 ends in 0x0102.
    info.header.interfaceHandle = 0x4946'0000'0000'0000ull | d[2] << 8 | d[3];
    const unsigned endpoints = d[4];
    ForEachDescriptor(configuration, length, offset + d[0], [&](size_t at) {
        const uint8_t* e = configuration + at;
        // The endpoints of an interface end where the next interface descriptor begins, or once
        // the announced number is reached. Other descriptors in between are passed over.
        if (e[1] == kInterfaceType || info.pipes.size() == endpoints) return false;
        if (e[1] == kEndpointType && e[0] >= 7) {
            UdrvPipeInformation pipe{};
            pipe.endpointAddress = e[2];
            // The low two bits are the transfer type; an isochronous endpoint with attributes 0x05
            // gives 1.
            pipe.pipeType = e[3] & 3;
            pipe.maximumPacketSize = static_cast<uint16_t>(e[4] | e[5] << 8);
            pipe.interval = e[6];
            pipe.pipeHandle = PipeHandleOf(e[2]);
            pipe.maximumTransferSize = maximumTransferSize;
            info.pipes.push_back(pipe);
        }
        return true;
    });
    // Counts the pipes found, which may be fewer than the descriptor announces.
    info.header.numberOfPipes = static_cast<uint32_t>(info.pipes.size());
    info.header.length = static_cast<uint16_t>(sizeof info.header + info.pipes.size() * sizeof(UdrvPipeInformation));
    return info;
}

bool SetupRequestType(const Urb& urb, uint8_t* requestType) {
    struct Entry {
        UrbFunction function;
        uint8_t type;  // request type and recipient bits
    };
    static constexpr Entry kTypes[] = {
        {UrbFunction::ClassDevice, 0x20},    {UrbFunction::ClassInterface, 0x21},  {UrbFunction::ClassEndpoint, 0x22},
        {UrbFunction::ClassOther, 0x23},     {UrbFunction::VendorDevice, 0x40},    {UrbFunction::VendorInterface, 0x41},
        {UrbFunction::VendorEndpoint, 0x42}, {UrbFunction::VendorOther, 0x43},
    };
    // The direction flag adds bit 7, so a vendor request to the device is 0x40 when writing and
    // 0xC0 when reading. For other functions requestType is left untouched.
    for (const Entry& entry : kTypes) {
        if (entry.function != urb.function) continue;
        *requestType = entry.type | (urb.transferFlags & kTransferDirectionIn ? 0x80 : 0);
        return true;
    }
    return false;
}

}  // namespace udrv
