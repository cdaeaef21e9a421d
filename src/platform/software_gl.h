#pragma once
// The web engine on a software OpenGL (Mesa's llvmpipe or softpipe, a
// machine or VM without a GPU): Chromium's blocklist already turns WebGL and
// GPU compositing off there, yet it still starts a GPU process, which costs
// memory and start-up time for nothing. So on such a GL the window starts
// Chromium with the GPU off.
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

// The Chromium flags for this GL: on a software GL, `--disable-gpu` added.
// Flags that ask for the GPU despite the blocklist (`--ignore-gpu-blocklist`:
// WebGL and GPU compositing on the software GL, whose animations run several
// times faster there than the software compositor draws the window's blurred
// glass) or that already choose (`--disable-gpu`, `--disable-gpu-compositing`,
// `--enable-gpu-rasterization`), and a hardware GL, leave them as they are.
std::string with_software_gl_flags(std::string_view flags, bool software_gl);

// Whether the window will be drawn by the CPU with these (final) flags: on a
// software GL whatever the flags (Chromium composites in software, or on a
// GL that is the CPU too), or with the GPU turned off. The page then leaves
// out effects whose cost grows with every frame drawn under them (backdrop
// blur over a playing video).
bool draws_in_software(std::string_view flags, bool software_gl);

}  // namespace qv
