// The mask's cost on the game's output: every line the game prints is masked
// before it reaches the log window, standard output and the runtime buffer.
// A generated log in the shape a modded game prints (plain INFO lines, class
// paths under the home folder, percent-encoded jar URLs, stack frames, a few
// JSON lines, a line in another script) goes through the mask line by line
// as the game's reader does, and as one text as the crash-analysis request
// does. Prints the median time per line and per whole log over argv[1] runs
// (default 7) of argv[2] lines (default 20000). Never run by ctest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "auth/text_mask.h"

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

const std::string kHome = "/home/zo\u00eb ann";

std::string access_token() {
    // A game token is a signed JSON web token of about 1.4 KB.
    std::string t = "eyJraWQiOiJhYzg0YSIsImFsZyI6IkhTMjU2In0.";
    for (int i = 0; t.size() < 1400; ++i) t += static_cast<char>("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"[(i * 37 + 11) % 64]);
    return t;
}

std::vector<std::string> game_log(size_t lines) {
    const std::string shapes[] = {
        "[12:34:56] [Render thread/INFO]: Loading 143 mods:",
        "[12:34:56] [main/INFO]: Loaded configuration file for Sodium: 42 options available, 0 override(s) found",
        "[12:34:57] [Worker-Main-3/WARN]: Missing sound for event: minecraft:item.goat_horn.play",
        "[12:34:57] [main/INFO]: Found mod file " + kHome + "/.minecraft/mods/fabric-api-0.92.0+1.20.1.jar",
        "\tat net.minecraft.client.renderer.LevelRenderer.renderLevel(LevelRenderer.java:1234) ~[client-1.20.1.jar:?]",
        "Caused by: java.util.zip.ZipException: jar:file:/home/zo%C3%AB%20ann/.minecraft/mods/sodium.jar!/a.class",
        R"([12:34:58] [main/INFO]: {"dir":"\/home\/zo\u00eb ann\/.minecraft","ok":true,"count":12})",
        "[12:34:58] [Render thread/INFO]: Reloading ResourceManager: vanilla, fabric, \u0437\u0430\u0433\u0440\u0443\u0437\u043a\u0430",
        "[12:34:59] [Server thread/INFO]: Preparing spawn area: 84%",
        "[12:35:00] [Render thread/INFO]: Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas",
    };
    std::vector<std::string> out;
    out.reserve(lines);
    for (size_t i = 0; i < lines; ++i) out.push_back(shapes[(i * 7) % std::size(shapes)]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t runs = argc > 1 ? std::stoul(argv[1]) : 7;
    const size_t count = argc > 2 ? std::stoul(argv[2]) : 20000;
    const TextMask mask({access_token(), "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==", "M.C511_SN1.2.U.-Ab*cd!Ef$Gh"}, kHome);
    const std::vector<std::string> lines = game_log(count);
    std::string joined;
    for (const auto& l : lines) (joined += l) += '\n';

    std::vector<double> per_line, streamed, whole;
    size_t sink = 0;
    for (size_t r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        for (const auto& l : lines) sink += mask.apply(l).size();
        per_line.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                           static_cast<double>(lines.size()));
        // As the game's reader masks: each line with what the last one left.
        std::string carry;
        t0 = Clock::now();
        for (const auto& l : lines) sink += mask.apply_line(l, carry).size();
        streamed.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                           static_cast<double>(lines.size()));
        t0 = Clock::now();
        sink += mask.apply(joined).size();
        whole.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("line by line: %.0f ns a line\n", median(per_line));
    std::printf("line by line with the carry of the game's reader: %.0f ns a line\n", median(streamed));
    std::printf("whole log of %zu lines (%zu bytes): %.2f ms\n", lines.size(), joined.size(), median(whole));
    return sink == 0;
}
