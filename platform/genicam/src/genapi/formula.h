// Formulas of SwissKnife and Converter nodes: parsed once, on first use, into
// a small expression tree and evaluated against the current node values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace GenApi {

// double to int64_t, saturating at the ends; NaN gives 0.
int64_t SaturatingInt(double value);

// A formula value: integer or floating point. Integer formulas keep integer
// arithmetic as long as both operands are integers.
struct FormulaValue {
    bool isFloat = false;
    int64_t i = 0;
    double d = 0.0;

    static FormulaValue Int(int64_t v) { return {false, v, 0.0}; }
    static FormulaValue Float(double v) { return {true, 0, v}; }
    double AsFloat() const { return isFloat ? d : static_cast<double>(i); }
    int64_t AsInt() const;
};

class Formula {
public:
    // Resolves a name of the formula to a variable slot (>= 0) or -1.
    using NameResolver = std::function<int(std::string_view)>;
    // Reads the variable of a slot.
    using VariableReader = std::function<FormulaValue(int slot)>;

    Formula() = default;
    Formula(std::string text, bool floatMode) : m_text(std::move(text)), m_floatMode(floatMode) {}

    bool Empty() const { return m_text.empty(); }
    const std::string& Text() const { return m_text; }
    // Throws RuntimeException for a formula that does not parse or names an
    // unknown variable.
    void Compile(const NameResolver& resolve);
    bool Compiled() const { return m_compiled; }
    // Throws RuntimeException on a division by zero and the like.
    FormulaValue Evaluate(const VariableReader& read) const;

private:
    friend class FormulaParser;
    enum class Op : uint8_t {
        Const, Var, Neg, Not, BitNot, Plus,
        Add, Sub, Mul, Div, Mod, Pow, Shl, Shr, BitAnd, BitOr, BitXor,
        Eq, Ne, Lt, Gt, Le, Ge, And, Or, Cond,
        Sgn, Abs, Sqrt, Exp, Ln, Lg, Sin, Cos, Tan, Asin, Acos, Atan, Trunc, Floor, Ceil, Round, Round2
    };
    struct Expr {
        explicit Expr(Op o) : op(o) {}
        Op op;
        int a = -1, b = -1, c = -1;
        FormulaValue value;
        int slot = -1;
    };
    FormulaValue Eval(int index, const VariableReader& read, int depth) const;

    std::string m_text;
    bool m_floatMode = false;
    bool m_compiled = false;
    std::vector<Expr> m_exprs;
    int m_root = -1;
};

}  // namespace GenApi
