// Feature access by name and the last error. Each feature export finds the
// node of its interface in the connection's node map, checks the access its
// direction needs, and runs one GenApi operation.
#include <cstdint>
#include <cstring>

#include "fmxcl_system.h"
#include "text_buffer.h"

using namespace fmxcl;

namespace {

enum class Direction { Read, Write };

// The order of the checks decides which failure the caller sees: system, handle, name, node,
// access, and last whatever operation checks itself. All of it runs under the lock that Guarded
// holds, so the node map cannot be closed in between.
template <typename Interface, typename Operation>
int WithFeature(int handle, const char* name, Direction direction, Operation&& operation) {
    return Guarded([&](CFMXCL& system) {
        DeviceConnection& connection = system.Connection(handle);
        RequireArgument(name);
        // The lookup and the interface cast fail alike: an unknown name and a node of another kind
        // both leave the pointer invalid and give the same text.
        GenApi::CPointer<Interface> node(connection.nodeMap->_GetNode(name));
        if (!node.IsValid()) Fail(FMXCL_ERR_INVALID_ARGUMENT, "Invalid Parameter NodeName = '%s'", name);
        const GenApi::EAccessMode mode = node->GetAccessMode();
        // A read needs a mode of RO or RW, a write WO or RW. A node that is not available or not
        // implemented fails both.
        if (direction == Direction::Read ? !GenApi::IsReadable(mode) : !GenApi::IsWritable(mode))
            Fail(FMXCL_ERR_ACCESS_DENIED, "Access denied NodeName = '%s'", name);
        operation(*node.Get());
    });
}

// The low 32 bits of a 64-bit value, as the C interface carries it.
int Low32(int64_t value) { return static_cast<int>(static_cast<uint32_t>(value)); }

// The entry at index in GetEntries order; an index outside them fails.
GenApi::IEnumEntry& EntryAt(GenApi::IEnumeration& enumeration, int index) {
    GenApi::NodeList_t entries;
    enumeration.GetEntries(entries);
    // The failure code differs from that of the port and template lists, which answer a bad index
    // with FMXCL_ERR_INVALID_ARGUMENT.
    if (index < 0 || static_cast<size_t>(index) >= entries.size())
        Fail(FMXCL_ERR_OUT_OF_RANGE, "EnumEntry number has been exceeded.");
    // The entry belongs to the node map, not to the local list, so the returned reference outlives
    // this function and holds as long as the connection.
    GenApi::CEnumEntryPtr entry(entries[static_cast<size_t>(index)]);
    return *entry;
}

}  // namespace

