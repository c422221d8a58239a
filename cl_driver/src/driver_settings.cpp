/*
 * Reads settings from the environment anew on each call, falling back to built-in values when a
 * variable is missing or malformed. Text values must match a letter pattern, and the download cap
 * must parse as a whole number in range.
 */
#include "driver_settings.h"

#include <cstdlib>

#include "GenICam/GCBase.h"

namespace clp {
namespace {

constexpr const char kDefaultAccessCode[] = "OMB SERVICE";
constexpr const char kDefaultShortAccessCode[] = "OMBRIX";
constexpr uint64_t kDefaultXmlDownloadCapSeconds = 600;
constexpr uint64_t kLongestXmlDownloadCapSeconds = 86400;

// Upper-case letters, with blanks only where the pattern has them; anything
// else (line breaks above all) would change the command line.
bool MatchesShape(const std::string& value, const char* pattern) {
    size_t i = 0;
    for (; pattern[i] && i < value.size(); ++i) {
        const char c = value[i];
        // A blank in the pattern demands a blank; any other pattern character stands for one
        // letter A to Z.
        if (pattern[i] == ' ' ? c != ' ' : !(c >= 'A' && c <= 'Z')) return false;
    }
    // Both strings must end together, so a value that is too short or too long fails.
    return !pattern[i] && i == value.size();
}

std::string FromEnvironment(const char* name, const char* pattern, const char* fallback) {
    const char* value = std::getenv(name);
    if (value && MatchesShape(value, pattern)) return value;
    return fallback;
}

}  // namespace

std::string ServiceAccessCode() {
    return FromEnvironment("OMBRIX_CL_SERVICE_ACCESS_CODE", "AAA AAAAAAA", kDefaultAccessCode);
}

std::string ShortServiceAccessCode() {
    return FromEnvironment("OMBRIX_CL_SHORT_ACCESS_CODE", "AAAAAA", kDefaultShortAccessCode);
}

uint64_t XmlDownloadCapMs() {
    uint64_t seconds = kDefaultXmlDownloadCapSeconds;
    if (const char* value = std::getenv("OMBRIX_CL_XML_DOWNLOAD_MAX_SECONDS")) {
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        // An empty value leaves end at value, and "600s" leaves it on the 's', so both keep the
        // default. The sign test is needed because strtoull accepts "-5" and wraps it; an
        // overflowing number comes back as the maximum and fails the upper limit.
        if (end != value && *end == '\0' && value[0] != '-' && parsed >= 1 && parsed <= kLongestXmlDownloadCapSeconds)
            seconds = parsed;
    }
    return seconds * 1000;
}

std::string DescriptionFolder() {
    GenICam::gcstring folder = "$(OMBRIX_CAM_ROOT)/Cameras/Vexo40/CLProtocol/";
    GenICam::ReplaceEnvironmentVariables(folder, false);
    return folder;
}

}  // namespace clp
