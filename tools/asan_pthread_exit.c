// Preloaded by sanitize.sh. CPython ends a daemon thread at interpreter exit
// with pthread_exit, whose forced unwind runs the C++ frames' cleanups. ASan
// clears the stack's redzones before a C++ throw but not before this unwind,
// so the cleanups would trip over the redzones of frames already unwound;
// clear them here as it does for a throw.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>

void __asan_handle_no_return(void);

void pthread_exit(void* value) {
    void (*real)(void*) = (void (*)(void*))dlsym(RTLD_NEXT, "pthread_exit");
    __asan_handle_no_return();
    real(value);
    __builtin_unreachable();
}
