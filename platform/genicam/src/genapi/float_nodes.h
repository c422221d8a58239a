// Float nodes: the IFloat behaviour they share, Float (constant, reference
// or indexed choice) and float registers of 4 or 8 bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "register_nodes.h"

namespace GenApi {

// Gives float nodes their common interface and leaves the source of the value to the derived
// classes. Public calls are implemented once here, and the virtual hooks for value, limits,
// increment, unit and representation are overridden where a node can answer better. Integer access
// is routed through the float functions, so a derived class supplies just ComputeFloat and
// StoreFloat.
class FloatBase : public ValueNode, public virtual IFloat {
public:
    using ValueNode::ValueNode;
    void SetValue(double Value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override;
    double GetInc() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;
    EDisplayNotation GetDisplayNotation() const override { return m_notation; }
    int64_t GetDisplayPrecision() const override { return m_precision; }
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    bool IsNumeric() const override { return true; }
    bool IsFloatValued() const override { return true; }
    // Null means that the node has no increment, which HasInc and GetInc both rely on.
    virtual NumRef* IncRef() { return nullptr; }
    ERepresentation Representation() override;
    std::string Unit() const override { return m_unit; }

    std::string m_unit;
    ERepresentation m_representation = _UndefinedRepresentation;
    EDisplayNotation m_notation = fnAutomatic;
    int64_t m_precision = 6;

protected:
    int64_t ComputeInt(bool ignoreCache) override;
    // Integers beyond 2^53 may be rounded on the way: 9007199254740993 arrives as
    // 9007199254740992.
    void StoreInt(int64_t value, bool verify) override { StoreFloat(static_cast<double>(value), verify); }
    // The lowest finite double; numeric_limits::min would be the smallest positive normal one.
    double ComputeFloatMin() override { return -std::numeric_limits<double>::max(); }
    double ComputeFloatMax() override { return std::numeric_limits<double>::max(); }
    std::string ToStringImpl(bool verify, bool ignoreCache) override;
    void FromStringImpl(const std::string& text, bool verify) override;
    // Representation, unit and display format.
    void ConfigureDisplay(const NodeDescription& d);
};

// Its value is a constant, a reference or a stored number, depending on what choice yields; limits
// and increment are separate references that may be absent.
class FloatNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    ValueChoice choice;
    double stored = 0;
    bool hasStored = false;
    NumRef min, max, inc;

    EAccessMode OwnAccess() const override;
    // Points into this node, so the result must not outlive it.
    NumRef* IncRef() override { return inc.Present() ? &inc : nullptr; }
    ERepresentation Representation() override;
    std::string Unit() const override;
    void Configure(const NodeDescription& d) override;

protected:
    double ComputeFloat(bool ignoreCache) override;
    void StoreFloat(double v, bool verify) override;
    double ComputeFloatMin() override;
    double ComputeFloatMax() override;
};

// The register length, 4 or 8, selects single or double precision; the interface is double in both
// cases.
class FloatRegNode : public WithRegister<FloatBase> {
public:
    using WithRegister::WithRegister;
    // Configure replaces this default with the order given in the description.
    bool littleEndian = true;
    void Configure(const NodeDescription& d) override;

protected:
    double ComputeFloat(bool ignoreCache) override;
    void StoreFloat(double v, bool verify) override;
};

}  // namespace GenApi
