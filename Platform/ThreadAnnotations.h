// Lock annotations for clang's -Wthread-safety analysis: which lock guards a
// field, which lock a function takes, leaves or needs held. They expand to
// nothing on compilers without the analysis.
#pragma once

#if defined(__clang__)
#define QM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QM_THREAD_ANNOTATION(x)
#endif

// A class that is a lock.
#define QM_CAPABILITY(name) QM_THREAD_ANNOTATION(capability(name))
// A class that holds a lock for its own life (a guard object).
#define QM_SCOPED_CAPABILITY QM_THREAD_ANNOTATION(scoped_lockable)
// A field read or written only with the lock held.
#define QM_GUARDED_BY(lock) QM_THREAD_ANNOTATION(guarded_by(lock))
// A function callable only with the lock held / not held.
#define QM_REQUIRES(...) QM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QM_EXCLUDES(...) QM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes / leaves the lock.
#define QM_ACQUIRE(...) QM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QM_RELEASE(...) QM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QM_TRY_ACQUIRE(...) QM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function whose locking the analysis cannot follow (condition waits).
#define QM_NO_THREAD_SAFETY_ANALYSIS QM_THREAD_ANNOTATION(no_thread_safety_analysis)
