// Log files of opened cameras: records, time stamps, folders and retention.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace framix {

// One log record: what an operation did, or how it failed.
class CVexoLogInfo {
public:
    CVexoLogInfo(const std::string& method);
    CVexoLogInfo(const std::string& method, const std::string& message);
    CVexoLogInfo(const std::string& method, const std::string& feature, int value);
    CVexoLogInfo(const std::string& method, const std::string& feature, unsigned value);
    CVexoLogInfo(const std::string& method, const std::string& feature, double value);
    CVexoLogInfo(const std::string& method, const std::string& feature, const std::string& valueText, int level);
    CVexoLogInfo(const std::string& method, const std::string& feature, bool value);
    virtual ~CVexoLogInfo() = default;

    const char* GetLevelPrefix() const;
    std::string GetText() const;
    const std::string& Method() const { return m_method; }

private:
    std::string m_method;
    std::string m_feature;
    std::string m_message;
    int m_intValue = 0;
    unsigned m_unsignedValue = 0;
    double m_doubleValue = 0;
    std::string m_valueText;
    bool m_boolValue = false;
    int m_level = 0;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The clock of time stamps; tests put their own.
void SetLogClock(WallClock clock);

// Local time as YYYYMMDD_HHMMSS.
std::string MakeTimeStamp();

// <ProgramData>/OMBRIX/Logs, and a camera's folder below it (the device ID
// reduced to one safe name).
std::filesystem::path LogsRoot();
std::filesystem::path CameraLogFolder(const std::string& deviceId);

struct RetentionLimits {
    size_t files = 498;
    uintmax_t bytes = 5242880;
};

// Deletes the oldest ".log" files of a folder until both limits hold.
void TrimLogFolder(const std::filesystem::path& folder, RetentionLimits limits = {});

// Creates a new log file for this second; a file of the same second is kept
// and the new one takes a numbered name beside it. Empty on failure.
std::filesystem::path CreateLogFile(const std::filesystem::path& folder, const std::string& stamp);

// Appends lines (each ending with a line end) to a file; failures are silent.
void AppendLines(const std::filesystem::path& file, const std::string& lines);

// "[INFO]- <stamp> <text>\n"
std::string InfoLine(const std::string& text);

}  // namespace framix
