// Fuzz target of the parameter-file reader (libFuzzer entry point). Loads any
// bytes as a parameter file and reads every field and value of every
// parameter into destinations of the sizes the import uses; the sanitizers
// watch for reads and writes past them. The parameter-file tests drive it
// with a fixed run of mutations; with clang it also links into libFuzzer.
#include "param_file_fuzz_target.h"

#include "viewer_panes/file_param.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ombrix::panes::CFileParam;
    CFileParam file;
    file.LoadBytes(std::string(reinterpret_cast<const char*>(data), size));
    std::string text;
    file.GetDeviceName(&text);
    int count = 0;
    file.GetParameterCount(&count);
    for (int i = 0; i < count; ++i) {
        int number = 0;
        file.GetParameterName(i, &text);
        file.GetParameterType(i, &number);
        file.GetParameterAddress(i, &number);
        file.GetParameterLength(i, &number);
        file.GetParameterOption(i, &number);
        char buffer[1024];
        file.GetParameterValue(i, buffer, sizeof buffer);
        double real = 0;
        file.GetParameterValue(i, &real, sizeof real);
        int32_t narrow = 0;
        file.GetParameterValue(i, &narrow, sizeof narrow);
    }
    return 0;
}
