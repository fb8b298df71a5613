// Clang's thread-safety attributes under their usual short names. With clang and
// -Wthread-safety the compiler checks that every member marked GUARDED_BY(mu) is touched only
// with `mu` held and that functions marked REQUIRES / EXCLUDES are called accordingly; other
// compilers see nothing. Header-only, our own, built on the host and on a device alike.
#pragma once

#if defined(__clang__)
#define QELVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QELVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QELVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QELVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QELVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QELVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QELVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QELVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QELVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QELVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QELVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QELVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QELVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QELVO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) QELVO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QELVO_THREAD_ANNOTATION(no_thread_safety_analysis)
