// Bookmarks: the features a person marked, per camera model, in "<model>.ini".
#include "viewer_panes/feature_pane.h"

#include "profile_file.h"

#include <QDir>

#include <algorithm>
#include <cstdlib>

namespace ombrix::panes {
namespace {

constexpr const char* kSection = "BOOKMARK";
constexpr size_t kBookmarkTextLimit = 254;  // what the profile buffer holds
constexpr int kMaxBookmarks = 4096;          // a damaged "Count" reads no further

// Positions count from 1, while m_bookmarks counts from 0: the bookmark at m_bookmarks[0] is kept
// under "NUM_1".
std::string Key(size_t position) { return "NUM_" + std::to_string(position); }

}  // namespace

// Works byte by byte: control characters and the characters listed here become '_', and bytes
// above 0x7F pass unchanged, so UTF-8 names survive. "a/b:c" gives "a_b_c", an empty name "_" and
// ".." "_..".
std::string SafeFileName(const std::string& name) {
    std::string safe;
    for (unsigned char c : name) safe += (c < 0x20 || c == 0x7F || std::string("/\\:*?\"<>|").find(char(c)) != std::string::npos) ? '_' : char(c);
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    return safe;
}

// The path follows the current directory at the moment of the call.
std::string PaneHost::IniFilePath(const std::string& modelName) const {
    return QDir::currentPath().toStdString() + "/" + SafeFileName(modelName) + ".ini";
}

void FeaturePane::LoadBookmarks() {
    const ProfileFile file(m_bookmarkPath);
    // atoi gives 0 for text without leading digits, and the clamp turns a negative count into 0,
    // so the loop below then reads nothing.
    m_bookmarkCount = std::clamp(std::atoi(file.Read(kSection, "Count").c_str()), 0, kMaxBookmarks);
    m_bookmarks.clear();
    for (int i = 1; i <= m_bookmarkCount; ++i) m_bookmarks.push_back(file.Read(kSection, Key(size_t(i))).substr(0, kBookmarkTextLimit));
}

void FeaturePane::AddBookmark() {
    if (m_bookmarkPath.empty()) return;  // no model known: nowhere to keep it
    // A feature is kept once; adding it again leaves the list and the file alone.
    if (std::find(m_bookmarks.begin(), m_bookmarks.end(), m_selectedFeature) != m_bookmarks.end()) return;
    m_bookmarks.push_back(m_selectedFeature);
    ++m_bookmarkCount;
    ProfileFile file(m_bookmarkPath);
    // Appending moves no other bookmark, so the count and one new key are enough: a fourth
    // bookmark writes Count=4 and NUM_4.
    file.Write(kSection, "Count", std::to_string(m_bookmarks.size()));
    file.Write(kSection, Key(m_bookmarks.size()), m_selectedFeature);
}

void FeaturePane::DeleteBookmark() {
    if (m_bookmarkPath.empty()) return;
    // Taken before the erase, because the file still has a key for the bookmark about to go.
    // Deleting the second of three clears NUM_1 to NUM_3, then writes Count=2 with NUM_1 and
    // NUM_2.
    const size_t before = m_bookmarks.size();
    const auto found = std::find(m_bookmarks.begin(), m_bookmarks.end(), m_selectedFeature);
    if (found != m_bookmarks.end()) {
        m_bookmarks.erase(found);
        --m_bookmarkCount;
    }
    WriteBookmarkFile(before);
    if (m_bookmarkView) ShowBookmarks();
}

void FeaturePane::WriteBookmarkFile(size_t keysToDelete) {
    ProfileFile file(m_bookmarkPath);
    // The old keys go first, as the list may now be shorter and its last key would otherwise stay
    // behind.
    for (size_t k = 1; k <= keysToDelete; ++k) file.Write(kSection, Key(k), std::nullopt);
    file.Write(kSection, "Count", std::to_string(m_bookmarks.size()));
    for (size_t k = 1; k <= m_bookmarks.size(); ++k) file.Write(kSection, Key(k), m_bookmarks[k - 1]);
}

void FeaturePane::ShowBookmarks() {
    if (m_bookmarks.empty()) return;
    m_bookmarkView = true;
    m_grid.RemoveAll();
    // Emptied together with the grid, before the bookmarks fill it again in their kept order.
    m_enumEntries.clear();
    m_featureNames.clear();
    for (const std::string& bookmark : m_bookmarks) FillGridFiltered(bookmark, true);
}

}  // namespace ombrix::panes
