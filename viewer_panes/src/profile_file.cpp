/*
 * Keeps a sectioned text file in memory as ordered lists of sections and their key and value
 * pairs. The constructor loads it once, reads then answer from memory, and a write changes memory
 * before Save rewrites the whole file. Blank lines, lines starting with a semicolon and lines
 * without an equals sign are not kept, so a saved file no longer has them.
 */
#include "profile_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace ombrix::panes {
namespace {

constexpr size_t kMaxProfileSize = 1u << 20;  // a bookmark profile is small; more is not read

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string Trimmed(const std::string& text) {
    // The carriage return counts as blank because files are opened in binary mode, where CRLF line
    // ends arrive whole.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

ProfileFile::ProfileFile(std::string path) : m_path(std::move(path)) { Load(); }

void ProfileFile::Load() {
    std::ifstream file(m_path, std::ios::binary);
    if (!file) return;
    std::string content(kMaxProfileSize, '\0');
    file.read(content.data(), std::streamsize(content.size()));
    // A short file fails the full-size read, so gcount gives the length that really arrived.
    content.resize(size_t(file.gcount()));
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            m_sections.push_back({Trimmed(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        // Only the first equals sign splits: "Path=a=b" gives key "Path" and value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos || m_sections.empty()) continue;
        m_sections.back().entries.emplace_back(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
}

std::string ProfileFile::Read(const std::string& section, const std::string& key) const {
    // With duplicate keys the first match wins.
    for (const Section& s : m_sections)
        if (SameText(s.name, section))
            for (const auto& [k, v] : s.entries)
                if (SameText(k, key)) return v;
    return {};
}

bool ProfileFile::Write(const std::string& section, const std::string& key, const std::optional<std::string>& value) {
    auto s = std::find_if(m_sections.begin(), m_sections.end(), [&](const Section& x) { return SameText(x.name, section); });
    if (s == m_sections.end()) {
        // Deleting from an absent section succeeds without touching the file.
        if (!value) return true;
        m_sections.push_back({section, {}});
        // push_back may move the sections, so the iterator is taken afresh.
        s = std::prev(m_sections.end());
    }
    auto entry = std::find_if(s->entries.begin(), s->entries.end(), [&](const auto& e) { return SameText(e.first, key); });
    if (!value) {
        if (entry != s->entries.end()) s->entries.erase(entry);
    } else if (entry != s->entries.end()) {
        entry->second = *value;
    } else {
        s->entries.emplace_back(key, *value);
    }
    return Save();
}

bool ProfileFile::Save() const {
    std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    for (const Section& s : m_sections) {
        file << '[' << s.name << "]\r\n";
        for (const auto& [k, v] : s.entries) file << k << '=' << v << "\r\n";
    }
    return bool(file);
}

}  // namespace ombrix::panes
