// Delivery of a camera's register description: an installed description file,
// a copy kept from an earlier download, or the zipped description fetched from
// camera memory in 128-byte blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial_command_protocol.h"

namespace clp {

constexpr uint32_t kBlockFrameSize = 142;
constexpr uint32_t kBlockDataOffset = 9;
constexpr uint32_t kBlockDataSize = 128;
constexpr uint32_t kFallbackLocationAddress = 0x500000;

// An unzipped description waiting for a host buffer large enough.
struct KeptXml {
    bool held = false;
    std::vector<char> text;
};

// The installed description file for an XML ID (its trailing tab dropped),
// always zero-terminated; the size it asks for counts the zero.
// Returns false when there is no such regular file; else stores the result.
bool DeliverDescriptionFile(const std::string& xmlIdString, char* buffer, uint32_t* bufferSize, int32_t& result);

// One block of camera memory: the whole 142-byte reply frame into dest,
// within one deadline of T + 500 ms for the frame.
int32_t ReadCameraBlock(CommandChannel& channel, ISerial* port, uint8_t* dest, uint32_t address, uint32_t t);

// The time a camera download of an archive of that length may take at the
// camera's baud rate (bit/s): twice what its frames need on the wire, a
// turnaround allowance per block and one frame deadline, never more than
// the configured cap; 0 when the frames alone would take longer than the cap.
uint64_t DownloadBudgetMs(uint32_t length, uint32_t baudRate, uint32_t t);

// The three sources in their order: file, kept copy, camera memory. A camera
// download that runs past its budget, or whose camera stops answering, ends
// with -10004.
int32_t GetXmlDescription(CommandChannel& channel, KeptXml& kept, const std::string& xmlIdString, ISerial* port,
                          char* buffer, uint32_t* bufferSize, uint32_t t, uint32_t baudRate);

// Unzips the first entry of an archive held in memory; false for a broken
// archive, an entry larger than maxEntrySize or a CRC mismatch.
bool UnzipFirstEntry(const std::vector<uint8_t>& archive, size_t declaredSize, size_t maxEntrySize,
                     std::vector<char>& text);

}  // namespace clp
