#pragma once
// Walks a text line by line: lines end at "\n", a trailing "\r" is dropped,
// and a last line without its end counts too.
#include <string_view>

namespace qv {

// Gives each line to `visit` until it returns true; whether one did.
template <class Visit>
bool find_line(std::string_view text, Visit&& visit) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (visit(line)) return true;
    }
    return false;
}

}  // namespace qv
