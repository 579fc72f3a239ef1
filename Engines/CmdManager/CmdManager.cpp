// Stand-in of the folder engine module ("CmdManager", object id 0x21000):
// its objects list the Linux file system through drive Z: ("Z:\" is "/")
// as the Windows listing does: "." and ".." in every folder but the root,
// a final pattern of '*' and '?', directory and read-only attributes,
// sizes and FILETIME times, at most 1000 entries a batch per open path,
// the last batch with 0x265, 0xB87 for a folder with no entries and 3 for
// a path it cannot list (any other drive). Refusals, lying reply headers
// and a missing or wrong-kind module are scripted through the export
// "CmdManagerControl".
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CmdManager/CmdManagerControl.h"
#include "FolderTreeRecords.h"
#include "IEnumFolder.h"
#include "QueuedRequestHeader.h"
#include "StandIn.h"
#include "WildcardMatch.h"

namespace {

// Answers folder listings in packets, as the engine's callers expect them. SendPacket checks a
// request, lets the shared g_state journal it and perhaps refuse it, then passes it to Open, Next
// or Close. Open reads the whole folder through ListPath and RecordOf and keeps it under its path;
// Batch deals it out piece by piece, so changes on disk show only after another Open. Next needs
// an earlier successful Open of the same path on the same object. QMCreateObject hands out the
// creator that makes these objects.
constexpr DWORD kPathNotFound = 3;
// The answer of Next for a path that was not opened or is closed again.
constexpr DWORD kNoListing = 6;
// The reply has no room even for the entry count.
constexpr DWORD kMoreData = 8;
constexpr DWORD kBadParameter = 87;
constexpr DWORD kNotSupported = 50;
// Also the answer when a pattern matches nothing. An empty subfolder listed with "*" does not get
// it, as "." and ".." are entries there.
constexpr DWORD kEmptyFolder = 0xB87;
// 100 ns intervals between 1601 and 1970.
constexpr UINT64 kEpochDelta = 116444736000000000ull;

// The scripts and the journal shared by the module's objects. One lock guards them; the live count
// is atomic and needs none.
class CCmdManagerState : public ICmdManagerControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = m_bWrongKind = false;
        m_refusals.clear();
        m_dwLieHeader = m_dwLieTotal = 0;
        m_calls.clear();
    }
    void SetAbsent(bool b) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = b;
    }
    void SetWrongKind(bool b) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bWrongKind = b;
    }
    void RefuseCommand(DWORD dwCommand, DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        // Code 0 takes the refusal away, so Enter answers 0 for that command again.
        if (dwCode)
            m_refusals[dwCommand] = dwCode;
        else
            m_refusals.erase(dwCommand);
    }
    void SetLyingSizes(DWORD dwHeaderSize, DWORD dwTotalSize) override {
        std::lock_guard<std::mutex> g(m_lock);
        // A size of 0 means no lie: SendPacket then writes the true one. The two can be set
        // independently.
        m_dwLieHeader = dwHeaderSize;
        m_dwLieTotal = dwTotalSize;
    }
    std::vector<CmdManagerCall> Calls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    size_t ObjectsAlive() override { return m_nAlive.load(); }

    bool Absent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bAbsent;
    }
    bool WrongKind() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bWrongKind;
    }
    // Records the packet; its refusal code (0: none) and the lying sizes.
    DWORD Enter(DWORD dwCommand, const BYTE* pRequest, DWORD cbRequest, const BYTE* pReply,
                DWORD cbReply, DWORD* pLieHeader, DWORD* pLieTotal) {
        std::lock_guard<std::mutex> g(m_lock);
        // Copies all cbRequest bytes, whatever total the packet's own header claims.
        CmdManagerCall call{dwCommand, {pRequest, pRequest + cbRequest}, cbReply, {}};
        // Taken before SendPacket writes the reply, so this is the header as the caller prepared
        // it.
        if (pReply && cbReply >= CMBK_HEADER_SIZE)
            call.replyHeader.assign(pReply, pReply + CMBK_HEADER_SIZE);
        m_calls.push_back(std::move(call));
        *pLieHeader = m_dwLieHeader;
        *pLieTotal = m_dwLieTotal;
        // The journal entry is already made, so refused packets are in Calls too.
        auto it = m_refusals.find(dwCommand);
        return it == m_refusals.end() ? 0 : it->second;
    }
    void Made() { ++m_nAlive; }
    void Gone() { --m_nAlive; }

