#include "Sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "Module.h"

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

enum class Kind { Event, Mutex, Thread, Tagged, Process };

// One waitable object. Its state is guarded by its own lock; waiters sleep
// on its condition until the state lets them through.
struct KernelObject {
    explicit KernelObject(Kind k) : kind(k) {}
    ~KernelObject() {
        // A thread object dies on its own thread when that thread drops the
        // last reference; anywhere else the thread has already signalled.
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Whether a wait by thread `tid` would succeed now. Caller holds `lock`.
    bool Ready(DWORD tid) const {
        switch (kind) {
            case Kind::Event:
                return signalled;
            case Kind::Mutex:
                return ownerId == 0 || ownerId == tid;
            case Kind::Thread:
                return signalled;
            case Kind::Tagged:
                return true;
            case Kind::Process:
                return signalled;
        }
        return false;
    }
    // Takes what a successful wait takes. Caller holds `lock`.
    void Acquire(DWORD tid) {
        if (kind == Kind::Event && !manualReset) signalled = false;
        if (kind == Kind::Mutex) {
            ownerId = tid;
            ++recursion;
        }
    }

    const Kind kind;
    std::u16string name;     // set once, before the object is published
    size_t handleCount = 0;  // open handles; guarded by the handle table's lock
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;    // events; threads once they have ended
    bool manualReset = false;  // events
    DWORD ownerId = 0;         // mutexes
    DWORD recursion = 0;       // mutexes
    DWORD suspendCount = 0;    // threads
    DWORD exitCode = STILL_ACTIVE;
    std::thread thread;
    DWORD dwTagKind = 0;  // tagged handles: the opener's kind and tag
    UINT64 u64Tag = 0;
};

using ObjectRef = std::shared_ptr<KernelObject>;

// The handle table and the names of named objects. It is never destroyed, so
// handles stay usable by threads still running while the process exits.
class HandleTable {
public:
    HANDLE Insert(ObjectRef obj) {
        std::unique_lock<std::shared_mutex> g(m_lock);
        return InsertLocked(std::move(obj));
    }

    ObjectRef Find(HANDLE h) {
        std::shared_lock<std::shared_mutex> g(m_lock);
        auto it = m_objects.find(reinterpret_cast<uintptr_t>(h));
        return it == m_objects.end() ? nullptr : it->second;
    }

    // Removes the handle; the object lives on while other handles or running
    // waits hold it. Answers false for an unknown handle.
    bool Remove(HANDLE h) {
        ObjectRef dropped;  // released after the table lock
        std::unique_lock<std::shared_mutex> g(m_lock);
        auto it = m_objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == m_objects.end()) return false;
        dropped = std::move(it->second);
        m_objects.erase(it);
        // A name lives as long as a handle of its object is open.
        if (--dropped->handleCount == 0 && !dropped->name.empty()) m_names.erase(dropped->name);
        g.unlock();
        return true;
    }

    // Creates a named object or opens the living one of that name: a new
    // handle in both cases; `existed` tells which. Null when the name belongs
    // to an object of another kind.
    HANDLE CreateNamed(const std::u16string& name, Kind kind, ObjectRef fresh, bool* existed) {
        std::unique_lock<std::shared_mutex> g(m_lock);
        auto it = m_names.find(name);
        if (ObjectRef alive = it != m_names.end() ? it->second.lock() : nullptr) {
            if (alive->kind != kind) return nullptr;
            *existed = true;
            return InsertLocked(std::move(alive));
        }
        *existed = false;
        fresh->name = name;
        m_names[name] = fresh;
        return InsertLocked(std::move(fresh));
    }

private:
    HANDLE InsertLocked(ObjectRef obj) {
        ++obj->handleCount;
        uintptr_t value = m_next;
        m_next += 4;
        m_objects.emplace(value, std::move(obj));
        return reinterpret_cast<HANDLE>(value);
    }

