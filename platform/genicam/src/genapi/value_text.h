// Text forms of feature values (ToString and FromString).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GenApi/Types.h"

namespace GenApi {

std::string IntegerToText(int64_t value, ERepresentation representation);
// Decimal, "0x" hexadecimal, dotted IPv4 and colon-separated MAC forms.
bool TextToInteger(const std::string& text, int64_t& value);
std::string FloatToText(double value, EDisplayNotation notation, int64_t precision);
bool TextToFloat(const std::string& text, double& value);
bool TextToBoolean(const std::string& text, bool& value);
std::string BytesToText(const std::vector<uint8_t>& bytes);
// Fills bytes from the front; fewer digits leave the rest zero.
bool TextToBytes(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace GenApi
