// Fuzz target of the parameter-file reader (libFuzzer entry point).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
