#pragma once
// Clang's thread-safety annotations. A clang build with -Wthread-safety
// checks that a member marked GUARDED_BY(m) is touched only with m held and
// that a function marked REQUIRES(m) is called only so; other compilers see
// nothing. base/mutex.h holds the mutex types they name.
#if defined(__clang__)
#define QUARROW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARROW_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUARROW_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUARROW_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUARROW_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUARROW_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUARROW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QUARROW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUARROW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUARROW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QUARROW_THREAD_ANNOTATION(no_thread_safety_analysis)
