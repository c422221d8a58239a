// Status codes, their names and texts, the library's exception and the rule
// by which texts leave the library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace framix {

// Failure inside the library: a status code, the source it names and a line.
struct CVexoException {
    int code;
    std::string text;
    unsigned line;
    virtual ~CVexoException() = default;
    CVexoException(int c, std::string source, unsigned l) : code(c), text(std::move(source)), line(l) {}
    CVexoException(const CVexoException&) = default;
    CVexoException& operator=(const CVexoException&) = default;
};

constexpr int kNoSystemCode = -10003;
constexpr int kNotOpenSystemCode = -10004;
constexpr int kMissingCamRootCode = -10008;

// "VEXO_ERR_NO_SYSTEM( -10003 )"
std::string ErrorCodeName(int code);
const char* ErrorCodeDescription(int code);

// Name, ":( ", source, ":", line, " )"
std::string LastErrorText(const CVexoException& e);

// Writes at most bytes bytes of text, NUL included (texts handed out
// without a capacity: last errors and descriptions).
void CopyBoundedText(std::string_view text, char* out, size_t bytes);

// The text buffer protocol: null buffer asks for the length; a capacity that
// cannot hold the text and its NUL gives -10005, the buffer zero-filled.
int CopyTextOut(std::string_view text, char* buffer, unsigned* size);

}  // namespace framix
