// quorvane-video-check: opens the video on its standard input as the window's
// decoder does, under the memory limit its parent set, and says whether it
// plays (platform/video_check.h).
//
// FFmpeg goes on after many a failed allocation (an attachment or a stream's
// decoder it could not make is left out), so a file opened within the limit
// may still cost the window, which has no limit, far more. Every allocation
// of this program goes through the functions below, which note a failure:
// a check during which any allocation failed refuses the file.
#include <cerrno>
#include <cstddef>

#include "platform/video_check.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);

void* malloc(size_t size) { return qv::note_allocation(__libc_malloc(size), size); }
void* calloc(size_t count, size_t size) { return qv::note_allocation(__libc_calloc(count, size), count * size); }
void* realloc(void* p, size_t size) { return qv::note_allocation(__libc_realloc(p, size), size); }
void* memalign(size_t alignment, size_t size) { return qv::note_allocation(__libc_memalign(alignment, size), size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void* valloc(size_t size) { return qv::note_allocation(__libc_valloc(size), size); }
void* pvalloc(size_t size) { return qv::note_allocation(__libc_pvalloc(size), size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p && size != 0) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}

int main() { return qv::run_video_check(); }
