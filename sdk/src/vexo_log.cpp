/*
 * Builds the text of log records and manages the files they are written to. A record fixes its
 * level and value text when it is constructed, and GetText later joins them behind an "ST_" head.
 * Time stamps come from one replaceable clock behind a mutex. CreateLogFile turns a stamp into a
 * fresh file, AppendLines adds to it, and TrimLogFolder keeps a folder within its limits. File
 * errors surface as an empty path or pass without notice.
 */
#include "vexo_log.h"

#include "support/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace framix {
namespace fs = std::filesystem;

namespace {

// "A::Open" becomes "Open"; a name without a colon stays as it is.
std::string MethodOnly(const std::string& qualified) {
    const size_t colon = qualified.rfind(':');
    return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

std::mutex g_clockMutex;
WallClock g_clock;

}  // namespace

CVexoLogInfo::CVexoLogInfo(const std::string& method) : m_method(MethodOnly(method)) {}

// Two strings make an error: level 1 with an empty feature, which leads GetText to the message.
CVexoLogInfo::CVexoLogInfo(const std::string& method, const std::string& message)
    : m_method(MethodOnly(method)), m_message(message), m_level(1) {}

CVexoLogInfo::CVexoLogInfo(const std::string& method, const std::string& feature, int value)
    : m_method(MethodOnly(method)), m_feature(feature), m_intValue(value), m_valueText(std::to_string(value)) {}

CVexoLogInfo::CVexoLogInfo(const std::string& method, const std::string& feature, unsigned value)
    : m_method(MethodOnly(method)), m_feature(feature), m_unsignedValue(value), m_valueText(std::to_string(value)) {}

CVexoLogInfo::CVexoLogInfo(const std::string& method, const std::string& feature, double value)
    : m_method(MethodOnly(method)), m_feature(feature), m_doubleValue(value) {
    char text[64];
    // Very large values have hundreds of digits; snprintf cuts them to 63 characters and still
    // terminates the text.
    std::snprintf(text, sizeof text, "%.6f", value);
    m_valueText = text;
}

CVexoLogInfo::CVexoLogInfo(const std::string& method, const std::string& feature, const std::string& valueText,
                           int level)
    : m_method(MethodOnly(method)), m_feature(feature), m_valueText(valueText), m_level(level) {}

// A string literal as third argument also lands here, since pointer to bool is a standard
// conversion. Text values need the overload with a level.
CVexoLogInfo::CVexoLogInfo(const std::string& method, const std::string& feature, bool value)
    : m_method(MethodOnly(method)), m_feature(feature), m_valueText(value ? "true" : "false"), m_boolValue(value) {}

const char* CVexoLogInfo::GetLevelPrefix() const {
    switch (m_level) {
    case 0: return "[INFO]- ";
    case 1: return "[ERROR]- ";
    default: return "[UNKNOWN]- ";
    }
}

// With method Open, feature Width and value 5, level 0 gives "ST_Open : Width(5)", and feature
// "none" gives "ST_Open : 5". Level 1 gives "ST_Open(Width) : 5".
std::string CVexoLogInfo::GetText() const {
    const std::string head = "ST_" + m_method;
    if (m_level == 0) {
        if (m_feature.empty()) return head;
        if (m_feature == "none") return head + " : " + m_valueText;
        return head + " : " + m_feature + "(" + m_valueText + ")";
    }
    if (m_level == 1) {
        if (!m_feature.empty()) return head + "(" + m_feature + ") : " + m_valueText;
        return head + " : " + m_message;
    }
    return {};
}

void SetLogClock(WallClock clock) {
    std::lock_guard lock(g_clockMutex);
    g_clock = std::move(clock);
}

std::string MakeTimeStamp() {
    std::chrono::system_clock::time_point now;
    {
        // The clock runs under the lock, so it must not call MakeTimeStamp or SetLogClock itself.
        std::lock_guard lock(g_clockMutex);
        now = g_clock ? g_clock() : std::chrono::system_clock::now();
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

fs::path LogsRoot() { return fs::path(ombrix::ProgramDataDir()) / "OMBRIX" / "Logs"; }

// The ID "../S1" becomes the single folder name ".._S1".
fs::path CameraLogFolder(const std::string& deviceId) { return LogsRoot() / ombrix::SafeFileComponent(deviceId); }

void TrimLogFolder(const fs::path& folder, RetentionLimits limits) {
    std::error_code ec;
    // One note per distinct write time: a later entry of the same time takes the earlier one's place.
    std::map<fs::file_time_type, std::pair<fs::path, uintmax_t>> notes;
    uintmax_t total = 0;
    // A missing folder sets ec, so the loop is skipped and nothing is deleted.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || name.compare(dot + 1, std::string::npos, "log") != 0) continue;
        std::error_code entryError;
        const uintmax_t size = it->file_size(entryError);
        const auto time = it->last_write_time(entryError);
        if (entryError) continue;
        notes[time] = {path, size};
        total += size;
    }
    // The map is ordered by write time, so begin() is the oldest. Both limits are inclusive: 498
    // files may stay.
    while (!notes.empty() && (notes.size() > limits.files || total > limits.bytes)) {
        auto oldest = notes.begin();
        fs::remove(oldest->second.first, ec);
        total -= oldest->second.second;
        // The note goes even when the removal failed, so the loop ends.
        notes.erase(oldest);
    }
}

fs::path CreateLogFile(const fs::path& folder, const std::string& stamp) {
    for (int n = 0; n < 100; ++n) {
        const fs::path path = folder / (n == 0 ? stamp + ".log" : stamp + "_" + std::to_string(n) + ".log");
        // O_EXCL tests and creates in one step, so two writers cannot get the same name. The names
        // run from stamp.log to stamp_99.log.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Another number helps only against a taken name; other errors end the search.
        if (errno != EEXIST) return {};
    }
    return {};
}

void AppendLines(const fs::path& file, const std::string& lines) {
    // This takes the empty path of a failed CreateLogFile.
    if (file.empty()) return;
    std::ofstream out(file, std::ios::app);
    out << lines;
}

std::string InfoLine(const std::string& text) { return "[INFO]- " + MakeTimeStamp() + " " + text + "\n"; }

}  // namespace framix
