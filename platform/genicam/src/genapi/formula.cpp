/*
 * Compiles formula text into a list of operations and evaluates it with integers and floats kept
 * apart. FormulaParser works by recursive descent and appends each operand before the operation
 * that uses it, linking them by index. Compile has to succeed before Evaluate, which walks the
 * tree from the root and fetches variables through a reader by slot number. In float mode operands
 * are turned into floats before use; otherwise integers stay 64-bit until a float takes part.
 * Separate limits bound the text nesting, the tree depth, the size and the evaluation depth of the
 * thread.
 */
#include "formula.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "GenICam/GCBase.h"

namespace GenApi {

namespace {

// Conditional and Unary each take one level, so a pair of parentheses costs two: 127 nested pairs
// around a number reach 2 + 2 * 127 = 256, and one more fails.
constexpr int kMaxNesting = 256;  // parentheses, conditionals and unary operators in the text
// Long chains count too, as each left-associative operator puts the earlier ones a level deeper:
// 1+1+... with 1000 operators evaluates, with 1001 it throws.
constexpr int kMaxDepth = 1000;   // depth of the parsed expression tree
// Constants and variables count as operations. This also bounds the recursion of Power, which
// DepthGuard does not cover.
constexpr size_t kMaxSize = 4000;  // operations of one formula

// The formula as error messages quote it.
std::string Excerpt(const std::string& text) { return text.size() <= 80 ? text : text.substr(0, 77) + "..."; }

// Integer arithmetic runs unsigned, where overflow is defined to wrap, and comes back to signed
// here.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// Squares the base once per exponent bit, modulo 2^64. For 3**5, bits 101, result becomes 3, stays
// 3 while b grows to 81, then becomes 243. The exponent must not be negative, as the loop would
// then return 1; Eval sends those to std::pow.
int64_t IntPow(int64_t base, int64_t exponent) {
    uint64_t result = 1;
    uint64_t b = static_cast<uint64_t>(base);
    while (exponent > 0) {
        if (exponent & 1) result *= b;
        b *= b;
        exponent >>= 1;
    }
    return Wrap(result);
}

}  // namespace

int64_t SaturatingInt(double value) {
    if (std::isnan(value)) return 0;
    // The constant is 2^63, which a double holds exactly while the largest int64_t does not fit
    // one. Casting a value outside the range is undefined, so the limits and NaN are handled
    // before the cast.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int64_t FormulaValue::AsInt() const { return isFloat ? SaturatingInt(d) : i; }

// Lives for one Compile call. It keeps a view of the formula's text and references to the formula
// and resolver, so these must stay unchanged while it runs.
class FormulaParser {
public:
    FormulaParser(Formula& f, const Formula::NameResolver& resolve) : m_f(f), m_resolve(resolve), m_s(f.m_text) {}

    int Parse() {
        int root = Conditional(0);
        Skip();
        // Conditional stops at the first text it cannot use, so "1 2" gets here with the 2 left
        // over.
        if (m_pos != m_s.size()) Fail("unexpected text");
        return root;
    }

private:
    using Op = Formula::Op;

    [[noreturn]] void Fail(const char* what) {
        // The position counts from 0 in the full text, even when the quoted excerpt is shortened.
        throw RUNTIME_EXCEPTION("Formula '%s': %s at position %zu", Excerpt(m_f.m_text).c_str(), what, m_pos);
    }

    void Skip() {
        while (m_pos < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
    }

    // Moves past the token on success. On failure just the white space before it has been skipped,
    // so another token can be tried. Unlike IsOp it does not look for longer operators.
    bool Accept(std::string_view token) {
        Skip();
        if (m_s.substr(m_pos, token.size()) == token) {
            m_pos += token.size();
            return true;
        }
        return false;
    }

    int Add(Formula::Expr e) {
        if (m_f.m_exprs.size() >= kMaxSize) Fail("formula too long");
        m_f.m_exprs.push_back(e);
        // An index stays valid when the vector grows, which a pointer or reference would not.
        return static_cast<int>(m_f.m_exprs.size() - 1);
    }
    // The default of -1 marks an operand the operation does not have; Eval must not follow it.
    int Node(Op op, int a = -1, int b = -1, int c = -1) {
        Formula::Expr e(op);
        e.a = a;
        e.b = b;
        e.c = c;
        return Add(e);
    }

    struct DepthGuard {
        explicit DepthGuard(FormulaParser& p) : p(p) {
            // A throw here skips the destructor and leaves the count raised, which does not matter
            // because the parser is dropped with the exception.
            if (++p.m_depth > kMaxNesting) p.Fail("nesting too deep");
        }
        ~DepthGuard() { --p.m_depth; }
        FormulaParser& p;
    };

    // Nesting of parentheses, conditionals, functions and unary operators.
    int Conditional(int) {
        DepthGuard guard(*this);
        int cond = Binary(0);
        if (Accept("?")) {
            int yes = Conditional(0);
            if (!Accept(":")) Fail("':' expected");
            // Recursing for the last part groups to the right: a ? b : c ? d : e is a ? b : (c ? d
            // : e).
            int no = Conditional(0);
            return Node(Op::Cond, cond, yes, no);
        }
        return cond;
    }

    // Binary operators by level, loosest first.
    struct BinOp {
        std::string_view token;
        Op op;
    };
    // The position in this list is the precedence. As in C, comparisons bind tighter than bit
    // operators, so 6 & 2 == 2 is 6 & (2 == 2), which gives 0.
    static const std::vector<std::vector<BinOp>>& Levels() {
        static const std::vector<std::vector<BinOp>> levels = {
            {{"||", Op::Or}},
            {{"&&", Op::And}},
            {{"|", Op::BitOr}},
            {{"^", Op::BitXor}},
            {{"&", Op::BitAnd}},
            {{"==", Op::Eq}, {"=", Op::Eq}, {"<>", Op::Ne}, {"!=", Op::Ne}},
            {{"<=", Op::Le}, {">=", Op::Ge}, {"<", Op::Lt}, {">", Op::Gt}},
            {{"<<", Op::Shl}, {">>", Op::Shr}},
            {{"+", Op::Add}, {"-", Op::Sub}},
            {{"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}},
        };
        return levels;
    }

    // Whether the text at the cursor is this operator and not the start of a
    // longer one ("|" of "||", "<" of "<<" or "<>", "*" of "**").
    bool IsOp(std::string_view token) {
        // The caller has skipped white space already; this only looks and leaves the cursor alone.
        if (m_s.substr(m_pos, token.size()) != token) return false;
        char next = m_pos + token.size() < m_s.size() ? m_s[m_pos + token.size()] : '\0';
        if (token == "|" && next == '|') return false;
        if (token == "&" && next == '&') return false;
        if (token == "*" && next == '*') return false;
        if ((token == "<" || token == ">") && (next == '<' || next == '>' || next == '=')) return false;
        if (token == "=" && next == '=') return false;
        return true;
    }

    // Precedence climbing: operators of one level associate to the left.
    int Binary(size_t minLevel) {
        const auto& levels = Levels();
        int left = Power();
        for (;;) {
            Skip();
            const BinOp* found = nullptr;
            size_t level = 0;
            // Looks for operators of minLevel or tighter. With minLevel one past the last level
            // the body does not run, and Binary returns a lone Power operand.
            for (size_t l = levels.size(); l-- > minLevel && !found;) {
                for (const BinOp& candidate : levels[l]) {
                    if (IsOp(candidate.token)) {
                        found = &candidate;
                        level = l;
                        break;
                    }
                }
            }
            if (!found) return left;
            m_pos += found->token.size();
            // The right side may take tighter operators only. In 1-2-3 it stops after 2, and the
            // loop makes (1-2)-3 = -4; in 2+3*4 it takes 3*4 whole, giving 14.
            int right = Binary(level + 1);
            left = Node(found->op, left, right);
        }
    }

    int Power() {
        int base = Unary();
        // Recursion makes powers group to the right: 2**3**2 is 2**9 = 512. The base comes from
        // Unary, so a sign binds tighter than the power and -2**2 is 4.
        if (Accept("**")) return Node(Op::Pow, base, Power());
        return base;
    }

    int Unary() {
        DepthGuard guard(*this);
        Skip();
        if (m_pos < m_s.size()) {
            char c = m_s[m_pos];
            if (c == '-') { ++m_pos; return Node(Op::Neg, Unary()); }
            if (c == '+') { ++m_pos; return Node(Op::Plus, Unary()); }
            if (c == '~') { ++m_pos; return Node(Op::BitNot, Unary()); }
            // A '!' before '=' belongs to the operator "!=" and cannot start an operand.
            if (c == '!' && !(m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '=')) { ++m_pos; return Node(Op::Not, Unary()); }
        }
        return Primary();
    }

    int Number() {
        size_t start = m_pos;
        if (m_s.substr(m_pos, 2) == "0x" || m_s.substr(m_pos, 2) == "0X") {
            m_pos += 2;
            uint64_t v = 0;
            size_t digits = 0;
            while (m_pos < m_s.size() && std::isxdigit(static_cast<unsigned char>(m_s[m_pos]))) {
                char c = m_s[m_pos++];
                v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
                ++digits;
            }
            // Sixteen digits fill 64 bits, and leading zeros count. The full pattern is accepted,
            // so 0xFFFFFFFFFFFFFFFF is -1.
            if (digits == 0 || digits > 16) Fail("bad hexadecimal number");
            Formula::Expr e(Op::Const);
            e.value = FormulaValue::Int(Wrap(v));
            return Add(e);
        }
        bool isFloat = false;
        while (m_pos < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
        if (m_pos < m_s.size() && m_s[m_pos] == '.') {
            isFloat = true;
            ++m_pos;
            while (m_pos < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
        }
        if (m_pos < m_s.size() && (m_s[m_pos] == 'e' || m_s[m_pos] == 'E')) {
            // An 'e' without digits after it is not an exponent. The cursor goes back to it, so
            // "2e" reads as 2 and then fails on the leftover letter.
            size_t save = m_pos++;
            if (m_pos < m_s.size() && (m_s[m_pos] == '+' || m_s[m_pos] == '-')) ++m_pos;
            if (m_pos < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_pos]))) {
                isFloat = true;
                while (m_pos < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
            } else {
                m_pos = save;
            }
        }
        std::string text(m_s.substr(start, m_pos - start));
        Formula::Expr e(Op::Const);
        // The kind chosen here decides later arithmetic: 5/2 gives 2 with integers, but 2.5 in
        // float mode or when written 5.0/2.
        if (isFloat || m_f.m_floatMode) {
            e.value = FormulaValue::Float(std::strtod(text.c_str(), nullptr));
            if (!isFloat && m_f.m_floatMode) e.value = FormulaValue::Float(static_cast<double>(std::strtoull(text.c_str(), nullptr, 10)));
        } else {
            // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE
            // would be mistaken for one of this number.
            errno = 0;
            unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
            if (errno == ERANGE) Fail("number too large");
            // Values from 2^63 up wrap to negative. That lets -9223372036854775808 work: the
            // digits wrap to the smallest int64_t, and negating it gives the same value.
            e.value = FormulaValue::Int(Wrap(v));
        }
        return Add(e);
    }

    int Primary() {
        Skip();
        if (m_pos >= m_s.size()) Fail("operand expected");
        char c = m_s[m_pos];
        if (c == '(') {
            ++m_pos;
            int inner = Conditional(0);
            if (!Accept(")")) Fail("')' expected");
            return inner;
        }
        // A leading dot needs a digit after it, so .5 is a number and a lone dot is an error.
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && m_pos + 1 < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_pos + 1]))))
            return Number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = m_pos;
            while (m_pos < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_pos])) || m_s[m_pos] == '_' || m_s[m_pos] == '.')) ++m_pos;
            std::string_view name = m_s.substr(start, m_pos - start);
            Skip();
            // White space may stand between a function name and its parenthesis. A name used this
            // way is not looked up as a variable.
            bool call = m_pos < m_s.size() && m_s[m_pos] == '(';
            if (!call) {
                // The resolver is asked before the constants, so a variable called PI or E hides
                // them. A negative slot means the name is unknown.
                int slot = m_resolve ? m_resolve(name) : -1;
                if (slot >= 0) {
                    Formula::Expr e(Op::Var);
                    e.slot = slot;
                    return Add(e);
                }
                Formula::Expr e(Op::Const);
                if (name == "PI") e.value = FormulaValue::Float(M_PI);
                else if (name == "E") e.value = FormulaValue::Float(M_E);
                else Fail("unknown variable");
                return Add(e);
            }
            return Function(name);
        }
        Fail("operand expected");
    }

    int Function(std::string_view name) {
        static const struct { std::string_view name; Op op; } functions[] = {
            {"SGN", Op::Sgn}, {"NEG", Op::Neg}, {"ABS", Op::Abs}, {"SQRT", Op::Sqrt}, {"EXP", Op::Exp},
            {"LN", Op::Ln}, {"LG", Op::Lg}, {"SIN", Op::Sin}, {"COS", Op::Cos}, {"TAN", Op::Tan},
            {"ASIN", Op::Asin}, {"ACOS", Op::Acos}, {"ATAN", Op::Atan}, {"TRUNC", Op::Trunc},
            {"FLOOR", Op::Floor}, {"CEIL", Op::Ceil}, {"ROUND", Op::Round},
        };
        Op op{};
        bool found = false;
        for (const auto& f : functions) {
            // Names are compared with case, so "sin" is an unknown function.
            if (f.name == name) { op = f.op; found = true; break; }
        }
        if (!found) Fail("unknown function");
        // The caller has seen the parenthesis, so this cannot fail.
        Accept("(");
        int arg = Conditional(0);
        // ROUND is the one function with an optional second argument; the two forms become
        // different operations.
        if (op == Op::Round && Accept(",")) {
            int precision = Conditional(0);
            if (!Accept(")")) Fail("')' expected");
            return Node(Op::Round2, arg, precision);
        }
        if (!Accept(")")) Fail("')' expected");
        return Node(op, arg);
    }

    Formula& m_f;
    const Formula::NameResolver& m_resolve;
    std::string_view m_s;
    size_t m_pos = 0;
    int m_depth = 0;
};