private:
    std::mutex m_lock;
    bool m_bAbsent = false;
    bool m_bWrongKind = false;
    std::map<DWORD, DWORD> m_refusals;
    DWORD m_dwLieHeader = 0;
    DWORD m_dwLieTotal = 0;
    std::vector<CmdManagerCall> m_calls;
    std::atomic<size_t> m_nAlive{0};
};

CCmdManagerState g_state;

template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
    // The length stops at the field's width, so a text that fills it without a terminating zero is
    // not read past its end.
    return std::u16string(field, WideLengthBounded(field, N));
}

// Turns a Linux time into 100 ns steps since 1601. Example: 1 second and 250 ns after 1970 gives
// 10000000 + 2 + 116444736000000000 = 116444736010000002. Times before 1970 become 0.
UINT64 FileTimeOf(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return UINT64(t.tv_sec) * 10000000ull + UINT64(t.tv_nsec) / 100 + kEpochDelta;
}

// FILETIME takes the low half first: 0x100000002 becomes low 2, high 1.
FILETIME Ft(UINT64 v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

bool RecordOf(const std::string& linuxPath, std::u16string_view name, WIN32_FIND_DATAW& r) {
    struct stat st {};
    // stat follows a link, so a linked folder is listed as a folder. When the target is gone,
    // lstat describes the link itself. Only if both fail, as for a name deleted since the folder
    // was read, is the entry left out.
    if (::stat(linuxPath.c_str(), &st) != 0 && ::lstat(linuxPath.c_str(), &st) != 0) return false;
    // The caller reuses one record for all entries; clearing it drops the previous name and leaves
    // the new one zero-terminated.
    r = WIN32_FIND_DATAW{};
    const bool bDir = S_ISDIR(st.st_mode);
    // 0x10 marks a directory and 0x20 a file; the 0x1 added below is read-only and follows the
    // owner's write bit alone.
    r.dwFileAttributes = bDir ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) r.dwFileAttributes |= 0x1;
    // Linux keeps no creation time here: the last change stands in for it.
    r.ftCreationTime = Ft(FileTimeOf(st.st_ctim));
    r.ftLastAccessTime = Ft(FileTimeOf(st.st_atim));
    r.ftLastWriteTime = Ft(FileTimeOf(st.st_mtim));
    // Folders report size 0. A file of 5 GiB, 0x140000000 bytes, is split into high 1 and low
    // 0x40000000.
    const UINT64 size = bDir ? 0 : UINT64(st.st_size);
    r.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    r.nFileSizeLow = static_cast<DWORD>(size);
    // Longer names are cut to MAX_PATH - 1 units, which keeps the last one free for the zero.
    const size_t n = std::min(name.size(), size_t{MAX_PATH - 1});
    std::memcpy(r.cFileName, name.data(), n * sizeof(WCHAR));
    return true;
}

