// The three ways the library reports: the device's log callback, the dated
// log file of the device, and the debugger output.
#pragma once

#include "corvid/CorvidLib.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace corvid {

struct GevDevice;

struct ReportSettings {
    GevLogCallback callback = nullptr;
    std::atomic<uint8_t> detailMask{0};
    std::string name;  // serial number text, names the log file
    std::string logFilePath;
};

// Formats a report line and hands it to the device's log callback.
void Report(const GevDevice& device, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same, only when the device's detail mask has one of the bits.
void ReportIf(const GevDevice& device, uint8_t maskBit, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Dated log file of a device, named after its serial number text.
std::string LogFolder();
void OpenLogFile(GevDevice& device);
void AppendLogLine(GevDevice& device, const std::string& text);

// Debugger output: formatted into at most 4095 characters, trailing white
// space removed, CR LF appended.
void DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
using DebugSink = std::function<void(const std::string&)>;
// Replaces where debugger output goes; null restores the default, which
// writes to stderr only while a debugger traces the process.
void SetDebugSink(DebugSink sink);

}  // namespace corvid
