// Integer nodes: the IInteger behaviour they share, Integer (constant,
// reference or indexed choice) and integer registers, masked or whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "register_nodes.h"

namespace GenApi {

class IntegerBase : public ValueNode, public virtual IInteger {
public:
    using ValueNode::ValueNode;
    void SetValue(int64_t Value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    int64_t GetInc() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    bool IsNumeric() const override { return true; }
    ERepresentation Representation() override;
    std::string Unit() const override { return m_unit; }

    std::string m_unit;
    ERepresentation m_representation = _UndefinedRepresentation;

protected:
    double ComputeFloat(bool ignoreCache) override { return static_cast<double>(RecallInt(ignoreCache)); }
    void StoreFloat(double value, bool verify) override;
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
    void CheckRange(int64_t value);
    void ConfigureDisplay(const NodeDescription& d, pugi::xml_node representation, pugi::xml_node unit);
};

// Integer: a constant, a reference or an indexed choice of references.
class IntegerNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    ValueChoice choice;
    int64_t stored = 0;
    bool hasStored = false;
    std::vector<Node*> copies;
    NumRef min, max, inc;

    EAccessMode OwnAccess() const override;
    ERepresentation Representation() override;
    std::string Unit() const override;
    void Configure(const NodeDescription& d) override;

protected:
    int64_t ComputeInt(bool ignoreCache) override;
    void StoreInt(int64_t v, bool verify) override;
    int64_t ComputeIntMin() override;
    int64_t ComputeIntMax() override;
    int64_t ComputeIntInc() override;
};

class IntRegNode : public WithRegister<IntegerBase> {
public:
    using WithRegister::WithRegister;
    bool isSigned = false;
    bool littleEndian = true;
    bool masked = false;
    int bitA = 0, bitB = 0;  // the field's end bits as the description numbers them

    // MaskedIntReg and StructEntry elements name their bits.
    void Configure(const NodeDescription& d) override;

protected:
    int64_t ComputeInt(bool ignoreCache) override;
    void StoreInt(int64_t v, bool verify) override;
    int64_t ComputeIntMin() override;
    int64_t ComputeIntMax() override;

private:
    // The field within a register of the given length, as shift and width.
    // Big-endian registers number their bits from the most significant one.
    struct Field {
        int shift;
        int width;
    };
    Field FieldOf(int64_t length) const;
    Field CurrentField() const { return FieldOf(reg.Length()); }
};

}  // namespace GenApi