// The whole listing of a "Z:\folder\pattern" path; false when it cannot be listed.
bool ListPath(const std::u16string& path, std::vector<WIN32_FIND_DATAW>& out) {
    if (path.size() < 2 || (path[0] != u'Z' && path[0] != u'z') || path[1] != u':') return false;
    std::u16string folder = path;
    std::u16string pattern = u"*";
    const size_t slash = folder.rfind(u'\\');
    // The last part is a pattern only if it holds a wildcard. "Z:\home\*.txt" gives the folder
    // "Z:\home\" and the pattern "*.txt"; "Z:\home\docs" stays whole and lists docs itself with
    // "*".
    if (slash != std::u16string::npos &&
        folder.find_first_of(u"*?", slash) != std::u16string::npos) {
        pattern = folder.substr(slash + 1);
        folder.erase(slash + 1);
    }
    // A bare "Z:" means the root, so it gets its backslash before it is converted.
    if (folder.size() == 2) folder.push_back(u'\\');
    std::string linux;
    if (!WindowsToLinuxPath(WideToUtf8(folder), linux)) return false;
    std::error_code ec;
    // A path that names a file ends here too, so Open answers 3 for it.
    if (!std::filesystem::is_directory(linux, ec)) return false;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(linux, ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    // An error halfway through makes the whole listing fail instead of passing off a part as
    // complete.
    if (ec) return false;
    // The file system gives names in no fixed order; sorting by bytes makes batches repeatable,
    // with "B" before "a".
    std::sort(names.begin(), names.end());
    out.clear();
    const bool bRoot = linux == "/" || linux.empty();
    WIN32_FIND_DATAW r;
    if (!bRoot) {
        // directory_iterator skips these two, so they are added by hand, ahead of the sorted names
        // and subject to the pattern. dot[1] is zero for "." and not for "..", which picks the
        // path to look up.
        for (const char16_t* dot : {u".", u".."})
            if (WildcardMatch(pattern, dot) && RecordOf(linux + (dot[1] ? "/.." : "/."), dot, r))
                out.push_back(r);
    }
    const std::string base = linux.back() == '/' ? linux : linux + "/";
    for (const std::string& name : names) {
        const std::u16string wide = Utf8ToWide(name);
        // The pattern is tested first, so names that don't match cost no stat call.
        if (WildcardMatch(pattern, wide) && RecordOf(base + name, wide, r)) out.push_back(r);
    }
    return true;
}

// A folder as it was when opened. nNext is the first entry not yet sent and never passes
// entries.size().
struct Listing {
    std::vector<WIN32_FIND_DATAW> entries;
    size_t nNext = 0;
};

class CEnumFolder final : public IEnumFolder {
public:
    CEnumFolder() { g_state.Made(); }
    ~CEnumFolder() override { g_state.Gone(); }
    DWORD Release() override {
        if (--m_refs == 0) delete this;
        return 0;
    }
    DWORD AddRef() override {
        ++m_refs;
        return 0;
    }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }
    DWORD Reserved4() override { return kNotSupported; }
    DWORD Reserved5() override { return kNotSupported; }
    DWORD Reserved6() override { return kNotSupported; }

    DWORD SendPacket(const BYTE* pRequest, DWORD cbRequest, BYTE* pReply,
                     DWORD* pcbReply) override {
        // *pcbReply is the buffer's size on entry and the bytes used on return. Calls turned away
        // here never reach Enter and so are not journaled.
        if (!pRequest || cbRequest < CMBK_HEADER_SIZE || !pReply || !pcbReply ||
            *pcbReply < CMBK_HEADER_SIZE)
            return kBadParameter;
        QueuedRequestHeader head;
        std::memcpy(&head, pRequest, sizeof head);
        DWORD lieHeader = 0, lieTotal = 0;
        // Comes before the header is checked, so malformed packets are journaled as well and a
        // scripted refusal wins over 87. On refusal the reply and *pcbReply stay untouched.
        if (DWORD code = g_state.Enter(head.dwCommand, pRequest, cbRequest, pReply, *pcbReply,
                                       &lieHeader, &lieTotal))
            return code;
        if (head.dwMagic != CMBK_MAGIC || head.dwHeaderSize != CMBK_HEADER_SIZE ||
            head.dwTotalSize > cbRequest)
            return kBadParameter;
        const BYTE* payload = pRequest + CMBK_HEADER_SIZE;
        const size_t cbPayload = head.dwTotalSize - CMBK_HEADER_SIZE;
        // Stays 0 for Close and for an Open or Next that fails before Batch fills the reply, which
        // then is a header alone.
        DWORD cbOut = 0;
        DWORD code = 0;
        switch (head.dwCommand) {
            case QM_ENUM_FOLDER_OPEN:
                code = Open(payload, cbPayload, pReply + CMBK_HEADER_SIZE,
                            *pcbReply - CMBK_HEADER_SIZE, &cbOut);
                break;
            case QM_ENUM_FOLDER_NEXT:
                code = Next(payload, cbPayload, pReply + CMBK_HEADER_SIZE,
                            *pcbReply - CMBK_HEADER_SIZE, &cbOut);
                break;
            case QM_ENUM_FOLDER_CLOSE:
                code = Close(payload, cbPayload);
                break;
            default:
                // Returns at once, without writing a reply header.
                return kNotSupported;
        }
        QueuedRequestHeader reply;
        // The header is read back from the caller's buffer and only its two sizes are changed; the
        // other fields return as the caller set them.
        std::memcpy(&reply, pReply, sizeof reply);
        // The lie goes into the header only: *pcbReply below still gives the true size, so a
        // caller can notice the mismatch.
        reply.dwHeaderSize = lieHeader ? lieHeader : CMBK_HEADER_SIZE;
        reply.dwTotalSize = lieTotal ? lieTotal : CMBK_HEADER_SIZE + cbOut;
        std::memcpy(pReply, &reply, sizeof reply);
        *pcbReply = CMBK_HEADER_SIZE + cbOut;
        return code;
    }

private:
    DWORD Open(const BYTE* p, size_t cb, BYTE* out, size_t room, DWORD* pcbOut) {
        if (cb < sizeof(FOLDER_OPEN_REQUEST)) return kBadParameter;
        FOLDER_OPEN_REQUEST request;
        std::memcpy(&request, p, sizeof request);
        const std::u16string path = FieldText(request.szPath);
        Listing listing;
        // A failed or empty open returns before the map is touched, so an older listing of the
        // same path stays usable.
        if (!ListPath(path, listing.entries)) return kPathNotFound;
        if (listing.entries.empty()) return kEmptyFolder;
        // Opening a path again replaces its listing and starts from the first entry. The reference
        // stays valid, as a std::map does not move its elements.
        Listing& kept = m_listings[path] = std::move(listing);
        return Batch(kept, request.dwBatchSize, out, room, pcbOut);
    }
    DWORD Next(const BYTE* p, size_t cb, BYTE* out, size_t room, DWORD* pcbOut) {
        if (cb < sizeof(FOLDER_NEXT_REQUEST)) return kBadParameter;
        FOLDER_NEXT_REQUEST request;
        std::memcpy(&request, p, sizeof request);
        // The key is the text exactly as Open got it: another letter case or an extra backslash
        // finds no listing. After the last batch the listing stays until Close, and Next answers a
        // count of 0 with the last-batch code.
        auto it = m_listings.find(FieldText(request.szPath));
        if (it == m_listings.end()) return kNoListing;
        return Batch(it->second, request.dwBatchSize, out, room, pcbOut);
    }
    DWORD Close(const BYTE* p, size_t cb) {
        if (cb < sizeof(FOLDER_CLOSE_REQUEST)) return kBadParameter;
        FOLDER_CLOSE_REQUEST request;
        std::memcpy(&request, p, sizeof request);
        // Closing a path that is not open does nothing and still answers 0.
        m_listings.erase(FieldText(request.szPath));
        return 0;
    }
    static DWORD Batch(Listing& l, DWORD dwAsked, BYTE* out, size_t room, DWORD* pcbOut) {
        if (room < sizeof(DWORD)) return kMoreData;
        const size_t left = l.entries.size() - std::min(l.nNext, l.entries.size());
        // The smallest of four limits: entries left, number asked for, batch maximum and whole
        // records that fit after the count. If none fits, the count is 0 and the position stays.
        const size_t n = std::min({left, size_t{dwAsked}, size_t{QM_FOLDER_BATCH_ENTRIES},
                                   (room - sizeof(DWORD)) / sizeof(WIN32_FIND_DATAW)});
        const DWORD dwCount = static_cast<DWORD>(n);
        std::memcpy(out, &dwCount, sizeof dwCount);
        if (n)
            std::memcpy(out + sizeof(DWORD), l.entries.data() + l.nNext,
                        n * sizeof(WIN32_FIND_DATAW));
        l.nNext += n;
        *pcbOut = static_cast<DWORD>(sizeof(DWORD) + n * sizeof(WIN32_FIND_DATAW));
        // The last batch is known as it is sent. With 2500 entries and 1000 asked each time, the
        // batches hold 1000, 1000 and 500, and the third carries the code; with 2000 the second
        // does, so no empty batch follows.
        return l.nNext >= l.entries.size() ? QM_FOLDER_LAST_BATCH : 0;
    }

    std::atomic<int> m_refs{1};
    // Each object has its own listings, one per path, so several paths can be read in turn. No
    // lock guards them: calls on one object must not overlap.
    std::map<std::u16string, Listing> m_listings;
};

