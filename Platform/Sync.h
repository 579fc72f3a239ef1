// Waitable kernel objects behind HANDLE values (events, mutexes, threads) and
// critical sections, with the semantics the library relies on: auto- and
// manual-reset events, recursive mutexes owned by a thread, thread handles
// signalled when the thread ends, waits answering WAIT_OBJECT_0 or
// WAIT_TIMEOUT. All of it is safe for concurrent use from any thread.
//
// Handles are looked up in one table, so a null, closed or made-up handle
// fails with ERROR_INVALID_HANDLE instead of being dereferenced. Timed waits
// run on real (monotonic) time, never on the replaceable clock of Clock.h.
// Names are shared within the process only: a second CreateEvent or
// CreateMutex with the same name opens the same object.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <new>

#include "QMTypes.h"
#include "ThreadAnnotations.h"

constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NOT_OWNER = 288;

// --- Events.
// An auto-reset event lets one waiter through per SetEvent and resets
// itself; a manual-reset event stays signalled until ResetEvent.
QM_API HANDLE CreateEvent(void* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                          const WCHAR* lpName);
QM_API BOOL SetEvent(HANDLE hEvent);
QM_API BOOL ResetEvent(HANDLE hEvent);

// --- Mutexes: recursive; owned by the thread whose wait acquired them;
// ReleaseMutex by any other thread fails with ERROR_NOT_OWNER.
QM_API HANDLE CreateMutex(void* lpMutexAttributes, BOOL bInitialOwner, const WCHAR* lpName);
QM_API BOOL ReleaseMutex(HANDLE hMutex);

// --- Waits and handles.
// WAIT_OBJECT_0 when the object was signalled (and, for an auto-reset event
// or a mutex, taken), WAIT_TIMEOUT after `dwMilliseconds` (INFINITE waits
// without limit, 0 only looks), WAIT_FAILED for a bad handle.
QM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
QM_API BOOL CloseHandle(HANDLE hObject);

// --- Threads.
constexpr unsigned CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;

typedef unsigned (*PFN_THREAD_START)(void* lpArg);

// Starts `pfnStart(lpArg)` on a new thread and answers its handle as an
// integer (0 on failure); the handle is signalled when the function returns.
// With CREATE_SUSPENDED the thread waits for ResumeThread before it runs.
// The thread id is written to `pThreadId` before the thread can run. The
// security and stack-size arguments are accepted and ignored.
QM_API uintptr_t _beginthreadex(void* lpSecurity, unsigned uStackSize, PFN_THREAD_START pfnStart,
                                void* lpArg, unsigned uInitFlag, unsigned* pThreadId);
// Lowers the suspend count; the thread runs when it reaches 0. Answers the
// previous count, or 0xFFFFFFFF for a bad handle.
QM_API DWORD ResumeThread(HANDLE hThread);
// STILL_ACTIVE while the thread runs, then its function's result.
QM_API BOOL GetExitCodeThread(HANDLE hThread, DWORD* pExitCode);
// A process-wide unique, non-zero id of the calling thread.
QM_API DWORD GetCurrentThreadId();

// --- Processes: a process handle is signalled once its process has ended
// and then holds its exit code (STILL_ACTIVE until then). The process layer
// makes one per start and receives the function that ends it: the first
// call sets the code and wakes the waiters, later ones do nothing. The
// function keeps the object alive, so it may run after every handle is
// closed.
QM_API HANDLE CreateProcessObject(std::function<void(DWORD)>* pEnd);
QM_API BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* pExitCode);

// --- Critical sections: recursive in-process locks, initialised in place.
struct QM_CAPABILITY("mutex") CRITICAL_SECTION {
    alignas(std::recursive_mutex) unsigned char Storage[sizeof(std::recursive_mutex)];
};

QM_API void InitializeCriticalSection(CRITICAL_SECTION* pSection);
QM_API void DeleteCriticalSection(CRITICAL_SECTION* pSection);
QM_API void EnterCriticalSection(CRITICAL_SECTION* pSection) QM_ACQUIRE(pSection);
QM_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* pSection) QM_TRY_ACQUIRE(TRUE, pSection);
QM_API void LeaveCriticalSection(CRITICAL_SECTION* pSection) QM_RELEASE(pSection);

// --- Handles of the layer's other objects (an opened volume): kept in the
// same table, so CloseHandle closes them and a closed or made-up one is
// refused. The opener chooses a kind and a tag; a wait on such a handle
// succeeds at once.
QM_API HANDLE CreateTaggedHandle(DWORD dwKind, UINT64 u64Tag);
// True with the tag when the handle is open and of that kind; otherwise
// false with ERROR_INVALID_HANDLE.
QM_API bool GetHandleTag(HANDLE h, DWORD dwKind, UINT64* pTag);
