#pragma once
// The web engine on a software OpenGL (Mesa's llvmpipe or softpipe, a
// machine or VM without a GPU, Xvfb): compositing every frame through GL there
// costs a core and a GPU process with its shader compiles, for nothing a
// plain software compositor cannot draw faster. So on such a GL the window
// starts Chromium with its GPU compositing (or the whole GPU process) off.
#include <string>
#include <string_view>

namespace qv {

// What the machine says about its GL, read without making a GL context.
struct GlEnvironment {
    bool has_render_node = false;      // some /dev/dri/renderD* exists
    std::string libgl_always_software;  // $LIBGL_ALWAYS_SOFTWARE
    std::string gallium_driver;         // $GALLIUM_DRIVER
};

GlEnvironment read_gl_environment();

// No DRI render node (no GPU driver to render with), or Mesa told to render
// in software.
bool is_software_gl(const GlEnvironment& gl);

// The Chromium flags for this GL. On a software GL: `--disable-gpu`, which
// also turns WebGL off (Chromium's blocklist keeps it off on such a GL
// anyway; the skin viewer then draws flat); but where the flags ask for the
// GPU despite the blocklist (`--ignore-gpu-blocklist`, WebGL wanted) only
// `--disable-gpu-compositing`. Flags that already choose (`--disable-gpu`,
// `--disable-gpu-compositing`, `--enable-gpu-rasterization`) and a hardware
// GL leave them as they are.
std::string with_software_gl_flags(std::string_view flags, bool software_gl);

}  // namespace qv
