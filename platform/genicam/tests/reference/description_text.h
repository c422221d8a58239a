// A description file's text as the reference interpreter is given it: from
// its first '<', since collections put an identification line first.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadDescriptionText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    size_t start = text.find('<');
    return start == std::string::npos ? text : text.substr(start);
}
