// Pictures as the launcher handles them: a 4000 x 3000 JPEG photo, a
// 1680 x 1050 PNG screenshot and a single-colour 10000 x 10000 PNG (a file
// of a few hundred KB that claims 100 megapixels) in the background library,
// each turned into its display copy (1280), its thumbnail (256) and its
// accent colour (a 48 x 48 sample). Every case runs in its own child process, so the peak
// resident memory it prints is that case's alone; a case whose process dies
// says so instead of giving figures. Prints the median time of argv[1]
// (default 7) runs. Never run by ctest.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "media/accent.h"
#include "media/backgrounds.h"
#include "media/image_playback.h"
#include "platform/process.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// A noisy test pattern at `w` x `h` (or a single colour), made by ffmpeg so
// the input is the same whatever this program's own encoders do.
void make_picture(const fs::path& out, unsigned w, unsigned h, bool solid = false) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string source = solid ? "color=c=teal:s=" + size + ",format=rgb24"
                                     : "testsrc2=s=" + size + ",noise=alls=14:allf=u,format=rgb24";
    auto r = run_process("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                    "-frames:v", "1", "-update", "1", "-q:v", "3", out.string()},
                         ProcessOptions{.timeout = std::chrono::seconds(120)});
    if (!r || !r->status.success()) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", out.c_str());
        std::exit(1);
    }
}

// Runs `step` `runs` times in a child; prints the median and the child's
// peak resident set.
void run_case(const char* name, size_t runs, const std::function<bool()>& step) {
    std::fflush(stdout);
    int pipefd[2];
    if (::pipe(pipefd) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        std::vector<double> ms;
        for (size_t i = 0; i < runs; ++i) {
            const auto t0 = bench::Clock::now();
            if (!step()) ::_exit(3);
            ms.push_back(bench::seconds_since(t0) * 1000.0);
        }
        double m = bench::median(ms);
        (void)!::write(pipefd[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    double m = 0;
    ssize_t got = ::read(pipefd[0], &m, sizeof m);
    ::close(pipefd[0]);
    int status = 0;
    struct rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    if (WIFSIGNALED(status))
        std::printf("%-28s died: %s\n", name, ::strsignal(WTERMSIG(status)));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof m)
        std::printf("%-28s failed\n", name);
    else
        std::printf("%-28s %8.1f ms   peak RSS %7.1f MB\n", name, m, static_cast<double>(ru.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t runs = bench::arg_or(argc, argv, 1, 7);
    test::TempHome home;
    bench::NullShell shell;
    const fs::path dir = backgrounds_dir();
    fs::create_directories(dir);
    const fs::path photo = dir / "photo-4000x3000.jpg", shot = dir / "shot-1680x1050.png",
                   huge = dir / "solid-10000x10000.png";
    make_picture(photo, 4000, 3000);
    make_picture(shot, 1680, 1050);
    make_picture(huge, 10000, 10000, true);

    run_case("baseline (no picture)", runs, [] { return true; });
    for (const fs::path& p : {photo, shot, huge}) {
        const std::string stem = p.stem().string();
        for (ImageKind kind : {ImageKind::Display, ImageKind::Thumb}) {
            const std::string name = stem + (kind == ImageKind::Display ? " display" : " thumb");
            run_case(name.c_str(), runs, [&] {
                if (auto cached = playback_image_cache_path(p, kind)) fs::remove(*cached);
                auto r = cache_playback_image(shell, p.string(), kind);
                if (!r) std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().c_str());
                return r.has_value();
            });
        }
        run_case((stem + " accent").c_str(), runs, [&] { return image_accent_color(p).has_value(); });
    }
    return 0;
}
