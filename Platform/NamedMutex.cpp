#include "NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Clock.h"
#include "MachineFacts.h"
#include "Paths.h"
#include "Sync.h"

namespace {

constexpr size_t kMaxFileNameBytes = 255;
constexpr DWORD kLongestPollMs = 16;

// One mutex as this process sees it: the lock file's descriptor and the
// thread that owns it here. The flock is held exactly while a thread owns it.
struct MutexFile {
    MutexFile(std::string p, int descriptor) : path(std::move(p)), fd(descriptor), pid(getpid()) {}
    ~MutexFile() {
        // Closing the last descriptor of a held lock gives it up.
        if (fd >= 0) close(fd);
    }
    MutexFile(const MutexFile&) = delete;
    MutexFile& operator=(const MutexFile&) = delete;

    // Opened by this process, not inherited through fork(): an inherited
    // descriptor shares the parent's lock and must not be used.
    bool Ours() const { return pid == getpid(); }

    const std::string path;
    const int fd;
    const pid_t pid;
    size_t handleCount = 0;  // guarded by the table's lock
    std::mutex lock;
    DWORD ownerId = 0;    // guarded by `lock`
    DWORD recursion = 0;  // guarded by `lock`
};

using MutexRef = std::shared_ptr<MutexFile>;

// Handles and the mutexes open by lock-file path. Never destroyed, so
// handles stay usable while the process exits. Handle values lie far above
// those of Sync.h, so a handle of one family is never taken for the other's.
class MutexTable {
public:
    static MutexTable& Get() {
        static MutexTable* table = [] {
            auto* t = new MutexTable;
            // A fork while another thread holds the table's lock would leave
            // the child a lock that nobody lets go.
            pthread_atfork([] { Get().m_lock.lock(); }, [] { Get().m_lock.unlock(); },
                           [] { Get().m_lock.unlock(); });
            return t;
        }();
        return *table;
    }

    MutexRef Find(HANDLE h) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_handles.find(reinterpret_cast<uintptr_t>(h));
        if (it == m_handles.end() || !it->second->Ours()) return nullptr;
        return it->second;
    }

    // A new handle of the mutex open under `path`, or of one that `open`
    // makes; null (with the last error set) when `open` fails.
    template <class Open>
    HANDLE OpenOrAdd(const std::string& path, Open open) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_byPath.find(path);
        MutexRef file = it != m_byPath.end() ? it->second.lock() : nullptr;
        if (!file || !file->Ours()) {
            const int fd = open();
            if (fd < 0) return nullptr;
            MutexRef fresh;
            try {
                fresh = std::make_shared<MutexFile>(path, fd);
            } catch (const std::bad_alloc&) {
                close(fd);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            try {
                m_byPath[path] = fresh;
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;  // `fresh` closes the descriptor
            }
            file = std::move(fresh);
        }
        const uintptr_t value = m_next;
        try {
            m_handles.emplace(value, file);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        m_next += 4;
        ++file->handleCount;
        SetLastError(0);
        return reinterpret_cast<HANDLE>(value);
    }

    bool Remove(HANDLE h) {
        MutexRef dropped;  // released after the table's lock
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_handles.find(reinterpret_cast<uintptr_t>(h));
        if (it == m_handles.end()) return false;
        dropped = std::move(it->second);
        m_handles.erase(it);
        if (--dropped->handleCount == 0) {
            auto named = m_byPath.find(dropped->path);
            if (named != m_byPath.end() && named->second.lock() == dropped) m_byPath.erase(named);
        }
        return true;
    }

    void SetFolder(std::string_view folder) {
        std::lock_guard<std::mutex> g(m_lock);
        m_folder = std::string(folder);
    }
    std::string Folder() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_folder;
    }

private:
    MutexTable() = default;

    std::mutex m_lock;
    uintptr_t m_next = uintptr_t(1) << (sizeof(uintptr_t) > 4 ? 40 : 30);
    std::unordered_map<uintptr_t, MutexRef> m_handles;
    std::unordered_map<std::string, std::weak_ptr<MutexFile>> m_byPath;
    std::string m_folder;  // empty: the installation's
};

