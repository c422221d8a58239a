/*
 * Reads and writes text values that sit in a plain string, in another node or in a register.
 * SetValue and GetValue open an evaluation scope and check access before a value moves, and the
 * generic text conversions go through them. Below that, ComputeText and StoreText do the work for
 * each kind of node.
 */
#include "string_nodes.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "node_description.h"

namespace GenApi {

// ---- Strings ----

void StringBase::SetValue(const gcstring& Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    // Without Verify this limit is skipped, but a StringReg still refuses text longer than its
    // register in StoreText.
    if (Verify && static_cast<int64_t>(Value.size()) > MaxLength())
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': text of %zu characters exceeds the maximum length %" PRId64, m_name.c_str(), Value.size(), MaxLength());
    WriteString(Value, Verify);
}

gcstring StringBase::GetValue(bool, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    return StringValue(IgnoreCache);
}

int64_t StringBase::GetMaxLength() { EvalScope scope(this); return MaxLength(); }
std::string StringBase::ToStringImpl(bool verify, bool ignoreCache) { return GetValue(verify, ignoreCache); }
void StringBase::FromStringImpl(const std::string& text, bool verify) { SetValue(text, verify); }

void StringNode::Configure(const NodeDescription& d) {
    // A pValue reference wins over a Value when both are given.
    if (auto v = d.Own("pValue")) {
        target = d.Ref(v);
        if (!target->IsStringValued()) throw RUNTIME_EXCEPTION("String '%s': <pValue> names no text node", m_name.c_str());
    } else if (auto v = d.Own("Value")) {
        stored = v.child_value();
    } else {
        throw RUNTIME_EXCEPTION("String '%s' has no value", m_name.c_str());
    }
}

EAccessMode StringNode::OwnAccess() const { return target ? target->GetAccessMode() : RW; }

std::string StringNode::ComputeText(bool ignoreCache) {
    return target ? target->StringValue(ignoreCache) : stored;
}

void StringNode::StoreText(const std::string& value, bool verify) {
    if (target) {
        target->WriteString(value, verify);
    } else {
        stored = value;
        ValueChanged();
    }
}

int64_t StringNode::MaxLength() {
    EvalScope scope(this);
    // The cast gives null for a stored text as well as for a target of another kind, so both
    // report no limit.
    if (auto* s = dynamic_cast<StringBase*>(target)) return s->MaxLength();
    return INT64_MAX;
}

std::string StringRegNode::ComputeText(bool ignoreCache) {
    int64_t len = reg.Length();
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    reg.Read(bytes.data(), len, ignoreCache);
    // Without a zero byte the whole register is text, so a full one needs no terminator.
    size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

void StringRegNode::StoreText(const std::string& value, bool) {
    int64_t len = reg.Length();
    if (static_cast<int64_t>(value.size()) > len)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': text of %zu characters exceeds the register length %" PRId64, m_name.c_str(), value.size(), len);
    // Zero padding clears what a longer earlier text left behind: "AB" in a four-byte register is
    // written as 41 42 00 00.
    std::vector<uint8_t> bytes(static_cast<size_t>(len), 0);
    std::memcpy(bytes.data(), value.data(), value.size());
    reg.Write(bytes.data(), len);
}

}  // namespace GenApi
