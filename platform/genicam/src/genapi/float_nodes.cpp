/*
 * Implements range-checked access to floating point values and the two places they come from.
 * FloatBase handles the public calls: it checks access, optionally checks the limits, then hands
 * over to the value functions of the node. FloatNode takes its value from the target its choice
 * selects, or from a stored number if there is none. FloatRegNode converts between a double and
 * the 4 or 8 bytes of a register, so a read and a write must agree on length and byte order.
 */
#include "float_nodes.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "value_text.h"
#include "node_description.h"

namespace GenApi {

// ---- FloatBase ----

void FloatBase::SetValue(double Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    if (Verify) {
        double min = FloatMin(), max = FloatMax();
        // NaN needs its own test because it compares false with both limits and would otherwise be
        // accepted.
        if (std::isnan(Value) || Value < min)
            throw OUT_OF_RANGE_EXCEPTION("Value = %f must be equal or greater than Min = %f (node '%s')", Value, min, m_name.c_str());
        if (Value > max)
            throw OUT_OF_RANGE_EXCEPTION("Value = %f must be equal or smaller than Max = %f (node '%s')", Value, max, m_name.c_str());
    }
    WriteFloat(Value, Verify);
}

double FloatBase::GetValue(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    double v = FloatValue(IgnoreCache);
    if (Verify && (v < FloatMin() || v > FloatMax()))
        throw OUT_OF_RANGE_EXCEPTION("Value = %f of node '%s' is out of its range", v, m_name.c_str());
    return v;
}

double FloatBase::GetMin() { EvalScope scope(this); return FloatMin(); }
double FloatBase::GetMax() { EvalScope scope(this); return FloatMax(); }
bool FloatBase::HasInc() { EvalScope scope(this); return IncRef() != nullptr; }
double FloatBase::GetInc() {
    EvalScope scope(this);
    NumRef* inc = IncRef();
    // Callers can ask HasInc first; both look at the same IncRef, so a null there means this
    // throws.
    if (!inc) throw ACCESS_EXCEPTION("Node '%s' has no increment", m_name.c_str());
    return inc->Float();
}
ERepresentation FloatBase::GetRepresentation() { EvalScope scope(this); return Representation(); }
gcstring FloatBase::GetUnit() const { EvalScope scope(this); return Unit(); }

ERepresentation FloatBase::Representation() {
    // An undefined representation is reported as PureNumber, while the field stays undefined so
    // that FloatNode can still tell that none was given.
    return m_representation == _UndefinedRepresentation ? PureNumber : m_representation;
}

void FloatBase::ConfigureDisplay(const NodeDescription& d) {
    m_representation = d.Representation(d.Own("Representation"));
    m_unit = Trimmed(d.Own("Unit").child_value());
    m_notation = d.Enum<EDisplayNotation>(d.Own("DisplayNotation"), {{"Automatic", fnAutomatic}, {"Fixed", fnFixed}, {"Scientific", fnScientific}}, fnAutomatic);
    // Without the element the default of 6 stays in place.
    if (auto p = d.Own("DisplayPrecision")) m_precision = d.Int(p);
}

// Converts by SaturatingInt, so the fraction is dropped and large values are clamped: 3.9 gives 3
// and 1e30 gives the largest int64_t.
int64_t FloatBase::ComputeInt(bool ignoreCache) { return SaturatingInt(RecallFloat(ignoreCache)); }

std::string FloatBase::ToStringImpl(bool verify, bool ignoreCache) {
    return FloatToText(GetValue(verify, ignoreCache), m_notation, m_precision);
}

void FloatBase::FromStringImpl(const std::string& text, bool verify) {
    double v = 0;
    if (!TextToFloat(text, v)) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a number", m_name.c_str(), text.c_str());
    // Going through SetValue gives text the same access and limit checks as a number.
    SetValue(v, verify);
}

// ---- FloatNode ----

EAccessMode FloatNode::OwnAccess() const {
    bool missing = false;
    const NumRef* t = choice.Target(m_name, &missing);
    // This must come before the tests of t, because a choice without a usable target would
    // otherwise pass for a node with a stored value and report RW.
    if (missing) return NA;
    if (t && t->node) return t->node->GetAccessMode();
    // A target without a node is a constant and cannot be written; no target at all means the
    // value is kept in stored. StoreFloat follows the same three cases.
    return t ? RO : RW;
}

double FloatNode::ComputeFloat(bool ignoreCache) {
    const NumRef* t = choice.Target(m_name);
    return t ? t->Float(ignoreCache) : stored;
}

void FloatNode::StoreFloat(double v, bool verify) {
    const NumRef* t = choice.Target(m_name);
    if (t && t->node) {
        t->node->WriteFloat(v, verify);
    } else if (t) {
        throw ACCESS_EXCEPTION("Node '%s' is not writable", m_name.c_str());
    } else {
        stored = v;
        ValueChanged();
    }
}

double FloatNode::ComputeFloatMin() {
    // The node's own limit comes first, then that of the target node. A constant or stored value
    // has neither and gets the full range of double; the maximum works the same way.
    if (min.Present()) return min.Float();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->FloatMin() : -std::numeric_limits<double>::max();
}

double FloatNode::ComputeFloatMax() {
    if (max.Present()) return max.Float();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->FloatMax() : std::numeric_limits<double>::max();
}

ERepresentation FloatNode::Representation() {
    EvalScope scope(this);
    if (m_representation != _UndefinedRepresentation) return m_representation;
    // Inherits from the directly referenced node, not from the target picked by an index, and only
    // if that node is float valued.
    return choice.value.node && choice.value.node->IsFloatValued() ? choice.value.node->Representation() : PureNumber;
}

std::string FloatNode::Unit() const {
    EvalScope scope(this);
    // An own unit wins; otherwise it is taken from the direct reference, as for the
    // representation.
    if (!m_unit.empty() || !choice.value.node) return m_unit;
    return choice.value.node->Unit();
}

void FloatNode::Configure(const NodeDescription& d) {
    ConfigureNumber(d, this, true);
    ConfigureDisplay(d);
}

// ---- FloatRegNode ----

void FloatRegNode::Configure(const NodeDescription& d) {
    WithRegister::Configure(d);
    littleEndian = d.LittleEndian();
    // A fixed length can be rejected while loading. One that comes from a node may change later,
    // so reads and writes check it each time.
    if (!reg.length.node) {
        int64_t len = reg.Length();
        if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Float register '%s' has a length of %lld bytes", m_name.c_str(), static_cast<long long>(len));
    }
    ConfigureDisplay(d);
}

double FloatRegNode::ComputeFloat(bool ignoreCache) {
    int64_t len = reg.Length();
    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Node '%s': float register of %" PRId64 " bytes", m_name.c_str(), len);
    uint8_t bytes[8];
    reg.Read(bytes, len, ignoreCache);
    uint64_t raw = DecodeRegister(bytes, len, littleEndian);
    if (len == 4) {
        // The pattern of a 4-byte register sits in the low half of raw. Copying the bits
        // reinterprets them without converting the number: 0x3FC00000 becomes 1.5.
        uint32_t bits = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double d;
    std::memcpy(&d, &raw, 8);
    return d;
}

void FloatRegNode::StoreFloat(double v, bool) {
    int64_t len = reg.Length();
    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Node '%s': float register of %" PRId64 " bytes", m_name.c_str(), len);
    uint64_t raw;
    if (len == 4) {
        // Narrowing rounds to the nearest float, so a value such as 0.1 reads back slightly
        // different from what was written.
        float f = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        raw = bits;
    } else {
        std::memcpy(&raw, &v, 8);
    }
    uint8_t bytes[8];
    // The bit pattern is the same for both byte orders; only its layout in the buffer depends on
    // littleEndian.
    EncodeRegister(raw, bytes, len, littleEndian);
    reg.Write(bytes, len);
}

}  // namespace GenApi
