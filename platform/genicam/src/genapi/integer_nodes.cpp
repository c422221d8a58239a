/*
 * Implements integer nodes: public calls check access and, on request, the range, while the
 * Compute and Store methods beneath them fetch or place the value. A plain integer takes it from a
 * constant, another node or its own storage. A register decodes its bytes into a 64-bit word and
 * cuts a field out by shift and width; writing runs the same path backwards. The limits of a
 * register follow from the width and sign of its field.
 */
#include "integer_nodes.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "value_text.h"
#include "node_description.h"

namespace GenApi {

namespace {

// Shifting a 64-bit value by 64 is undefined in C++, so full width is a case of its own. Width 4
// gives 0xF.
uint64_t LowMask(int width) { return width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1); }

// Flipping the sign bit and then subtracting it spreads it into the higher bits. With width 8,
// 0xFF becomes 0x7F, and minus 0x80 that is -1; 0x05 becomes 0x85 and returns to 5. Bits above
// width must be zero on entry, which the mask in ComputeInt ensures.
int64_t SignExtend(uint64_t value, int width) {
    if (width >= 64) return static_cast<int64_t>(value);
    uint64_t sign = uint64_t{1} << (width - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
}

}  // namespace

// ---- IntegerBase ----

void IntegerBase::CheckRange(int64_t value) {
    int64_t min = IntMin(), max = IntMax();
    if (value < min)
        throw OUT_OF_RANGE_EXCEPTION("Value = %" PRId64 " must be equal or greater than Min = %" PRId64 " (node '%s')", value, min, m_name.c_str());
    if (value > max)
        throw OUT_OF_RANGE_EXCEPTION("Value = %" PRId64 " must be equal or smaller than Max = %" PRId64 " (node '%s')", value, max, m_name.c_str());
    int64_t inc = IntInc();
    // Valid values count from Min, not from zero: Min 3 and Inc 4 allow 3, 7 and 11. The unsigned
    // subtraction cannot overflow even from INT64_MIN to INT64_MAX, and it relies on the check
    // above that value is not below min.
    if (inc > 1 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0)
        throw OUT_OF_RANGE_EXCEPTION("Value = %" PRId64 " must be Min = %" PRId64 " plus a multiple of Inc = %" PRId64 " (node '%s')", value, min, inc, m_name.c_str());
}

void IntegerBase::SetValue(int64_t Value, bool Verify) {
    EvalScope scope(this);
    CheckWritable();
    // Checked before anything is written, so a value this check rejects changes nothing.
    if (Verify) CheckRange(Value);
    WriteInt(Value, Verify);
}

int64_t IntegerBase::GetValue(bool Verify, bool IgnoreCache) {
    EvalScope scope(this);
    CheckReadable();
    int64_t v = IntValue(IgnoreCache);
    if (Verify) CheckRange(v);
    return v;
}

int64_t IntegerBase::GetMin() { EvalScope scope(this); return IntMin(); }
int64_t IntegerBase::GetMax() { EvalScope scope(this); return IntMax(); }
int64_t IntegerBase::GetInc() {
    EvalScope scope(this);
    int64_t inc = IntInc();
    // An increment of zero or less is reported as 1, so a caller can step or divide by it.
    return inc > 0 ? inc : 1;
}
ERepresentation IntegerBase::GetRepresentation() { EvalScope scope(this); return Representation(); }
gcstring IntegerBase::GetUnit() const { EvalScope scope(this); return Unit(); }

ERepresentation IntegerBase::Representation() {
    return m_representation == _UndefinedRepresentation ? PureNumber : m_representation;
}

void IntegerBase::ConfigureDisplay(const NodeDescription& d, pugi::xml_node representation, pugi::xml_node unit) {
    m_representation = d.Representation(representation);
    m_unit = Trimmed(unit.child_value());
}

// Rounded to nearest, as a Converter does for an integer target.
void IntegerBase::StoreFloat(double value, bool verify) { StoreInt(SaturatingInt(std::round(value)), verify); }

std::string IntegerBase::ToStringImpl(bool verify, bool ignoreCache) {
    // Goes through GetValue, so reading as text is subject to the same access and range checks as
    // reading the number.
    return IntegerToText(GetValue(verify, ignoreCache), Representation());
}

void IntegerBase::FromStringImpl(const std::string& text, bool verify) {
    int64_t v = 0;
    if (!TextToInteger(text, v))
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not an integer", m_name.c_str(), text.c_str());
    SetValue(v, verify);
}

// ---- IntegerNode ----

EAccessMode IntegerNode::OwnAccess() const {
    bool missing = false;
    // A target with a node lends its access mode. A target without one is a constant and
    // read-only, and no target at all means that the value lives in stored and can be written.
    const NumRef* t = choice.Target(m_name, &missing);
    if (missing) return NA;
    if (t && t->node) return t->node->GetAccessMode();
    return t ? RO : RW;
}

int64_t IntegerNode::ComputeInt(bool ignoreCache) {
    const NumRef* t = choice.Target(m_name);
    return t ? t->Int(ignoreCache) : stored;
}

void IntegerNode::StoreInt(int64_t v, bool verify) {
    const NumRef* t = choice.Target(m_name);
    if (t && t->node) {
        t->node->WriteInt(v, verify);
    } else if (t) {
        throw ACCESS_EXCEPTION("Node '%s' is not writable", m_name.c_str());
    } else {
        stored = v;
        // Needed just for the node's own storage; a referenced node is written through its own
        // WriteInt above.
        ValueChanged();
    }
    // Copies come last, so a main write that throws leaves them as they were.
    for (Node* copy : copies) copy->WriteInt(v, false);
}

int64_t IntegerNode::ComputeIntMin() {
    // An explicit limit goes before that of the referenced node. A constant or stored value
    // without one is unbounded.
    if (min.Present()) return min.Int();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->IntMin() : INT64_MIN;
}

int64_t IntegerNode::ComputeIntMax() {
    if (max.Present()) return max.Int();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->IntMax() : INT64_MAX;
}

int64_t IntegerNode::ComputeIntInc() {
    if (inc.Present()) return inc.Int();
    const NumRef* t = choice.Target(m_name);
    return t && t->node ? t->node->IntInc() : 1;
}

ERepresentation IntegerNode::Representation() {
    EvalScope scope(this);
    if (m_representation != _UndefinedRepresentation) return m_representation;
    // Looks at choice.value without asking for the current target, so the answer does not hinge on
    // which one is chosen.
    return choice.value.node ? choice.value.node->Representation() : PureNumber;
}

std::string IntegerNode::Unit() const {
    EvalScope scope(this);
    if (!m_unit.empty() || !choice.value.node) return m_unit;
    return choice.value.node->Unit();
}

void IntegerNode::Configure(const NodeDescription& d) {
    ConfigureNumber(d, this, false);
    ConfigureDisplay(d, d.Own("Representation"), d.Own("Unit"));
    for (pugi::xml_node copy : d.OwnAll("pValueCopy")) copies.push_back(d.NumericRef(copy));
}

// ---- IntRegNode ----

void IntRegNode::Configure(const NodeDescription& d) {
    WithRegister::Configure(d);
    littleEndian = d.LittleEndian();
    isSigned = d.Enum<ESign>(d.Any("Sign"), {{"Signed", Signed}, {"Unsigned", Unsigned}}, Unsigned) == Signed;
    ConfigureDisplay(d, d.Any("Representation"), d.Any("Unit"));
    // A constant length can be refused at load time. One that comes from another node may change,
    // so CheckedIntLength tests it at each access.
    if (!reg.length.node) {
        int64_t len = reg.Length();
        if (len > 8) throw RUNTIME_EXCEPTION("Integer register '%s' has a length of %lld bytes", m_name.c_str(), static_cast<long long>(len));
    }
    if (std::strcmp(NodeType(), "MaskedIntReg") != 0) return;
    masked = true;
    // The clamp keeps the cut to int from turning a huge number into a valid bit: 4294967296 would
    // become 0, but ends as 64, which lies outside even an 8-byte register.
    auto bitOf = [&](pugi::xml_node e) { return static_cast<int>(std::clamp<int64_t>(d.Int(e), -1, 64)); };
    if (auto bit = d.Own("Bit")) {
        bitA = bitB = bitOf(bit);
    } else {
        pugi::xml_node lsb = d.Own("LSB"), msb = d.Own("MSB");
        if (!lsb || !msb) throw RUNTIME_EXCEPTION("Masked register '%s' names no bits", m_name.c_str());
        bitA = bitOf(lsb);
        bitB = bitOf(msb);
    }
    // With a constant length the bits are checked now.
    if (!reg.length.node) {
        try {
            // Called for its exception, not its result: it reaches FieldOf through CurrentField.
            ComputeIntMax();
        } catch (const GenericException&) {
            throw RUNTIME_EXCEPTION("Masked register '%s': bits outside its register", m_name.c_str());
        }
    }
}

IntRegNode::Field IntRegNode::FieldOf(int64_t length) const {
    int bits = static_cast<int>(length * 8);
    if (!masked) return {0, bits};
    int a = bitA, b = bitB;
    // Big-endian numbers are mirrored to count from the least significant bit. In a 16-bit
    // register, bits 0 to 3 become 15 and 12, which gives shift 12 and width 4.
    if (!littleEndian) {
        a = bits - 1 - a;
        b = bits - 1 - b;
    }
    if (a < 0 || b < 0 || a >= bits || b >= bits)
        throw RUNTIME_EXCEPTION("Node '%s': bits %d to %d lie outside its %d-bit register", m_name.c_str(), bitA, bitB, bits);
    // Either end may be the lower one, so swapped LSB and MSB describe the same field.
    return {std::min(a, b), std::abs(a - b) + 1};
}

namespace {
// The callers use 8-byte buffers, so a longer register must be refused before bytes are read or
// written.
int64_t CheckedIntLength(const RegisterCore& reg, const std::string& name) {
    int64_t len = reg.Length();
    if (len > 8) throw RUNTIME_EXCEPTION("Node '%s': integer register of %" PRId64 " bytes", name.c_str(), len);
    return len;
}
}  // namespace

int64_t IntRegNode::ComputeInt(bool ignoreCache) {
    int64_t len = CheckedIntLength(reg, m_name);
    Field field = FieldOf(len);
    uint8_t bytes[8];
    reg.Read(bytes, len, ignoreCache);
    uint64_t raw = DecodeRegister(bytes, len, littleEndian);
    // With raw 0xABCD, shift 4 and width 8 the field is 0xBC.
    uint64_t value = (raw >> field.shift) & LowMask(field.width);
    return isSigned ? SignExtend(value, field.width) : static_cast<int64_t>(value);
}

void IntRegNode::StoreInt(int64_t v, bool) {
    int64_t len = CheckedIntLength(reg, m_name);
    Field field = FieldOf(len);
    uint8_t bytes[8] = {};
    uint64_t raw = static_cast<uint64_t>(v);
    if (masked) {
        uint64_t current = 0;
        // The bits around the field are read first so that the write preserves them. If the
        // register cannot be read, they go out as zero.
        if (IsReadable(reg.Access())) {
            reg.Read(bytes, len, false);
            current = DecodeRegister(bytes, len, littleEndian);
        }
        uint64_t mask = LowMask(field.width) << field.shift;
        // Writing 0x12 to a field with shift 4 and width 8 turns 0xABCD into 0xA12D. Bits of the
        // value beyond the field's width are dropped.
        raw = (current & ~mask) | ((raw << field.shift) & mask);
    }
    EncodeRegister(raw, bytes, len, littleEndian);
    reg.Write(bytes, len);
}

int64_t IntRegNode::ComputeIntMin() {
    int width = CurrentField().width;
    if (!isSigned || width <= 0) return 0;
    // A signed field of 8 bits starts at -128. Width 64 is separate because negating 2^63 does not
    // fit int64_t.
    return width >= 64 ? INT64_MIN : -(int64_t{1} << (width - 1));
}

int64_t IntRegNode::ComputeIntMax() {
    int width = CurrentField().width;
    if (width <= 0) return 0;
    if (isSigned) return width >= 64 ? INT64_MAX : (int64_t{1} << (width - 1)) - 1;
    // An unsigned field of 12 bits ends at 4095. From 63 bits on the limit is INT64_MAX, the most
    // the integer interface can express.
    return width >= 63 ? INT64_MAX : (int64_t{1} << width) - 1;
}

}  // namespace GenApi
