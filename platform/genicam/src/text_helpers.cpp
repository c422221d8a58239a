#include "GenICam/GCBase.h"

#include <cstdlib>
#include <vector>

namespace GenICam {
namespace {

void AppendValue(const std::string& name, bool blankTo20, std::string& out) {
    const char* value = std::getenv(name.c_str());
    if (!value) return;
    for (const char* c = value; *c; ++c) {
        if (blankTo20 && *c == ' ') out += "%20";
        else out += *c;
    }
}

}  // namespace

// Names may themselves hold "$(...)"; the names being read are kept on a
// stack of our own, so that deep nesting costs neither the call stack nor
// repeated copies. An unclosed "$(" keeps the rest of the text literally.
void ReplaceEnvironmentVariables(gcstring& buffer, bool replaceBlankBy20) {
    if (buffer.find("$(") == std::string::npos) return;
    struct OpenName {
        size_t start;
        std::string name;
    };
    std::vector<OpenName> open;
    std::string out;
    size_t pos = 0;
    while (pos < buffer.size()) {
        if (buffer.compare(pos, 2, "$(") == 0) {
            open.push_back({pos, {}});
            pos += 2;
            continue;
        }
        if (!open.empty() && buffer[pos] == ')') {
            const std::string name = std::move(open.back().name);
            open.pop_back();
            AppendValue(name, replaceBlankBy20, open.empty() ? out : open.back().name);
            ++pos;
            continue;
        }
        (open.empty() ? out : open.back().name) += buffer[pos++];
    }
    if (!open.empty()) out.append(buffer, open.front().start, std::string::npos);
    buffer = std::move(out);
}

size_t Tokenize(const gcstring& text, gcstring_vector& tokens, const gcstring& delimiters) {
    size_t count = 0;
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        ++count;
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return count;
}

}  // namespace GenICam
