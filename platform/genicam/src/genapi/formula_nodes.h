// Formula nodes: IntSwissKnife and SwissKnife compute a value from other
// nodes; IntConverter and Converter translate a target's value both ways.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula.h"
#include "float_nodes.h"
#include "integer_nodes.h"

namespace GenApi {

// How a formula names a converter's own value: FROM in FormulaTo (the value
// being set), TO in FormulaFrom (the target's value); named expressions of a
// converter serve both formulas.
enum class ConverterValue { None, From, To, Either };

// Shared state of nodes that evaluate formulas over named variables.
struct FormulaVariables {
    std::vector<std::pair<std::string, Node*>> variables;
    std::vector<std::pair<std::string, NumRef>> constants;
    std::vector<std::pair<std::string, Formula>> expressions;

    int Resolve(std::string_view name) const;
    // Evaluates one of the node's formulas. special: the converter's own
    // value, when a converter formula runs.
    FormulaValue Evaluate(Formula& f, ConverterValue own, bool ignoreCache, bool floatMode, const FormulaValue* special, Node* owner);
    void CompileAll(Formula& f, ConverterValue own);
    // pVariable, Constant and Expression elements of the node.
    void Configure(const NodeDescription& d, bool floatMode);

private:
    struct Run;
    FormulaValue Read(int slot, Run& run);
};

class IntSwissKnifeNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    Formula formula;
    FormulaVariables vars;
    EAccessMode OwnAccess() const override { return RO; }
    void Configure(const NodeDescription& d) override;

protected:
    int64_t ComputeInt(bool ignoreCache) override;
};

class IntConverterNode : public IntegerBase {
public:
    using IntegerBase::IntegerBase;
    Formula to, from;
    FormulaVariables vars;
    Node* target = nullptr;
    ESlope slope = Automatic;
    EAccessMode OwnAccess() const override;
    void Configure(const NodeDescription& d) override;

protected:
    int64_t ComputeInt(bool ignoreCache) override;
    void StoreInt(int64_t v, bool verify) override;
    int64_t ComputeIntMin() override;
    int64_t ComputeIntMax() override;

private:
    // FormulaFrom applied to a value of the target.
    int64_t Convert(int64_t raw);
};

class SwissKnifeNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    Formula formula;
    FormulaVariables vars;
    EAccessMode OwnAccess() const override { return RO; }
    void Configure(const NodeDescription& d) override;

protected:
    double ComputeFloat(bool ignoreCache) override;
};

class ConverterNode : public FloatBase {
public:
    using FloatBase::FloatBase;
    Formula to, from;
    FormulaVariables vars;
    Node* target = nullptr;
    ESlope slope = Automatic;
    EAccessMode OwnAccess() const override;
    void Configure(const NodeDescription& d) override;

protected:
    double ComputeFloat(bool ignoreCache) override;
    void StoreFloat(double v, bool verify) override;
    double ComputeFloatMin() override;
    double ComputeFloatMax() override;

private:
    double Convert(double raw);
};

}  // namespace GenApi
