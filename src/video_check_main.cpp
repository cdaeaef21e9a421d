// quorvane-video-check: opens the video on its standard input as the window's
// decoder does, under the memory limit its parent set, and says whether it
// plays (platform/video_check.h).
//
// FFmpeg goes on after many a failed allocation (an attachment or a stream's
// decoder it could not make is left out), so a file opened within the limit
// may still cost the window, which has no limit, far more. Every allocation
// of this program goes through the functions below, which count the bytes
// held and refuse one that would take them past the bound, and note a
// failure: a check during which any allocation failed refuses the file.
#include <malloc.h>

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

namespace {
// A new block counted; none when it takes the bytes held past the bound.
void* counted(void* p, size_t size) {
    if (p && !qv::note_held(malloc_usable_size(p))) {
        qv::note_released(malloc_usable_size(p));
        __libc_free(p);
        p = nullptr;
    }
    return qv::note_allocation(p, size);
}
}  // namespace

void* malloc(size_t size) { return counted(__libc_malloc(size), size); }
void* calloc(size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) return qv::note_allocation(nullptr, SIZE_MAX);
    return counted(__libc_calloc(count, size), total);
}
void* realloc(void* p, size_t size) {
    const size_t before = p ? malloc_usable_size(p) : 0;
    // Refused before it is made, so the block stays as it was, as a
    // realloc the system refused leaves it.
    if (size > before) {
        const bool within = qv::note_held(size - before);
        qv::note_released(size - before);
        if (!within) return qv::note_allocation(nullptr, size);
    }
    void* q = __libc_realloc(p, size);
    if (q) {
        qv::note_released(before);
        (void)qv::note_held(malloc_usable_size(q));
    } else if (size == 0) {
        qv::note_released(before);  // freed
    }
    return qv::note_allocation(q, size);
}
void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size), size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void* valloc(size_t size) { return counted(__libc_valloc(size), size); }
void* pvalloc(size_t size) { return counted(__libc_pvalloc(size), size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p && size != 0) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    if (p) qv::note_released(malloc_usable_size(p));
    __libc_free(p);
}
}

int main() {
    // Large blocks each in a mapping of their own, returned to the system
    // when freed: what the child holds is then what it is resident with. The
    // threshold glibc would otherwise raise as blocks are freed serves
    // tables grown by reallocation from the heap, whose freed parts stay
    // resident and uncounted.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    return qv::run_video_check();
}