std::string DefaultFolder() {
    std::string exe;
    if (!WindowsToLinuxPath(GetHostExecutablePath(), exe)) return std::string();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    return exe.substr(0, slash + 1) + "Locks";
}

// The lock folder, made when `create` asks for it; empty (last error set)
// when it is missing or not this user's alone.
std::string UsableFolder(bool create) {
    std::string folder = GetGlobalMutexFolder();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::string();
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || !create || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
            lstat(folder.c_str(), &st) != 0) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return std::string();
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::string();
    }
    return folder;
}

// A lock file of this user, opened for writing (creating it) or for reading.
int OpenLockFile(const std::string& path, bool create) {
    int fd = -1;
    if (create) fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

HANDLE OpenNamed(const WCHAR* lpName, bool create) {
    std::string fileName;
    if (!GlobalMutexFileName(lpName, fileName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const std::string folder = UsableFolder(create);
    if (folder.empty()) return nullptr;
    const std::string path = folder + "/" + fileName;
    return MutexTable::Get().OpenOrAdd(path, [&] { return OpenLockFile(path, create); });
}

bool Plain(WCHAR c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
}

}  // namespace

bool GlobalMutexFileName(const WCHAR* lpName, std::string& fileName) {
    if (!lpName || !*lpName) return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr char kSuffix[] = ".lock";
    std::string out;
    for (const WCHAR* p = lpName; *p; ++p) {
        if (Plain(*p)) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(*p >> shift) & 0xF];
        }
        if (out.size() + sizeof kSuffix - 1 > kMaxFileNameBytes) return false;
    }
    fileName = out + kSuffix;
    return true;
}

void SetGlobalMutexFolder(std::string_view linuxFolder) {
    MutexTable::Get().SetFolder(linuxFolder);
}

std::string GetGlobalMutexFolder() {
    std::string folder = MutexTable::Get().Folder();
    return folder.empty() ? DefaultFolder() : folder;
}

HANDLE CreateGlobalMutex(const WCHAR* lpName) {
    return OpenNamed(lpName, true);
}

HANDLE OpenGlobalMutex(const WCHAR* lpName) {
    return OpenNamed(lpName, false);
}

DWORD WaitForGlobalMutex(HANDLE hMutex, DWORD dwMilliseconds) {
    MutexRef file = hMutex ? MutexTable::Get().Find(hMutex) : nullptr;
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const DWORD tid = GetCurrentThreadId();
    const UINT64 start = GetTickCount64();
    DWORD pollMs = 1;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(file->lock);
            if (file->ownerId == tid) {
                ++file->recursion;
                return WAIT_OBJECT_0;
            }
            if (file->ownerId == 0) {
                if (flock(file->fd, LOCK_EX | LOCK_NB) == 0) {
                    file->ownerId = tid;
                    file->recursion = 1;
                    return WAIT_OBJECT_0;
                }
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    SetLastError(ERROR_ACCESS_DENIED);
                    return WAIT_FAILED;
                }
            }
        }
        // Another thread of ours or another process holds it: look again
        // a little later, on the platform's clock.
        const UINT64 waited = GetTickCount64() - start;
        if (dwMilliseconds != INFINITE && waited >= dwMilliseconds) return WAIT_TIMEOUT;
        DWORD nap = pollMs;
        if (dwMilliseconds != INFINITE && dwMilliseconds - waited < nap)
            nap = static_cast<DWORD>(dwMilliseconds - waited);
        Sleep(nap);
        if (pollMs < kLongestPollMs) pollMs *= 2;
    }
}

BOOL ReleaseGlobalMutex(HANDLE hMutex) {
    MutexRef file = hMutex ? MutexTable::Get().Find(hMutex) : nullptr;
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(file->lock);
    if (file->ownerId == 0 || file->ownerId != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--file->recursion == 0) {
        flock(file->fd, LOCK_UN);
        file->ownerId = 0;
    }
    return TRUE;
}

BOOL CloseGlobalMutex(HANDLE hMutex) {
    if (!hMutex || !MutexTable::Get().Remove(hMutex)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
