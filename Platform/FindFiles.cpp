/*
 * Serves find-first and find-next from an in-memory store instead of a disk. FindFirstFileW
 * matches the folder, copies its entries into a Listing under a fresh number and ties that number
 * to a tagged handle; FindNextFileW and FindClose get the number back from the handle and look the
 * Listing up. The store, the listings and the counter are touched only with g_lock held. An opened
 * listing needs a FindClose to release both its copy and its handle.
 */
#include "FindFiles.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Devices.h"
#include "MachineFacts.h"
#include "Module.h"
#include "Sync.h"

namespace {

constexpr DWORD kListingHandle = 0x4C535431;  // "LST1"

struct Listing {
    std::vector<VolumeEntryFact> entries;
    size_t next = 0;
};

std::mutex g_lock;
UINT64 g_nextListing = 1;

// Made on first use. The returned reference may be used only while the caller holds g_lock.
VolumeListingFacts& Store() {
    static VolumeListingFacts facts = DefaultVolumeListingFacts();
    return facts;
}
std::map<UINT64, Listing>& Listings() {
    static std::map<UINT64, Listing> listings;
    return listings;
}

char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

bool SameFolder(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

// Clearing the record first also supplies the terminator, as the copy stops at least one character
// short of the array's end.
void Fill(const VolumeEntryFact& e, WIN32_FIND_DATAW* out) {
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = e.bFolder ? 0x10 : 0x80;
    const size_t n = std::min<size_t>(e.name.size(), std::size(out->cFileName) - 1);
    std::memcpy(out->cFileName, e.name.data(), n * sizeof(WCHAR));
}

}  // namespace

VolumeListingFacts DefaultVolumeListingFacts() {
    return {};
}

VolumeListingFacts GetVolumeListingFacts() {
    std::lock_guard<std::mutex> hold(g_lock);
    return Store();
}

void SetVolumeListingFacts(const VolumeListingFacts& facts) {
    std::lock_guard<std::mutex> hold(g_lock);
    Store() = facts;
}

void ResetVolumeListingFacts() {
    // Takes no lock itself: the setter does, and one thread cannot take g_lock twice.
    SetVolumeListingFacts(DefaultVolumeListingFacts());
}

HANDLE FindFirstFileW(const WCHAR* lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string pattern(lpFileName);
    // Three characters leave a folder of at least one: "C:\*" gives "C:".
    if (pattern.size() < 3 || pattern.compare(pattern.size() - 2, 2, u"\\*") != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string folder = pattern.substr(0, pattern.size() - 2);
    std::lock_guard<std::mutex> hold(g_lock);
    const auto& volumes = Store().volumes;
    auto it = std::find_if(volumes.begin(), volumes.end(),
                           [&](const auto& v) { return SameFolder(v.first, folder); });
    if (it == volumes.end()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (it->second.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const UINT64 id = g_nextListing++;
    // The handle is made before the listing, so a failure here leaves no listing behind, only an
    // unused number.
    HANDLE h = CreateTaggedHandle(kListingHandle, id);
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    Listing& listing = Listings()[id];
    listing.entries = it->second;
    Fill(listing.entries[0], lpFindFileData);
    listing.next = 1;
    SetLastError(0);
    return h;
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
    UINT64 id = 0;
    if (!GetHandleTag(hFindFile, kListingHandle, &id)) return FALSE;  // last error set
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Listings().find(id);
    // The handle is read before the lock is taken, so another thread's FindClose may have removed
    // the listing in between.
    if (it == Listings().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Listing& listing = it->second;
    if (listing.next >= listing.entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(listing.entries[listing.next++], lpFindFileData);
    SetLastError(0);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    UINT64 id = 0;
    if (!GetHandleTag(hFindFile, kListingHandle, &id)) return FALSE;  // last error set
    {
        // Held only for the removal; CloseHandle runs after the lock is released.
        std::lock_guard<std::mutex> hold(g_lock);
        Listings().erase(id);
    }
    return CloseHandle(hFindFile);
}
