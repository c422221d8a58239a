/*
 * Computes node values from formulas over named variables, constants and sub-expressions, and
 * translates a target's value both ways for converters. Configure gathers names and formula texts;
 * the first evaluation compiles a formula, binding its names to slot numbers that Read later maps
 * back to the three lists. Slots are positions in those lists, so the lists must not change once a
 * formula is compiled. A converter reads through FormulaFrom and writes through FormulaTo, and its
 * own value travels along as a special slot.
 */
#include "formula_nodes.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "node_description.h"

namespace GenApi {

// ---- formulas ----

int FormulaVariables::Resolve(std::string_view name) const {
    // Slots number the three lists end to end, in the order in which Read subtracts their sizes.
    // With 2 variables, 1 constant and 1 expression, the constant is slot 2 and the expression
    // slot 3. The first match wins, so a variable hides a constant of the same name.
    int slot = 0;
    for (const auto& v : variables) { if (v.first == name) return slot; ++slot; }
    for (const auto& c : constants) { if (c.first == name) return slot; ++slot; }
    for (const auto& e : expressions) { if (e.first == name) return slot; ++slot; }
    return -1;
}

namespace {

// Lies far above the slots Resolve hands out, and Read tests for it before it indexes the lists.
constexpr int kSpecialSlot = 1 << 24;

ESlope SlopeOf(const NodeDescription& d) {
    return d.Enum<ESlope>(d.Own("Slope"), {{"Increasing", Increasing}, {"Decreasing", Decreasing}, {"Varying", Varying}, {"Automatic", Automatic}}, Automatic);
}

}  // namespace

void FormulaVariables::Configure(const NodeDescription& d, bool floatMode) {
    auto nameOf = [](pugi::xml_node e) { return std::string(e.attribute("Name").value()); };
    for (pugi::xml_node e : d.OwnAll("pVariable")) variables.emplace_back(nameOf(e), d.NumericRef(e));
    for (pugi::xml_node e : d.OwnAll("Constant")) constants.emplace_back(nameOf(e), d.Constant(e));
    // Only the text is kept here. Parsing waits until first use, when the lists are complete, so
    // an expression may name one that stands after it.
    for (pugi::xml_node e : d.OwnAll("Expression")) expressions.emplace_back(nameOf(e), Formula(std::string(Trimmed(e.child_value())), floatMode));
}

void FormulaVariables::CompileAll(Formula& f, ConverterValue own) {
    f.Compile([&](std::string_view name) {
        int slot = Resolve(name);
        // FROM and TO are fallbacks: a variable, constant or expression of that name has a slot
        // already and takes precedence. Other unknown names pass on -1, which makes Compile throw.
        bool from = name == "FROM" && (own == ConverterValue::From || own == ConverterValue::Either);
        bool to = name == "TO" && (own == ConverterValue::To || own == ConverterValue::Either);
        return slot < 0 && (from || to) ? kSpecialSlot : slot;
    });
}

// One evaluation of a formula. An expression named by several terms is
// evaluated once for all of them, as a node is through its answers.
struct FormulaVariables::Run {
    bool ignoreCache;
    bool floatMode;
    // Null for SwissKnife formulas. For a converter it points to a local of the calling method,
    // which outlives the run.
    const FormulaValue* special;
    Node* owner;
    std::vector<std::optional<FormulaValue>> expressions;  // by slot, once one is asked
};

FormulaValue FormulaVariables::Evaluate(Formula& f, ConverterValue own, bool ignoreCache, bool floatMode, const FormulaValue* special,
                                        Node* owner) {
    // Names are bound once, so a formula must be evaluated with the same own value kind on later
    // calls too.
    if (!f.Compiled()) CompileAll(f, own);
    Run run{ignoreCache, floatMode, special, owner, {}};
    return f.Evaluate([&](int slot) { return Read(slot, run); });
}

FormulaValue FormulaVariables::Read(int slot, Run& run) {
    if (slot == kSpecialSlot) {
        if (!run.special) throw LOGICAL_ERROR_EXCEPTION("Formula variable without value");
        return *run.special;
    }
    // Each list that does not contain the slot takes its size off. With 2 variables and 1
    // constant, slot 3 becomes 1 and then 0, the first expression.
    size_t s = static_cast<size_t>(slot);
    if (s < variables.size()) {
        Node* n = variables[s].second;
        // A float variable keeps its fraction in an integer formula too; only
        // the formula's result is cut to an integer, toward zero (0.5 * 4 is
        // 2, 1.7 + 1.7 is 3). The standard does not say when a float turns
        // integer there; cutting each variable first would drop what a float
        // variable is there for (the shared real descriptions read the same
        // either way).
        if (run.floatMode || n->IsFloatValued()) return FormulaValue::Float(n->FloatValue(run.ignoreCache));
        // Staying integer keeps all 64 bits; a double holds every integer exactly only up to 2^53.
        return FormulaValue::Int(n->IntValue(run.ignoreCache));
    }
    s -= variables.size();
    if (s < constants.size()) {
        const NumRef& c = constants[s].second;
        return c.isFloat || run.floatMode ? FormulaValue::Float(c.Float()) : FormulaValue::Int(c.Int());
    }
    s -= constants.size();
    Formula& expression = expressions.at(s).second;
    // Sized on first use, so a run that touches no named expression allocates nothing.
    if (run.expressions.empty()) run.expressions.resize(expressions.size());
    if (run.expressions[s]) return *run.expressions[s];
    EvalScope scope(run.owner);
    // A converter's expression is compiled once but may be used by both formulas, so it has to
    // accept both names. Either name then yields the value of the formula now running.
    if (!expression.Compiled()) CompileAll(expression, run.special ? ConverterValue::Either : ConverterValue::None);
    FormulaValue value = expression.Evaluate([&](int inner) { return Read(inner, run); });
    run.expressions[s] = value;
    return value;
}

int64_t IntSwissKnifeNode::ComputeInt(bool ignoreCache) {
    return vars.Evaluate(formula, ConverterValue::None, ignoreCache, false, nullptr, this).AsInt();
}

void IntSwissKnifeNode::Configure(const NodeDescription& d) {
    vars.Configure(d, false);
    formula = d.RequiredFormula("Formula", false);
    ConfigureDisplay(d, d.Own("Representation"), d.Own("Unit"));
}

void IntConverterNode::Configure(const NodeDescription& d) {
    vars.Configure(d, false);
    to = d.RequiredFormula("FormulaTo", false);
    from = d.RequiredFormula("FormulaFrom", false);
    target = d.RequiredRef("pValue", true);
    slope = SlopeOf(d);
    ConfigureDisplay(d, d.Own("Representation"), d.Own("Unit"));
}

EAccessMode IntConverterNode::OwnAccess() const { return target->GetAccessMode(); }

int64_t IntConverterNode::ComputeInt(bool ignoreCache) {
    // The target's value becomes TO, and ignoreCache reaches both this read and the variables of
    // the formula.
    FormulaValue to = FormulaValue::Int(target->IntValue(ignoreCache));
    return vars.Evaluate(from, ConverterValue::To, ignoreCache, false, &to, this).AsInt();
}

void IntConverterNode::StoreInt(int64_t v, bool verify) {
    FormulaValue fromValue = FormulaValue::Int(v);
    FormulaValue raw = vars.Evaluate(to, ConverterValue::From, false, false, &fromValue, this);
    // An integer result goes out unchanged. A floating one is rounded with halves away from zero,
    // so 2.5 gives 3 and -2.5 gives -3, and saturates at the int64_t limits.
    target->WriteInt(raw.isFloat ? SaturatingInt(std::round(raw.d)) : raw.i, verify);
}

namespace {
// Converts both ends of the target's range and puts them in order. With a target range of 0 to 10
// and the formula 100 - TO, the ends become 100 and 90; Decreasing swaps them to {90, 100}. Slopes
// other than Increasing and Decreasing have the converted ends compared.
template <class T, class Convert>
std::pair<T, T> ConvertedRange(T a, T b, ESlope slope, Convert convert) {
    T ca = convert(a), cb = convert(b);
    if (slope == Decreasing) return {cb, ca};
    if (slope == Increasing) return {ca, cb};
    return {std::min(ca, cb), std::max(ca, cb)};
}
}  // namespace

// Works as ComputeInt does, but on a given raw value instead of the target's current one.
// Variables still supply their current values, so the converted limits can move with them.
int64_t IntConverterNode::Convert(int64_t raw) {
    FormulaValue to = FormulaValue::Int(raw);
    return vars.Evaluate(from, ConverterValue::To, false, false, &to, this).AsInt();
}

// Both ends are converted although one is returned, because the slope decides which of them is the
// minimum.
int64_t IntConverterNode::ComputeIntMin() {
    return ConvertedRange<int64_t>(target->IntMin(), target->IntMax(), slope, [&](int64_t raw) { return Convert(raw); }).first;
}

int64_t IntConverterNode::ComputeIntMax() {
    return ConvertedRange<int64_t>(target->IntMin(), target->IntMax(), slope, [&](int64_t raw) { return Convert(raw); }).second;
}

// ---- SwissKnife, Converter ----

double SwissKnifeNode::ComputeFloat(bool ignoreCache) {
    return vars.Evaluate(formula, ConverterValue::None, ignoreCache, true, nullptr, this).AsFloat();
}

void SwissKnifeNode::Configure(const NodeDescription& d) {
    vars.Configure(d, true);
    formula = d.RequiredFormula("Formula", true);
    ConfigureDisplay(d);
}

void ConverterNode::Configure(const NodeDescription& d) {
    vars.Configure(d, true);
    to = d.RequiredFormula("FormulaTo", true);
    from = d.RequiredFormula("FormulaFrom", true);
    target = d.RequiredRef("pValue", true);
    slope = SlopeOf(d);
    ConfigureDisplay(d);
}

EAccessMode ConverterNode::OwnAccess() const { return target->GetAccessMode(); }

double ConverterNode::ComputeFloat(bool ignoreCache) {
    // Read as floating point even from an integer target, so TO has the same kind here as in
    // Convert.
    FormulaValue to = FormulaValue::Float(target->FloatValue(ignoreCache));
    return vars.Evaluate(from, ConverterValue::To, ignoreCache, true, &to, this).AsFloat();
}

void ConverterNode::StoreFloat(double v, bool verify) {
    FormulaValue fromValue = FormulaValue::Float(v);
    double raw = vars.Evaluate(to, ConverterValue::From, false, true, &fromValue, this).AsFloat();
    // Rounded to the nearest integer (halves away from zero), not cut: the
    // value read back through FormulaFrom then lands nearest to the one set.
    if (target->IsFloatValued()) target->WriteFloat(raw, verify);
    else target->WriteInt(SaturatingInt(std::round(raw)), verify);
}

double ConverterNode::Convert(double raw) {
    FormulaValue to = FormulaValue::Float(raw);
    return vars.Evaluate(from, ConverterValue::To, false, true, &to, this).AsFloat();
}

// The limits stay fractional even for an integer target, since no rounding follows FormulaFrom.
double ConverterNode::ComputeFloatMin() {
    return ConvertedRange<double>(target->FloatMin(), target->FloatMax(), slope, [&](double raw) { return Convert(raw); }).first;
}

double ConverterNode::ComputeFloatMax() {
    return ConvertedRange<double>(target->FloatMin(), target->FloatMax(), slope, [&](double raw) { return Convert(raw); }).second;
}

}  // namespace GenApi