IEnumFolder* MakeEnumFolder() {
    // Gives null instead of throwing when memory runs out, so no exception leaves the module.
    return new (std::nothrow) CEnumFolder;
}
// The wrong-kind creator exists only to be recognized as wrong, so it has no object to make.
IQMCommon* MakeNothing() {
    return nullptr;
}

CStandInCreator<IEnumFolder, IEnumFolder* (*)()> g_creator(QM_CMDMANAGER_OBJECT_ID,
                                                           &MakeEnumFolder);
// A creator of another interface with the same id, for the wrong-kind test.
CStandInCreator<IQMCommon, IQMCommon* (*)()> g_wrongCreator(QM_CMDMANAGER_OBJECT_ID,
                                                            &MakeNothing);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    // A null ppOut is answered first, even while the module is set absent. On each refusal *ppOut
    // is left as it was.
    if (!ppOut) return 9;
    if (g_state.Absent() || dwVersion > QM_FACTORY_VERSION) return 2;
    if (dwObjectId != QM_CMDMANAGER_OBJECT_ID) return 6;
    *ppOut = g_state.WrongKind() ? static_cast<IQmCreator*>(&g_wrongCreator)
                                 : static_cast<IQmCreator*>(&g_creator);
    return 0;
}

extern "C" QM_API ICmdManagerControl* CmdManagerControl() {
    // The state is static and stays the module's own; the caller must not delete it.
    return &g_state;
}
