// Qt is not built with the thread sanitizer, so the sanitizer cannot see that posting an event
// orders everything the poster did before the receiver handles it. These calls tell it.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MXX_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define MXX_TSAN 1
#endif

#ifdef MXX_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void MXX_sync_release(void *addr)
{
    __tsan_release(addr);
}
inline void MXX_sync_acquire(void *addr)
{
    __tsan_acquire(addr);
}
#else
inline void MXX_sync_release(void *) {}
inline void MXX_sync_acquire(void *) {}
#endif
