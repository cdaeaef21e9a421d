/*
 * Works out whether OpenGL here is drawn by the CPU and turns the answer into engine flags. One
 * function reads the machine into a plain struct; the others compute from their arguments alone.
 * The verdict of is_software_gl is the bool both flag functions take, and draws_in_software
 * expects the flags as with_software_gl_flags left them.
 */
#include "platform/software_gl.h"

#include <cstdlib>
#include <filesystem>

#include "platform/engine_flags.h"

namespace qv {

namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

GlEnvironment read_gl_environment() {
    GlEnvironment gl;
    std::error_code ec;
    // Without a /dev/dri folder the iterator sets ec instead of throwing, the loop is skipped, and
    // the GL counts as software.
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) {
            gl.has_render_node = true;
            break;
        }
    }
    gl.libgl_always_software = env_text("LIBGL_ALWAYS_SOFTWARE");
    gl.gallium_driver = env_text("GALLIUM_DRIVER");
    return gl;
}

bool is_software_gl(const GlEnvironment& gl) {
    if (!gl.has_render_node) return true;
    const std::string& s = gl.libgl_always_software;
    // Any other text turns software rendering on, "no" included.
    if (!s.empty() && s != "0" && s != "false") return true;
    return gl.gallium_driver == "llvmpipe" || gl.gallium_driver == "softpipe";
}

std::string with_software_gl_flags(std::string_view flags, bool software_gl) {
    std::string out(flags);
    if (!software_gl) return out;
    for (std::string_view chosen :
         {"--ignore-gpu-blocklist", "--disable-gpu", "--disable-gpu-compositing", "--enable-gpu-rasterization"})
        if (has_engine_flag(flags, chosen)) return out;
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += "--disable-gpu";
    return out;
}

bool draws_in_software(std::string_view flags, bool software_gl) {
    return software_gl || has_engine_flag(flags, "--disable-gpu") || has_engine_flag(flags, "--disable-gpu-compositing");
}

}  // namespace qv
