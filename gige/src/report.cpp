/*
 * Formats printf-style lines and sends them to a device's callback, its dated log file or the
 * debug sink. Callback and sink run on the calling thread, and the log file is opened and closed
 * again for each line appended. The day of the last log line is shared by the devices under one
 * mutex, the sink is guarded by another. A change of day or an empty path makes AppendLogLine
 * start a new file first.
 */
#include "report.h"

#include "device.h"
#include "support/paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include <sys/time.h>

namespace corvid {

namespace {

std::string FormatV(const char* format, va_list args) {
    char buffer[4096];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return {};
    // vsnprintf returns the length the whole text would have had, so a line of 5000 characters
    // must be cut to the 4095 that were stored.
    return std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

void Deliver(const GevDevice& device, const std::string& line) {
    if (device.report.callback) device.report.callback(device.number, line.c_str());
}

std::mutex g_logTimeLock;
// No day of the month is -1, so the first line appended counts as a new day.
int g_lastLogDay = -1;

std::tm LocalNow(int* milliseconds = nullptr) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t t = tv.tv_sec;
    localtime_r(&t, &tm);
    if (milliseconds) *milliseconds = int(tv.tv_usec / 1000);
    return tm;
}

bool TracedByDebugger() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number follows the 10 characters of the label; atoi skips the white space between, and 0
    // means no tracer.
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
}

std::mutex g_sinkLock;
DebugSink g_sink;

}  // namespace

void Report(const GevDevice& device, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = FormatV(format, args);
    va_end(args);
    Deliver(device, line);
}

void ReportIf(const GevDevice& device, uint8_t maskBit, const char* format, ...) {
    // Tested before formatting, so a masked line costs one atomic load.
    if (!(device.report.detailMask.load() & maskBit)) return;
    va_list args;
    va_start(args, format);
    std::string line = FormatV(format, args);
    va_end(args);
    Deliver(device, line);
}

std::string LogFolder() { return ombrix::ProgramDataDir() + "/OMBRIX/Logs/QXJ"; }

void OpenLogFile(GevDevice& device) {
    // A device without a name gets no file: its path stays empty and AppendLogLine drops the line.
    if (device.report.name.empty()) return;
    std::tm tm;
    {
        std::lock_guard lock(g_logTimeLock);
        tm = LocalNow();
        g_lastLogDay = tm.tm_mday;
    }
    std::string folder = LogFolder();
    ombrix::MakeDirectories(folder);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    device.report.logFilePath = folder + "/" + ombrix::SafeFileComponent(device.report.name) + stamp;
    std::ofstream file(device.report.logFilePath, std::ios::trunc);
    if (file)
        file << "------------------------------ Ombrix QXJ Log File ------------------------------\n";
}

void AppendLogLine(GevDevice& device, const std::string& text) {
    int ms = 0;
    std::tm tm = LocalNow(&ms);
    bool newDay;
    {
        std::lock_guard lock(g_logTimeLock);
        newDay = tm.tm_mday != g_lastLogDay;
    }
    if (newDay || device.report.logFilePath.empty()) OpenLogFile(device);
    {
        std::lock_guard lock(g_logTimeLock);
        g_lastLogDay = tm.tm_mday;
    }
    if (device.report.logFilePath.empty()) return;
    // Closing after each line hands it to the system at once, so it outlives a crash of the
    // process.
    std::FILE* file = std::fopen(device.report.logFilePath.c_str(), "a");
    if (!file) return;
    std::fprintf(file, "%02d.%02d.%04d - %02d:%02d:%02d:%03d : %s\n", tm.tm_mday, tm.tm_mon + 1,
                 tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, text.c_str());
    std::fclose(file);
}

void DebugOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = FormatV(format, args);
    va_end(args);
    while (!line.empty() && std::strchr(" \t\r\n\v\f", line.back())) line.pop_back();
    line += "\r\n";
    // Held while the sink runs, so a sink must not call DebugOutput or SetDebugSink: the mutex is
    // not recursive.
    std::lock_guard lock(g_sinkLock);
    if (g_sink) {
        g_sink(line);
        return;
    }
    // Looked up once, by the first line that finds no sink, and kept from then on.
    static const bool traced = TracedByDebugger();
    if (traced) std::fputs(line.c_str(), stderr);
}

void SetDebugSink(DebugSink sink) {
    // Waits for a sink call in progress; once this returns, the former sink is not called again.
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

}  // namespace corvid
