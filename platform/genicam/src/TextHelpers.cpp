/*
 * Expands environment variables in text and splits text into tokens. ReplaceEnvironmentVariables
 * hands its text to the recursive Expand, which shares one read position between the nesting
 * levels and gives each variable name its own output buffer.
 */
#include "GenICam/GCBase.h"

#include <cstdlib>

namespace GenICam {
namespace {

// Expands text[pos...] until the end, or until an unmatched ')' when
// insideName is set. Returns false when insideName and no ')' was found.
bool Expand(const std::string& text, size_t& pos, bool insideName, bool blankTo20, std::string& out) {
    while (pos < text.size()) {
        if (text.compare(pos, 2, "$(") == 0) {
            const size_t start = pos;
            pos += 2;
            std::string name;
            // The inner call reads the name up to its closing parenthesis and resolves nested
            // references on the way: with B set to 1, "$(A$(B))" looks up A1.
            if (!Expand(text, pos, true, blankTo20, name)) {
                // No closing parenthesis: keep the rest literally.
                out.append(text, start, std::string::npos);
                // An outer name that was being read fails too, so its partial text is dropped and
                // the outermost level copies the text from its own "$(" onwards.
                pos = text.size();
                return !insideName;
            }
            if (const char* value = std::getenv(name.c_str())) {
                for (const char* c = value; *c; ++c) {
                    if (blankTo20 && *c == ' ') out += "%20";
                    else out += *c;
                }
            }
            continue;
        }
        if (insideName && text[pos] == ')') {
            ++pos;
            return true;
        }
        out += text[pos++];
    }
    return !insideName;
}

}  // namespace

void ReplaceEnvironmentVariables(gcstring& buffer, bool replaceBlankBy20) {
    if (buffer.find("$(") == std::string::npos) return;
    std::string out;
    size_t pos = 0;
    Expand(buffer, pos, false, replaceBlankBy20, out);
    buffer = std::move(out);
}

size_t Tokenize(const gcstring& text, gcstring_vector& tokens, const gcstring& delimiters) {
    size_t count = 0;
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        ++count;
        // Runs of delimiters count as one: "a,,b" split at commas gives a and b.
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return count;
}

}  // namespace GenICam