void Formula::Compile(const NameResolver& resolve) {
    m_exprs.clear();
    // Cleared before parsing, so that a formula whose parse throws is refused by Evaluate instead
    // of running on a partial list.
    m_compiled = false;
    FormulaParser parser(*this, resolve);
    m_root = parser.Parse();
    m_compiled = true;
}

FormulaValue Formula::Evaluate(const VariableReader& read) const {
    if (!m_compiled) throw LOGICAL_ERROR_EXCEPTION("Formula '%s' is not compiled", Excerpt(m_text).c_str());
    FormulaValue v = Eval(m_root, read, 0);
    return v;
}

namespace {
// Depth of formula evaluation on this thread, across formulas that read
// nodes with formulas of their own, so that the stack stays bounded.
thread_local int t_evalDepth = 0;
// One formula can hold 1001 levels at once, depths 0 to 1000, which leaves 499 for formulas
// reached through its variables.
constexpr int kMaxThreadEvalDepth = 1500;

struct EvalDepthGuard {
    explicit EvalDepthGuard(const std::string& text) {
        if (++t_evalDepth > kMaxThreadEvalDepth) {
            // A constructor that throws gets no destructor call. The counter outlives this
            // formula, so without this step the thread would lose a level for good.
            --t_evalDepth;
            throw RUNTIME_EXCEPTION("Formula '%s' nests too deep", Excerpt(text).c_str());
        }
    }
    ~EvalDepthGuard() { --t_evalDepth; }
};
}  // namespace

