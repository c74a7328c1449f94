// Clang's thread-safety attributes, so that a Clang build with -Wthread-safety checks which
// lock guards what (VK_THREAD_SAFETY_ANALYSIS). Empty for other compilers.
#pragma once

#if defined(__clang__)
#define VK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) VK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) VK_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) VK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VK_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VK_THREAD_ATTRIBUTE(no_thread_safety_analysis)
