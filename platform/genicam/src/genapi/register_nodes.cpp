/*
 * Moves register bytes between the nodes and the device's port, with a cached copy per register.
 * RegisterCore works out address and length from constants and other nodes at each transfer, lets
 * PortNode do the raw transfer, and enters its cached block in the port's index, which is ordered
 * by address. Writes search that index to drop caches they overlap, and tell the node map so that
 * answers computed from the old bytes are forgotten. Caches and index must agree: a register has a
 * slot in the index exactly while its cache is valid.
 */
#include "register_nodes.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "node_map_impl.h"
#include "value_text.h"
#include "node_description.h"

namespace GenApi {

namespace {
// Length() enforces this bound of 16,777,216 bytes before the text conversions below allocate a
// buffer of that size, since a length may come from another node's value.
constexpr int64_t kMaxRegisterLength = 16 * 1024 * 1024;
}  // namespace

// ---- RegisterCore ----

void RegisterCore::Configure(const NodeDescription& d) {
    Node* n = d.node();
    const Props& at = d.Location();
    for (pugi::xml_node part : Siblings{at.Get("Address")}) addresses.push_back(NumRef::Const(d.Int(part)));
    for (pugi::xml_node part : Siblings{at.Get("pAddress")}) addresses.push_back(NumRef::Ref(d.NumericRef(part)));
    for (pugi::xml_node part : Siblings{at.Get("IntSwissKnife")}) {
        std::string knife = part.attribute("Name").value();
        Node* k = knife.empty() ? nullptr : d.Find(knife);
        if (!k) throw RUNTIME_EXCEPTION("Node '%s': unnamed address formula", n->Name().c_str());
        // Find only looks the name up; this link is what lets a change of the formula reach the
        // register.
        d.DependOn(k);
        addresses.push_back(NumRef::Ref(k));
    }
    for (pugi::xml_node part : Siblings{at.Get("pIndex")}) {
        // An index with neither attribute keeps an absent offset, which Address() takes as a
        // factor of 1.
        IndexPart index{d.NumericRef(part), {}};
        if (auto offset = part.attribute("Offset")) {
            index.offset = NumRef::Const(d.Int(Trimmed(offset.value())));
        } else if (auto pOffset = part.attribute("pOffset")) {
            Node* t = d.Find(Trimmed(pOffset.value()));
            if (!t || !t->IsNumeric()) throw RUNTIME_EXCEPTION("Node '%s': bad pOffset '%s'", n->Name().c_str(), pOffset.value());
            d.DependOn(t);
            index.offset = NumRef::Ref(t);
        }
        indexes.push_back(index);
    }
    if (addresses.empty() && indexes.empty()) throw RUNTIME_EXCEPTION("Register node '%s' has no address", n->Name().c_str());
    length = d.Number(at, "Length", "pLength", false);
    if (!length.Present()) throw RUNTIME_EXCEPTION("Register node '%s' has no length", n->Name().c_str());
    // A length given by reference is not evaluated while loading; Length() checks it at each use
    // instead.
    if (!length.node) (void)Length();  // rejects absurd constant lengths now
    access = d.Access(d.Any("AccessMode"), RW);
    caching = d.Enum<ECachingMode>(d.Any("Cachable"), {{"NoCache", NoCache}, {"WriteThrough", WriteThrough}, {"WriteAround", WriteAround}}, WriteThrough);
    // The mere presence of the element counts, not its value: Read and Write then keep no cache
    // for this register.
    polled = static_cast<bool>(d.Any("PollingTime"));
    pugi::xml_node portRef = at.Get("pPort");
    if (!portRef) throw RUNTIME_EXCEPTION("Register node '%s' has no port", n->Name().c_str());
    port = dynamic_cast<PortNode*>(d.Find(Trimmed(portRef.child_value())));
    if (!port) throw RUNTIME_EXCEPTION("Register node '%s': <pPort> names no port", n->Name().c_str());
    n->AddReference(port);  // a port's value changes nothing, so no dependent
    // NodeMapImpl::Connect walks this list to drop the caches when another port is connected.
    port->registers.push_back(this);
}

// All parts add up: addresses of 0x100 and 0x20 and an index of 3 with offset 8 give 0x138. The
// sum is unsigned because signed overflow would be undefined; it wraps instead, and a negative
// part still subtracts.
int64_t RegisterCore::Address() const {
    uint64_t address = 0;
    for (const NumRef& part : addresses) address += static_cast<uint64_t>(part.Int());
    for (const IndexPart& part : indexes) {
        uint64_t offset = part.offset.Present() ? static_cast<uint64_t>(part.offset.Int()) : 1;
        address += static_cast<uint64_t>(part.index->IntValue(false)) * offset;
    }
    return static_cast<int64_t>(address);
}

// The port takes a signed 64-bit address and a length; a block running past
// INT64_MAX (or past the top of the unsigned address space, for addresses
// above it) has no such address, so it is refused here and never reaches the
// port, which could only wrap it around to the bottom of the address space.
int64_t RegisterCore::PortAddress(int64_t length) const {
    int64_t address = Address();
    // last is the block's final byte, not one past it, so a block ending exactly at the top is
    // accepted. Eight bytes at 0x7FFFFFFFFFFFFFFC end at 0x8000000000000003, negative as a signed
    // address, and are refused. The length must be at least 1, as Length() ensures.
    uint64_t first = static_cast<uint64_t>(address), last = first + static_cast<uint64_t>(length) - 1;
    if (last < first || (address >= 0 && static_cast<int64_t>(last) < 0))
        throw RUNTIME_EXCEPTION("Register '%s': %" PRId64 " bytes at 0x%" PRIX64 " run past the end of the address space",
                                m_owner->Name().c_str(), length, first);
    return address;
}

int64_t RegisterCore::Length() const {
    int64_t len = length.Present() ? length.Int() : 4;
    if (len <= 0 || len > kMaxRegisterLength)
        throw RUNTIME_EXCEPTION("Register length %" PRId64 " is out of bounds", len);
    return len;
}

EAccessMode RegisterCore::Access() const {
    if (!port) return NA;
    return Intersect(access, port->GetAccessMode());
}

bool RegisterCore::Overlaps(int64_t address, int64_t len) const {
    if (!m_valid) return false;
    uint64_t a0 = static_cast<uint64_t>(m_cachedAddress), a1 = a0 + m_cache.size();
    uint64_t b0 = static_cast<uint64_t>(address), b1 = b0 + static_cast<uint64_t>(len);
    // Both ranges exclude their end, so neighbours do not overlap: 4 bytes cached at 0x10 end at
    // 0x14 and survive a write starting at 0x14.
    return a0 < b1 && b0 < a1;
}

void RegisterCore::Read(uint8_t* buffer, int64_t len, bool ignoreCache) {
    int64_t address = PortAddress(len);
    bool cachable = caching != NoCache && !polled;
    // Address and length can depend on other nodes, so a valid cache serves only a request for the
    // very same block.
    if (cachable && m_valid && !ignoreCache && m_cachedAddress == address && static_cast<int64_t>(m_cache.size()) == len) {
        std::memcpy(buffer, m_cache.data(), static_cast<size_t>(len));
    } else {
        port->ReadRaw(buffer, address, len);
        // A read that bypasses the cache still refreshes it.
        if (cachable) Fill(buffer, len, address);
    }
    // Noted for cache hits too: the caller's answer rests on these bytes either way, and a later
    // overlapping write in this access must forget it.
    m_owner->Map()->RegisterTouched(port, m_owner, address, len);
}

void RegisterCore::Write(const uint8_t* buffer, int64_t len) {
    int64_t address = PortAddress(len);
    // Caches go first, so that a port failure leaves nothing stale behind.
    Drop();
    port->DropOverlapping(address, len, this);
    NodeMapImpl* map = m_owner->Map();
    // This follows references between nodes, while RegisterWritten finds registers that share
    // bytes without referring to each other.
    map->InvalidateDependents(m_owner);
    map->RegisterWritten(port, address, len);
    port->WriteRaw(buffer, address, len);
    // With WriteAround the cache stays empty, so the next read fetches what the device really
    // holds.
    if (caching == WriteThrough && !polled) Fill(buffer, len, address);
    map->RegisterTouched(port, m_owner, address, len);
}

void RegisterCore::Drop() {
    // m_slot is meaningful only while the cache is valid; without this check a second Drop would
    // hand the port a slot already erased.
    if (!m_valid) return;
    port->Forget(m_slot);
    m_valid = false;
}

void RegisterCore::Fill(const uint8_t* buffer, int64_t len, int64_t address) {
    bool wasValid = m_valid;
    // Refilling the same block keeps its slot in the index and replaces only the bytes.
    bool moved = !wasValid || address != m_cachedAddress || len != static_cast<int64_t>(m_cache.size());
    // Invalid until the cache and the port's index agree again.
    if (moved) Drop();
    m_cache.assign(buffer, buffer + len);
    if (moved) {
        m_slot = port->Remember(this, address, len);
        m_cachedAddress = address;
    }
    m_valid = true;
    // A cache that held a value already has no node above it marked as
    // having all its dependents dropped.
    if (!wasValid) m_owner->Map()->CacheFilled(m_owner);
}

// ---- Register ----

std::string RegisterNode::ToStringImpl(bool, bool ignoreCache) {
    CheckReadable();
    int64_t len = reg.Length();
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    reg.Read(bytes.data(), len, ignoreCache);
    return BytesToText(bytes);
}

void RegisterNode::FromStringImpl(const std::string& text, bool) {
    CheckWritable();
    std::vector<uint8_t> bytes(static_cast<size_t>(reg.Length()), 0);
    // The text is converted before the write starts, so bad input throws with the register and its
    // cache untouched.
    if (!TextToBytes(text, bytes)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a hexadecimal byte string", m_name.c_str(), text.c_str());
    reg.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- Port ----

EAccessMode PortNode::OwnAccess() const { return port ? port->GetAccessMode() : NA; }

void PortNode::Configure(const NodeDescription& d) { swapEndianess = d.Yes(d.Own("SwapEndianess")); }

namespace {
// A port that swaps endianess turns every 32-bit word around (shorter
// transfers as a whole), so that registers keep the byte order they declare.
void SwapWords(uint8_t* bytes, int64_t length) {
    // Eight bytes 1 2 3 4 5 6 7 8 become 4 3 2 1 8 7 6 5, while six bytes are reversed as one run.
    // Swapping twice restores the input, so reads and writes share this function.
    if (length % 4 != 0) {
        std::reverse(bytes, bytes + length);
        return;
    }
    for (int64_t i = 0; i < length; i += 4) std::reverse(bytes + i, bytes + i + 4);
}
}  // namespace

void PortNode::ReadRaw(void* buffer, int64_t address, int64_t length) {
    if (!port) throw ACCESS_EXCEPTION("Port '%s' is not connected", m_name.c_str());
    port->Read(buffer, address, length);
    if (swapEndianess) SwapWords(static_cast<uint8_t*>(buffer), length);
}

void PortNode::WriteRaw(const void* buffer, int64_t address, int64_t length) {
    if (!port) throw ACCESS_EXCEPTION("Port '%s' is not connected", m_name.c_str());
    if (!swapEndianess) {
        port->Write(buffer, address, length);
        return;
    }
    // Swaps a copy, because RegisterCore::Write fills its cache from the same buffer afterwards
    // and needs the register's own byte order.
    std::vector<uint8_t> swapped(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    SwapWords(swapped.data(), length);
    port->Write(swapped.data(), address, length);
}

void PortNode::Read(void* pBuffer, int64_t Address, int64_t Length) {
    EvalScope scope(this);
    ReadRaw(pBuffer, Address, Length);
}

void PortNode::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    EvalScope scope(this);
    // A raw write belongs to no register, so none is excepted. As in RegisterCore::Write, caches
    // go before the transfer, which may fail.
    DropOverlapping(Address, Length, nullptr);
    m_map->RegisterWritten(this, Address, Length);
    WriteRaw(pBuffer, Address, Length);
}

RegisterCacheIndex::iterator PortNode::Remember(RegisterCore* cache, int64_t address, int64_t length) {
    auto slot = m_cached.emplace(static_cast<uint64_t>(address), cache);
    // The maximum is never lowered here when a block goes; too large a value only makes
    // DropOverlapping look at more entries.
    m_longestCached = std::max(m_longestCached, static_cast<uint64_t>(length));
    return slot;
}

void PortNode::DropOverlapping(int64_t address, int64_t length, const RegisterCore* except) {
    uint64_t begin = static_cast<uint64_t>(address), end = begin + static_cast<uint64_t>(length);
    // The index is ordered by start address, so the search must begin early enough for the longest
    // block to reach the write. With a longest block of 8 and a write of 4 bytes at 0x100, it
    // covers starts from 0xF9 up to 0x103: 8 bytes at 0xF9 still touch 0x100, at 0xF8 they do not.
    uint64_t reach = m_longestCached > 0 ? m_longestCached - 1 : 0;
    uint64_t steps = 0;
    for (auto it = m_cached.lower_bound(begin >= reach ? begin - reach : 0); it != m_cached.end() && it->first < end;) {
        RegisterCore* r = (it++)->second;  // dropping it erases its slot
        ++steps;
        // Shorter blocks in that range may end before the write begins, hence the exact test.
        if (r != except && r->Overlaps(address, length)) r->Drop();
    }
    m_map->CountSteps(steps);
}

}  // namespace GenApi