FormulaValue Formula::Eval(int index, const VariableReader& read, int depth) const {
    // Limits this tree alone; the guard below adds up the nested formulas of the thread.
    if (depth > kMaxDepth) throw RUNTIME_EXCEPTION("Formula '%s' nests too deep", Excerpt(m_text).c_str());
    EvalDepthGuard guard(m_text);
    const Expr& e = m_exprs[static_cast<size_t>(index)];
    auto arg = [&](int i) {
        FormulaValue v = Eval(i, read, depth + 1);
        // Float mode converts operands here, not results. A comparison at the root therefore still
        // returns an integer 0 or 1.
        if (m_floatMode && !v.isFloat) v = FormulaValue::Float(static_cast<double>(v.i));
        return v;
    };
    auto boolean = [](bool b) { return FormulaValue::Int(b ? 1 : 0); };
    auto truth = [](const FormulaValue& v) { return v.isFloat ? v.d != 0.0 : v.i != 0; };
    // Integers are converted first. Arguments outside the function's domain do not throw here:
    // SQRT(-1) gives NaN.
    auto floatFn = [&](double (*fn)(double)) { return FormulaValue::Float(fn(arg(e.a).AsFloat())); };

    switch (e.op) {
        case Op::Const: return m_floatMode ? FormulaValue::Float(e.value.AsFloat()) : e.value;
        case Op::Var: return read(e.slot);
        case Op::Neg: {
            FormulaValue v = arg(e.a);
            // Negating unsigned avoids signed overflow; the smallest int64_t stays as it is. Abs
            // uses the same step.
            return v.isFloat ? FormulaValue::Float(-v.d) : FormulaValue::Int(Wrap(0 - static_cast<uint64_t>(v.i)));
        }
        case Op::Plus: return arg(e.a);
        case Op::Not: return boolean(!truth(arg(e.a)));
        case Op::BitNot: return FormulaValue::Int(~arg(e.a).AsInt());
        // The right side is evaluated only if the left is true, so X <> 0 && 10 / X > 1 does not
        // divide when X is 0. Or stops early in the same way.
        case Op::And: return boolean(truth(arg(e.a)) && truth(arg(e.b)));
        case Op::Or: return boolean(truth(arg(e.a)) || truth(arg(e.b)));
        // Only the chosen branch is evaluated, so the other one neither reads its variables nor
        // fails.
        case Op::Cond: return truth(arg(e.a)) ? arg(e.b) : arg(e.c);
        case Op::Sgn: {
            FormulaValue v = arg(e.a);
            if (v.isFloat) return FormulaValue::Float(v.d > 0 ? 1.0 : (v.d < 0 ? -1.0 : 0.0));
            return FormulaValue::Int(v.i > 0 ? 1 : (v.i < 0 ? -1 : 0));
        }
        case Op::Abs: {
            FormulaValue v = arg(e.a);
            if (v.isFloat) return FormulaValue::Float(std::fabs(v.d));
            return FormulaValue::Int(v.i < 0 ? Wrap(0 - static_cast<uint64_t>(v.i)) : v.i);
        }
        case Op::Sqrt: return floatFn(std::sqrt);
        case Op::Exp: return floatFn(std::exp);
        case Op::Ln: return floatFn(std::log);
        case Op::Lg: return floatFn(std::log10);
        case Op::Sin: return floatFn(std::sin);
        case Op::Cos: return floatFn(std::cos);
        case Op::Tan: return floatFn(std::tan);
        case Op::Asin: return floatFn(std::asin);
        case Op::Acos: return floatFn(std::acos);
        case Op::Atan: return floatFn(std::atan);
        case Op::Trunc: case Op::Floor: case Op::Ceil: case Op::Round: {
            FormulaValue v = arg(e.a);
            if (!v.isFloat) return v;
            // For -2.5 these give -2, -3, -2 and -3 in turn, as std::round takes halves away from
            // zero. The result remains a float.
            double r = e.op == Op::Trunc ? std::trunc(v.d) : e.op == Op::Floor ? std::floor(v.d) : e.op == Op::Ceil ? std::ceil(v.d) : std::round(v.d);
            return FormulaValue::Float(r);
        }
        case Op::Round2: {
            double v = arg(e.a).AsFloat();
            int64_t digits = arg(e.b).AsInt();
            // A digit count outside 0 to 30 rounds to a whole number instead of failing.
            if (digits < 0 || digits > 30) digits = 0;
            double scale = std::pow(10.0, static_cast<double>(digits));
            // ROUND(3.14159, 2) scales to 314.159, rounds to 314 and divides back to 3.14.
            return FormulaValue::Float(std::round(v * scale) / scale);
        }
        default: break;
    }

    // What remains are binary operations that need both sides, so a failure in either one ends the
    // evaluation.
    FormulaValue l = arg(e.a);
    FormulaValue r = arg(e.b);
    // One float operand is enough to make the operation a float one: 7/2 is 3, 7/2.0 is 3.5.
    bool useFloat = l.isFloat || r.isFloat;
    switch (e.op) {
        case Op::Add: return useFloat ? FormulaValue::Float(l.AsFloat() + r.AsFloat()) : FormulaValue::Int(Wrap(static_cast<uint64_t>(l.i) + static_cast<uint64_t>(r.i)));
        case Op::Sub: return useFloat ? FormulaValue::Float(l.AsFloat() - r.AsFloat()) : FormulaValue::Int(Wrap(static_cast<uint64_t>(l.i) - static_cast<uint64_t>(r.i)));
        case Op::Mul: return useFloat ? FormulaValue::Float(l.AsFloat() * r.AsFloat()) : FormulaValue::Int(Wrap(static_cast<uint64_t>(l.i) * static_cast<uint64_t>(r.i)));
        case Op::Div:
            // Floats throw here too, so a division by zero does not yield infinity.
            if (useFloat ? r.AsFloat() == 0.0 : r.i == 0) throw RUNTIME_EXCEPTION("Formula '%s': division by zero", Excerpt(m_text).c_str());
            if (useFloat) return FormulaValue::Float(l.AsFloat() / r.AsFloat());
            if (r.i == 0) throw RUNTIME_EXCEPTION("Formula '%s': division by zero", Excerpt(m_text).c_str());
            // The one quotient past 64 bits; a wrapped INT64_MIN would pass for a value.
            if (r.i == -1 && l.i == std::numeric_limits<int64_t>::min()) throw RUNTIME_EXCEPTION("Formula '%s': division overflows 64 bits", Excerpt(m_text).c_str());
            if (r.i == -1) return FormulaValue::Int(-l.i);
            // Truncates towards zero: -7/2 is -3, and the remainder below takes the sign of the
            // left side, so -7%3 is -1.
            return FormulaValue::Int(l.i / r.i);
        case Op::Mod:
            if (useFloat && r.AsFloat() == 0.0) throw RUNTIME_EXCEPTION("Formula '%s': division by zero", Excerpt(m_text).c_str());
            if (useFloat) return FormulaValue::Float(std::fmod(l.AsFloat(), r.AsFloat()));
            if (r.i == 0) throw RUNTIME_EXCEPTION("Formula '%s': division by zero", Excerpt(m_text).c_str());
            // Any integer leaves 0 here. Computing it would overflow for the smallest int64_t,
            // which traps on x86.
            if (r.i == -1) return FormulaValue::Int(0);
            return FormulaValue::Int(l.i % r.i);
        case Op::Pow:
            // A negative exponent leaves the integers: 2**-1 is 0.5.
            if (!useFloat && r.i >= 0) return FormulaValue::Int(IntPow(l.i, r.i));
            return FormulaValue::Float(std::pow(l.AsFloat(), r.AsFloat()));
        // A count of 64 or more, or a negative one, shifts every bit out: <<
        // gives 0 and >> the sign (1 << DEPTH with DEPTH = 64 is 0, not 1).
        // The standard gives such counts no meaning, and C leaves them
        // undefined (x86 takes the count modulo 64).
        case Op::Shl: {
            int64_t n = r.AsInt();
            if (n < 0 || n > 63) return FormulaValue::Int(0);
            return FormulaValue::Int(Wrap(static_cast<uint64_t>(l.AsInt()) << n));
        }
        case Op::Shr: {
            int64_t n = r.AsInt();
            if (n < 0 || n > 63) return FormulaValue::Int(l.AsInt() < 0 ? -1 : 0);
            // The shift keeps the sign: -8 >> 1 is -4. Float operands are cut to integers first by
            // AsInt.
            return FormulaValue::Int(l.AsInt() >> n);
        }
        case Op::BitAnd: return FormulaValue::Int(l.AsInt() & r.AsInt());
        case Op::BitOr: return FormulaValue::Int(l.AsInt() | r.AsInt());
        case Op::BitXor: return FormulaValue::Int(l.AsInt() ^ r.AsInt());
        // Two integers are compared as such, because doubles would make 2^53 and 2^53 + 1 equal.
        case Op::Eq: return boolean(useFloat ? l.AsFloat() == r.AsFloat() : l.i == r.i);
        case Op::Ne: return boolean(useFloat ? l.AsFloat() != r.AsFloat() : l.i != r.i);
        case Op::Lt: return boolean(useFloat ? l.AsFloat() < r.AsFloat() : l.i < r.i);
        case Op::Gt: return boolean(useFloat ? l.AsFloat() > r.AsFloat() : l.i > r.i);
        case Op::Le: return boolean(useFloat ? l.AsFloat() <= r.AsFloat() : l.i <= r.i);
        case Op::Ge: return boolean(useFloat ? l.AsFloat() >= r.AsFloat() : l.i >= r.i);
        default: break;
    }
    // Reached for an operation that neither switch handles, such as one added to Op without a case
    // here.
    throw LOGICAL_ERROR_EXCEPTION("Formula '%s': bad operation", Excerpt(m_text).c_str());
}

}  // namespace GenApi
