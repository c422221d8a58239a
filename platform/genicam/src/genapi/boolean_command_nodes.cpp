/*
 * Translates between truth values and the raw numbers of a Boolean, and runs a Command as a write
 * to another node that is later read back. Configure has to run first, because it sets the sources
 * and targets used by the other methods. The value calls open an EvalScope before they look at
 * access, then use the engine side of the referenced node; the text forms go through those same
 * calls.
 */
#include "boolean_command_nodes.h"

#include <cinttypes>

#include "value_text.h"
#include "node_map_impl.h"
#include "node_description.h"

namespace GenApi {

// ---- Boolean ----

EAccessMode BooleanNode::OwnAccess() const {
    return value.node ? value.node->GetAccessMode() : RW;
}

void BooleanNode::Configure(const NodeDescription& d) {
    // A reference wins over a stored Value, which is then not read at all.
    if (auto v = d.Own("pValue")) value = NumRef::Ref(d.NumericRef(v));
    else if (auto v = d.Own("Value")) { stored = d.Int(v); hasStored = true; }
    else throw RUNTIME_EXCEPTION("Boolean '%s' has no value", m_name.c_str());
    if (auto on = d.Own("OnValue")) onValue = d.Int(on);
    if (auto off = d.Own("OffValue")) offValue = d.Int(off);
}

int64_t BooleanNode::ComputeInt(bool ignoreCache) {
    int64_t raw = value.node ? value.node->IntValue(ignoreCache) : stored;
    // Any raw value but onValue counts as 0 here, while GetValue throws for one that is neither:
    // with on 5 and off 2, a raw 7 gives 0 here.
    return raw == onValue ? 1 : 0;
}

void BooleanNode::StoreInt(int64_t v, bool verify) {
    int64_t raw = v ? onValue : offValue;
    if (value.node) {
        value.node->WriteInt(raw, verify);
    } else {
        stored = raw;
        // No other node announces a change of the stored value, so dependents must be told here.
        ValueChanged();
    }
}

void BooleanNode::SetValue(bool Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    WriteInt(Value ? 1 : 0, Verify);
}

bool BooleanNode::GetValue(bool, bool IgnoreCache) const {
    EvalScope scope(this);
    CheckReadable();
    int64_t raw = value.node ? value.node->IntValue(IgnoreCache) : stored;
    if (raw == onValue) return true;
    if (raw == offValue) return false;
    throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %" PRId64 " is neither the on value %" PRId64 " nor the off value %" PRId64,
                                 m_name.c_str(), raw, onValue, offValue);
}

std::string BooleanNode::ToStringImpl(bool verify, bool ignoreCache) { return GetValue(verify, ignoreCache) ? "1" : "0"; }

void BooleanNode::FromStringImpl(const std::string& text, bool verify) {
    bool b = false;
    if (!TextToBoolean(text, b)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a boolean", m_name.c_str(), text.c_str());
    SetValue(b, verify);
}

// ---- Command ----

EAccessMode CommandNode::OwnAccess() const { return target->GetAccessMode(); }

void CommandNode::Configure(const NodeDescription& d) {
    target = d.RequiredRef("pValue", true);
    commandValue = d.Number("CommandValue", "pCommandValue", false);
    if (!commandValue.Present()) throw RUNTIME_EXCEPTION("Command '%s' has no command value", m_name.c_str());
}

void CommandNode::Execute(bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    target->WriteInt(commandValue.Int(), Verify);
}

bool CommandNode::IsDone(bool) {
    EvalScope scope(this);
    if (!IsReadable(target->GetAccessMode())) return true;
    // Reads past the cache, which could still hold the value just written and make the command
    // look unfinished. With command value 1, reading 1 means running and 0 means done.
    return target->IntValue(true) != commandValue.Int();
}

std::string CommandNode::ToStringImpl(bool, bool) { return IsDone() ? "1" : "0"; }

void CommandNode::FromStringImpl(const std::string& text, bool verify) {
    bool b = false;
    if (!TextToBoolean(text, b)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a command text", m_name.c_str(), text.c_str());
    // A false text is accepted and does nothing.
    if (b) Execute(verify);
}

}  // namespace GenApi
