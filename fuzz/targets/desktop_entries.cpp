// The desktop files we amend or write: the user's mimeapps.list with our
// scheme handler set as its default (whatever the file held before), and an
// argument quoted for an Exec= line.
//  - Setting the default twice gives what setting it once gave, with our
//    entry as the only one for the key, and every other line kept.
//  - A quoted argument stays on its own line: no line break gets through raw.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop_entry.h"
#include "platform/lines.h"
#include "platform/url_scheme.h"
#include "support.h"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    qv::find_line(text, [&](std::string_view line) {
        out.push_back(line);
        return false;
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = qv::fuzz::text(data, size);
    constexpr std::string_view kEntry = "x-scheme-handler/quorvane=quorvane.desktop";

    const std::string once = qv::with_default_scheme_handler(text, qv::kUrlScheme, qv::kUrlSchemeDesktopId);
    if (qv::with_default_scheme_handler(once, qv::kUrlScheme, qv::kUrlSchemeDesktopId) != once) std::abort();
    size_t entries = 0;
    for (const auto line : lines_of(once)) entries += line == kEntry;
    if (entries != 1) std::abort();
    // Lines that do not name our key come through, in their order.
    const auto after = lines_of(once);
    size_t at = 0;
    for (const auto line : lines_of(text)) {
        if (line.find("x-scheme-handler/") != std::string_view::npos || line.find('=') != std::string_view::npos)
            continue;
        while (at < after.size() && after[at] != line) ++at;
        if (at == after.size()) std::abort();
        ++at;
    }

    const std::string exec = qv::desktop_exec_arg(text);
    if (exec.find('\n') != std::string::npos || exec.find('\r') != std::string::npos) std::abort();
    return 0;
}