extern "C" {

// The int is widened with its sign, so -1 reaches the node as a 64-bit -1. The true flag has
// GenApi verify access and range before it writes.
FMXCL_API int ST_SetIntReg(int handle, const char* name, int value) {
    return WithFeature<GenApi::IInteger>(handle, name, Direction::Write,
                                         [&](GenApi::IInteger& node) { node.SetValue(int64_t{value}, true); });
}

FMXCL_API int ST_GetIntReg(int handle, const char* name, int* value) {
    return WithFeature<GenApi::IInteger>(handle, name, Direction::Read, [&](GenApi::IInteger& node) {
        // Checked inside the operation, so a wrong handle or name is reported ahead of a null
        // value. The read that follows is cut to 32 bits: 4294967295 arrives as -1.
        RequireArgument(value);
        *value = Low32(node.GetValue(false, false));
    });
}

// A value outside the node's limits makes GenApi throw, which Guarded turns into a result code and
// a stored text.
FMXCL_API int ST_SetFloatReg(int handle, const char* name, double value) {
    return WithFeature<GenApi::IFloat>(handle, name, Direction::Write,
                                       [&](GenApi::IFloat& node) { node.SetValue(value, true); });
}

// The caller's variable is assigned after the read has returned, so a failed read leaves it as it
// was.
FMXCL_API int ST_GetFloatReg(int handle, const char* name, double* value) {
    return WithFeature<GenApi::IFloat>(handle, name, Direction::Read, [&](GenApi::IFloat& node) {
        RequireArgument(value);
        *value = node.GetValue(false, false);
    });
}

FMXCL_API int ST_SetBoolReg(int handle, const char* name, bool value) {
    // Only the argument's low byte counts, whatever the caller left above it.
    unsigned char lowByte = 0;
    // Reading value itself as a bool is undefined when its byte is neither 0 nor 1. The copied
    // byte is tested against 0, so 2 counts as true.
    std::memcpy(&lowByte, &value, 1);
    return WithFeature<GenApi::IBoolean>(handle, name, Direction::Write,
                                         [&](GenApi::IBoolean& node) { node.SetValue(lowByte != 0, true); });
}

FMXCL_API int ST_GetBoolReg(int handle, const char* name, bool* value) {
    return WithFeature<GenApi::IBoolean>(handle, name, Direction::Read, [&](GenApi::IBoolean& node) {
        RequireArgument(value);
        *value = node.GetValue(false, false);
    });
}

FMXCL_API int ST_SetEnumReg(int handle, const char* name, const char* symbol) {
    return WithFeature<GenApi::IEnumeration>(handle, name, Direction::Write, [&](GenApi::IEnumeration& node) {
        // Refused here, before the pointer is turned into a string object.
        RequireArgument(symbol);
        node.FromString(symbol, true);
    });
}

FMXCL_API int ST_GetEnumReg(int handle, const char* name, char* buffer, unsigned int* length) {
    return WithFeature<GenApi::IEnumeration>(handle, name, Direction::Read, [&](GenApi::IEnumeration& node) {
        // DeliverText checks length too, but its text argument is evaluated before the call.
        // Checking here refuses a null length before the node is read.
        RequireArgument(length);
        DeliverText(node.ToString(false, false), buffer, length);
    });
}

// Same text protocol as ST_GetEnumReg: a null buffer asks for the length, and each of the two
// calls evaluates the node again.
FMXCL_API int ST_GetStrReg(int handle, const char* name, char* buffer, unsigned int* length) {
    return WithFeature<GenApi::IString>(handle, name, Direction::Read, [&](GenApi::IString& node) {
        RequireArgument(length);
        DeliverText(node.ToString(false, false), buffer, length);
    });
}

// A command counts as a write. The call returns once Execute has returned; it does not poll for
// the command to be done.
FMXCL_API int ST_SetCmdReg(int handle, const char* name) {
    return WithFeature<GenApi::ICommand>(handle, name, Direction::Write,
                                         [&](GenApi::ICommand& node) { node.Execute(true); });
}

FMXCL_API int ST_GetIntRegRange(int handle, const char* name, int* minimum, int* maximum, int* increment) {
    return WithFeature<GenApi::IInteger>(handle, name, Direction::Read, [&](GenApi::IInteger& node) {
        // All three pointers are checked before the first assignment, so one null pointer leaves
        // the other two variables untouched. The limits are cut to 32 bits as in ST_GetIntReg.
        RequireArgument(minimum);
        RequireArgument(maximum);
        RequireArgument(increment);
        *minimum = Low32(node.GetMin());
        *maximum = Low32(node.GetMax());
        *increment = Low32(node.GetInc());
    });
}

// Asking for the limits counts as a read, so a write-only feature is refused with
// FMXCL_ERR_ACCESS_DENIED.
FMXCL_API int ST_GetFloatRegRange(int handle, const char* name, double* minimum, double* maximum) {
    return WithFeature<GenApi::IFloat>(handle, name, Direction::Read, [&](GenApi::IFloat& node) {
        RequireArgument(minimum);
        RequireArgument(maximum);
        *minimum = node.GetMin();
        *maximum = node.GetMax();
    });
}

// Counts the same list that EntryAt indexes, so the entry calls accept 0 to count - 1.
FMXCL_API int ST_GetEnumEntrySize(int handle, const char* name, int* count) {
    return WithFeature<GenApi::IEnumeration>(handle, name, Direction::Read, [&](GenApi::IEnumeration& node) {
        RequireArgument(count);
        GenApi::NodeList_t entries;
        node.GetEntries(entries);
        *count = static_cast<int>(entries.size());
    });
}

// The index is a position in the entry list, while the result is the number the description gives
// that entry; the two need not agree.
FMXCL_API int ST_GetEnumEntryIntValue(int handle, const char* name, int index, int* value) {
    return WithFeature<GenApi::IEnumeration>(handle, name, Direction::Read, [&](GenApi::IEnumeration& node) {
        RequireArgument(value);
        *value = Low32(EntryAt(node, index).GetValue());
    });
}

// Delivers the entry's symbol, the form of text that ST_SetEnumReg takes.
FMXCL_API int ST_GetEnumEntryValue(int handle, const char* name, int index, char* buffer, unsigned int* length) {
    return WithFeature<GenApi::IEnumeration>(handle, name, Direction::Read, [&](GenApi::IEnumeration& node) {
        RequireArgument(length);
        DeliverText(EntryAt(node, index).GetSymbolic(), buffer, length);
    });
}

// Does not go through Guarded, which would store a failure of this call over the very error being
// asked for.
FMXCL_API int ST_GetLastError(int* code, char* buffer, unsigned int* length) {
    std::lock_guard lock(SystemLock());
    CFMXCL* system = TheSystem();
    if (!system) return FMXCL_ERR_NOT_INITIALIZED;
    // Reading the store must not overwrite it: these failures store nothing.
    if (!code || !length) return FMXCL_ERR_INVALID_ARGUMENT;
    // Only a complete copy hands out the error and empties the store, so a caller can measure
    // first and fetch afterwards. For "Not connectable devices." a null buffer yields length 24, a
    // buffer of 24 bytes is too small and one of 25 gets the text.
    switch (CopyText(system->m_lastErrorText, buffer, length)) {
    case TextCopy::Measured: *code = 0; return FMXCL_ERR_SUCCESS;
    case TextCopy::TooSmall: *code = 0; return FMXCL_ERR_OUT_OF_RANGE;
    case TextCopy::Copied: break;
    }
    *code = system->m_lastErrorCode;
    // After this a further call copies an empty text with code 0, until the next failure is
    // stored.
    system->m_lastErrorCode = 0;
    system->m_lastErrorText.clear();
    return FMXCL_ERR_SUCCESS;
}

}  // extern "C"