    std::shared_mutex m_lock;
    uintptr_t m_next = 0x1000;
    std::unordered_map<uintptr_t, ObjectRef> m_objects;
    // Entries are erased with the last handle, so each one points at a living object.
    std::unordered_map<std::u16string, std::weak_ptr<KernelObject>> m_names;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

ObjectRef FindOrFail(HANDLE h) {
    ObjectRef obj = h ? Table().Find(h) : nullptr;
    if (!obj) SetLastError(ERROR_INVALID_HANDLE);
    return obj;
}

ObjectRef FindKind(HANDLE h, Kind kind) {
    ObjectRef obj = FindOrFail(h);
    if (obj && obj->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return obj;
}

// Enters a new object in the table, under its name when it has one.
HANDLE Publish(ObjectRef obj, const WCHAR* lpName) {
    if (!lpName || !*lpName) {
        SetLastError(0);
        return Table().Insert(std::move(obj));
    }
    bool existed = false;
    Kind kind = obj->kind;
    HANDLE h = Table().CreateNamed(std::u16string(lpName), kind, std::move(obj), &existed);
    SetLastError(!h ? ERROR_INVALID_HANDLE : existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

ObjectRef NewObject(Kind kind) {
    try {
        return std::make_shared<KernelObject>(kind);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::recursive_mutex* SectionLock(CRITICAL_SECTION* p) {
    return std::launder(reinterpret_cast<std::recursive_mutex*>(p->Storage));
}

}  // namespace

HANDLE CreateEvent(void*, BOOL bManualReset, BOOL bInitialState, const WCHAR* lpName) {
    ObjectRef obj = NewObject(Kind::Event);
    if (!obj) return nullptr;
    obj->manualReset = bManualReset != FALSE;
    obj->signalled = bInitialState != FALSE;
    return Publish(std::move(obj), lpName);
}

BOOL SetEvent(HANDLE hEvent) {
    ObjectRef obj = FindKind(hEvent, Kind::Event);
    if (!obj) return FALSE;
    {
        std::lock_guard<std::mutex> g(obj->lock);
        obj->signalled = true;
    }
    obj->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    ObjectRef obj = FindKind(hEvent, Kind::Event);
    if (!obj) return FALSE;
    std::lock_guard<std::mutex> g(obj->lock);
    obj->signalled = false;
    return TRUE;
}

HANDLE CreateMutex(void*, BOOL bInitialOwner, const WCHAR* lpName) {
    ObjectRef obj = NewObject(Kind::Mutex);
    if (!obj) return nullptr;
    if (bInitialOwner) obj->Acquire(GetCurrentThreadId());  // not yet shared: no lock needed
    return Publish(std::move(obj), lpName);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    ObjectRef obj = FindKind(hMutex, Kind::Mutex);
    if (!obj) return FALSE;
    {
        std::lock_guard<std::mutex> g(obj->lock);
        if (obj->ownerId == 0 || obj->ownerId != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--obj->recursion != 0) return TRUE;
        obj->ownerId = 0;
    }
    obj->changed.notify_all();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    ObjectRef obj = FindOrFail(hHandle);
    if (!obj) return WAIT_FAILED;
    const DWORD tid = GetCurrentThreadId();
    std::unique_lock<std::mutex> g(obj->lock);
    auto ready = [&] { return obj->Ready(tid); };
    if (dwMilliseconds == INFINITE) {
        obj->changed.wait(g, ready);
    } else if (!obj->changed.wait_for(g, std::chrono::milliseconds(dwMilliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    obj->Acquire(tid);
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE hObject) {
    if (!hObject || !Table().Remove(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

uintptr_t _beginthreadex(void*, unsigned, PFN_THREAD_START pfnStart, void* lpArg,
                         unsigned uInitFlag, unsigned* pThreadId) {
    if (!pfnStart) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ObjectRef obj = NewObject(Kind::Thread);
    if (!obj) return 0;
    const DWORD tid = g_nextThreadId.fetch_add(1);
    obj->suspendCount = (uInitFlag & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE h = Table().Insert(obj);
    if (pThreadId) *pThreadId = tid;
    try {
        obj->thread = std::thread([self = obj, pfnStart, lpArg, tid]() mutable {
            t_threadId = tid;
            {
                std::unique_lock<std::mutex> g(self->lock);
                self->changed.wait(g, [&] { return self->suspendCount == 0; });
            }
            unsigned result = pfnStart(lpArg);
            {
                std::lock_guard<std::mutex> g(self->lock);
                self->exitCode = result;
                self->signalled = true;
            }
            self->changed.notify_all();
            self.reset();  // may be the last reference: the object then detaches
        });
    } catch (const std::exception&) {
        Table().Remove(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    SetLastError(0);
    return reinterpret_cast<uintptr_t>(h);
}

DWORD ResumeThread(HANDLE hThread) {
    ObjectRef obj = FindKind(hThread, Kind::Thread);
    if (!obj) return 0xFFFFFFFFu;
    DWORD previous;
    {
        std::lock_guard<std::mutex> g(obj->lock);
        previous = obj->suspendCount;
        if (obj->suspendCount > 0) --obj->suspendCount;
    }
    obj->changed.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE hThread, DWORD* pExitCode) {
    ObjectRef obj = FindKind(hThread, Kind::Thread);
    if (!obj || !pExitCode) {
        if (obj) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(obj->lock);
    *pExitCode = obj->exitCode;
    return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION* pSection) {
    if (pSection) new (pSection->Storage) std::recursive_mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* pSection) {
    if (pSection) SectionLock(pSection)->~recursive_mutex();
}

void EnterCriticalSection(CRITICAL_SECTION* pSection) QM_NO_THREAD_SAFETY_ANALYSIS {
    SectionLock(pSection)->lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* pSection) QM_NO_THREAD_SAFETY_ANALYSIS {
    return SectionLock(pSection)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* pSection) QM_NO_THREAD_SAFETY_ANALYSIS {
    SectionLock(pSection)->unlock();
}

HANDLE CreateProcessObject(std::function<void(DWORD)>* pEnd) {
    if (!pEnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectRef obj = NewObject(Kind::Process);
    if (!obj) return nullptr;
    *pEnd = [obj](DWORD dwExitCode) {
        {
            std::lock_guard<std::mutex> g(obj->lock);
            if (obj->signalled) return;
            obj->exitCode = dwExitCode;
            obj->signalled = true;
        }
        obj->changed.notify_all();
    };
    SetLastError(0);
    return Table().Insert(std::move(obj));
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* pExitCode) {
    ObjectRef obj = FindKind(hProcess, Kind::Process);
    if (!obj || !pExitCode) {
        if (obj) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(obj->lock);
    *pExitCode = obj->exitCode;
    return TRUE;
}

HANDLE CreateTaggedHandle(DWORD dwKind, UINT64 u64Tag) {
    ObjectRef obj = NewObject(Kind::Tagged);
    if (!obj) return nullptr;
    obj->dwTagKind = dwKind;
    obj->u64Tag = u64Tag;
    SetLastError(0);
    return Table().Insert(std::move(obj));
}

bool GetHandleTag(HANDLE h, DWORD dwKind, UINT64* pTag) {
    ObjectRef obj = FindKind(h, Kind::Tagged);
    if (!obj || obj->dwTagKind != dwKind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (pTag) *pTag = obj->u64Tag;
    return true;
}
