// The texts and kinds the grid gives a node, shared by the build, the refresh
// and the write-back.
#pragma once

#include "GenApi/GenApi.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <string>

namespace ombrix::panes {

inline std::string NodeType(GenApi::INode* node) {
    GenICam::gcstring value, attribute;
    node->GetProperty("NodeType", value, attribute);
    return value;
}

inline bool IsTypedLeaf(const std::string& type) {
    static const char* const kTypes[] = {"Integer", "IntReg", "Enumeration", "StringReg", "String", "Float", "Boolean"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
}

inline std::string Format(const char* format, auto... values) {
    char text[1024];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A whole text as one number (blanks around it allowed): "640abc", "12.5" as
// an integer and "" are no numbers.
inline bool WholeInteger(const std::string& text, int64_t* value, int base = 10) {
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, base);
    if (end == text.c_str() || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    *value = parsed;
    return true;
}
inline bool WholeReal(const std::string& text, double* value) {
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end || parsed != parsed) return false;
    *value = parsed;
    return true;
}

inline std::string IntegerText(GenApi::IInteger& node, int64_t value) {
    if (node.GetRepresentation() == GenApi::HexNumber)
        return Format(value <= int64_t(0xFFFFFFFF) ? "%08llX" : "%012llX", static_cast<unsigned long long>(value));
    return Format("%lld", static_cast<long long>(std::clamp(value, node.GetMin(), std::max(node.GetMin(), node.GetMax()))));
}

// A Linear integer whose numbers all fit 32 bits gets the slider; a wider one
// is edited as text so that it keeps its 64 bits.
inline bool FitsSlider(GenApi::IInteger& node, int64_t value) {
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    return fits(value) && fits(node.GetMin()) && fits(node.GetMax()) && fits(node.GetInc());
}

// Using a node of the wrong interface fails as GenApi's empty pointer does.
template <class Pointer>
Pointer Must(Pointer pointer) {
    if (!pointer.IsValid()) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
    return pointer;
}

inline std::string NodeProperty(GenApi::INode* node, const char* name) {
    GenICam::gcstring value, attribute;
    node->GetProperty(name, value, attribute);
    return value;
}

}  // namespace ombrix::panes
