/*
 * Mounts partitions of a backup image under drive letters, or dismounts one letter, and then lists
 * what is mounted. Mounting sets the image, selects a version, adds each requested partition and
 * starts them together with one Execute. Dismounting either finishes within the call or is queued,
 * in which case the main thread waits for a callback to deliver the result through g_answer. Both
 * roads make the mount object first, and wait for its threads before releasing it.
 */
#include "HostListRoom.h"
#include "ImageMountRoad.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>

#include "HostJson.h"
#include "IUIImageMount.h"
#include "Platform.h"
#include "QMResult.h"
#include "UICommonRecords.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
// Passed to Unmount for a queued dismount and matched in UnmountCallback; a direct dismount passes
// 0 instead.
constexpr DWORD kUnmountMessage = 0x5401;
constexpr auto kAnswerWait = std::chrono::seconds(30);

class Printer {
public:
    Printer(CHostSession& session, const char* pszRoad, bool bJson)
        : m_session(session), m_pszRoad(pszRoad), m_bJson(bJson) {}

    // Prints any code but returns 0 for every successful one, so callers can stop on a nonzero
    // return without losing a success code from the output.
    DWORD Step(const std::string& step, DWORD dwCode) {
        const std::string text = m_session.ErrorText(dwCode);
        if (m_bJson)
            std::printf("{\"step\":%s,\"code\":%u,\"text\":%s}\n", JsonString(step).c_str(), dwCode,
                        JsonString(text).c_str());
        else
            std::printf("%s: %s: 0x%08X %s\n", m_pszRoad, step.c_str(), dwCode, text.c_str());
        return QMSucceeded(dwCode) ? 0 : dwCode;
    }
    void Mounted(const _UI_MOUNT_INFO& info) {
        // The length is bounded by the field's size, so a path that fills it without a terminator
        // is not read past its end.
        const std::string path =
            WideToUtf8(std::u16string(info.szImagePath, WideLengthBounded(info.szImagePath, MAX_PATH)));
        const std::string name = WideToUtf8(
            std::u16string(info.szName, WideLengthBounded(info.szName, QM_MOUNT_NAME_CHARS)));
        const char letter = static_cast<char>(info.partInfo.cDriveLetter);
        if (m_bJson)
            std::printf("{\"mounted\":%s,\"disk\":%u,\"partition\":%u,\"image\":%s,\"name\":%s}\n",
                        JsonString(std::string(1, letter)).c_str(), info.partInfo.cDiskNo,
                        info.partInfo.cPartNo, JsonString(path).c_str(), JsonString(name).c_str());
        else
            std::printf("%s: mounted %c: disk %u partition %u of %s (%s)\n", m_pszRoad, letter,
                        info.partInfo.cDiskNo, info.partInfo.cPartNo, path.c_str(), name.c_str());
    }
    void Final(DWORD dwResult) {
        const std::string text = m_session.ErrorText(dwResult);
        if (m_bJson)
            std::printf("{\"result\":%u,\"text\":%s}\n", dwResult, JsonString(text).c_str());
        else
            std::printf("%s: result 0x%08X %s\n", m_pszRoad, dwResult, text.c_str());
        std::fflush(stdout);
    }

private:
    CHostSession& m_session;
    const char* m_pszRoad;
    bool m_bJson;
};

IUIImageMount* MakeMount(CHostSession& session, Printer& out, DWORD& code) {
    void* pObject = nullptr;
    code = session.Root()->CreateObject(IUIImageMount::kTypeId, &pObject);
    if (out.Step("CreateObject(8)", code) || !pObject) {
        // Gives the caller a failing code even when the call succeeded but delivered no object, so
        // a null return goes with a nonzero code.
        if (!code) code = QM_ERROR(QMERR_FAILED);
        return nullptr;
    }
    return static_cast<IUIImageMount*>(pObject);
}

bool Newer(const _QM_VERSION& a, const _QM_VERSION& b) {
    // Compares from year down to second, and the first difference decides: 1 May is newer than 30
    // April of the same year whatever the time. Equal stamps are not newer.
    return std::tie(a.wYear, a.cMonth, a.cDay, a.cHour, a.cMinute, a.cSecond) >
           std::tie(b.wYear, b.cMonth, b.cDay, b.cHour, b.cMinute, b.cSecond);
}

// The version to mount from: the key asked for, else the newest.
DWORD ChooseVersion(IUIImage* pImage, const HostMountOptions& o, Printer& out,
                    _QM_VERSION& chosen) {
    DWORD n = 0;
    if (DWORD code = out.Step("versions", pImage->GetVersionCount(n, nullptr, kVersionStamp, 0,
                                                                   nullptr)))
        return code;
    // At least one element, so that the call below gets a valid pointer even for an empty list.
    std::vector<_QM_VERSION> list(n ? n : 1);
    if (DWORD code =
            out.Step("version list", pImage->GetVersionList(list.data(), n, nullptr, 0, 0, nullptr)))
        return code;
    // Drops the spare element when n is 0, and never grows the list past what was allocated.
    list.resize(std::min<size_t>(n, list.size()));
    bool bFound = false;
    for (const _QM_VERSION& v : list) {
        // With a key asked for, every other key is skipped. Without one, the first version is
        // taken and then replaced only by a strictly newer one, so the earlier of two equal stamps
        // stays. bFound is tested first because chosen holds no candidate before that.
        if (o.bVersion ? v.dwKey != o.dwVersionKey : bFound && !Newer(v, chosen)) continue;
        chosen = v;
        bFound = true;
    }
    // Reached for an empty list or an unknown key.
    if (!bFound) return out.Step("version", QM_ERROR(QMERR_INVALID));
    return out.Step("select version " + std::to_string(chosen.dwKey),
                    pImage->SelectVersion(chosen, kVersionStamp, 0, nullptr));
}

// The stored partition of that disk and partition number.
DWORD FindPartition(IUIImageDiskInfo* pDisks, DWORD dwDisk, DWORD dwPart, _UI_PARTITION_INFO& out) {
    DWORD nDisks = 0;
    if (DWORD code = pDisks->GetImageDiskCount(&nDisks); !QMSucceeded(code)) return code;
    for (DWORD d = 0; d < nDisks; ++d) {
        DWORD nParts = 0;
        // A disk that cannot be read is passed over, so a match on a later disk is still found.
        if (!QMSucceeded(pDisks->GetImagePartitionCount(&nParts, d))) continue;
        for (DWORD p = 0; p < nParts; ++p) {
            _UI_PARTITION_INFO info{};
            // Matches the numbers stored in the record, not the loop indexes, which may differ
            // from them.
            if (QMSucceeded(pDisks->GetImagePartitionInfo(d, p, &info)) && info.cDiskNo == dwDisk &&
                info.cPartNo == dwPart) {
                out = info;
                return 0;
            }
        }
    }
    return QM_ERROR(QMERR_NO_PARTITION_AT);
}

DWORD ListMounted(IUIImageMount* pMount, Printer& out) {
    DWORD n = 0;
    if (DWORD code = out.Step("mount count", pMount->GetMountCount(&n, kVersionStamp, 0, nullptr)))
        return code;
    // Bounded before the allocation: a reported 100000 becomes 65536.
    n = HostListRoom(n);
    if (n == 0) return 0;
    std::vector<_UI_MOUNT_INFO> list(n);
    DWORD room = n;
    if (DWORD code = out.Step("mount list", pMount->GetMountInfo(list.data(), &room, kVersionStamp,
                                                                 0, nullptr)))
        return code;
    // The call may change room, so the smaller of it and the allocated count limits the loop.
    for (DWORD i = 0; i < std::min(room, n); ++i) out.Mounted(list[i]);
    return 0;
}

DWORD MountSteps(IUIImageMount* pMount, const HostMountOptions& o, Printer& out) {
    IUIImage* pImage = pMount;
    const std::u16string path = Utf8ToWide(o.image);
    if (DWORD code = out.Step("image " + o.image,
                              pImage->SetImageLocation(path.c_str(), nullptr, nullptr, 0)))
        return code;
    _QM_VERSION version{};
    if (DWORD code = ChooseVersion(pImage, o, out, version)) return code;
    // Partitions are only added here. A missing one returns before Execute, so none of the
    // requested mounts is started.
    for (const auto& [where, letter] : o.mounts) {
        _UI_PARTITION_INFO info{};
        const std::string what = std::to_string(where.first) + ":" + std::to_string(where.second);
        if (DWORD code = out.Step("partition " + what,
                                  FindPartition(pMount, where.first, where.second, info)))
            return code;
        if (DWORD code = out.Step("add " + what + " as " + std::string(1, letter),
                                  pMount->AddMount(&version, &info, letter)))
            return code;
    }
    if (DWORD code = out.Step("mount", pMount->Execute(0, 0, nullptr))) return code;
    return ListMounted(pMount, out);
}

// The queued dismount's answer, as the callback gets it.
struct UnmountAnswer {
    // Guards bArrived and dwResult, which the callback writes and the waiting road reads.
    std::mutex lock;
    std::condition_variable arrived;
    bool bArrived = false;
    DWORD dwResult = 0;
};
UnmountAnswer g_answer;

DWORD UnmountCallback(void*, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    if (dwMsgId != kUnmountMessage) return 0;
    std::lock_guard<std::mutex> g(g_answer.lock);
    // Set first, so an answer too short to hold a code counts as a failure.
    g_answer.dwResult = QM_ERROR(QMERR_FAILED);
    if (pData && dwSize >= sizeof(DWORD)) std::memcpy(&g_answer.dwResult, pData, sizeof(DWORD));
    g_answer.bArrived = true;
    g_answer.arrived.notify_all();
    return 0;
}

}  // namespace

DWORD RunMountRoad(CHostSession& session, const HostMountOptions& o) {
    Printer out(session, "mount", o.bJson);
    DWORD code = 0;
    IUIImageMount* pMount = MakeMount(session, out, code);
    if (pMount) {
        code = MountSteps(pMount, o, out);
        // Waits even when a step failed, because the object must outlive its threads.
        pMount->WaitForAllThreadExit();
        pMount->Release();
    }
    out.Final(code);
    return code;
}

DWORD RunUnmountRoad(CHostSession& session, const HostUnmountOptions& o) {
    Printer out(session, "unmount", o.bJson);
    DWORD code = 0;
    IUIImageMount* pMount = MakeMount(session, out, code);
    if (pMount) {
        // Registered before Unmount, so that a quick answer is not missed.
        pMount->SetCallBack(&UnmountCallback);
        const std::string step = std::string("unmount ") + o.cLetter + (o.bQueued ? " (queued)" : "");
        code = out.Step(step, pMount->Unmount(o.cLetter, 0, o.bQueued ? kUnmountMessage : 0, nullptr));
        if (!code && o.bQueued) {
            std::unique_lock<std::mutex> g(g_answer.lock);
            // The predicate covers an answer that came before the wait began, as well as wakeups
            // without one. After 30 seconds the dismount counts as failed.
            if (!g_answer.arrived.wait_for(g, kAnswerWait, [] { return g_answer.bArrived; }))
                code = out.Step("answer", QM_ERROR(QMERR_FAILED));
            else
                code = out.Step("answer", g_answer.dwResult);
        }
        // Lists the remaining mounts only after success; if the listing fails, its code becomes
        // the road's result.
        if (!code) code = ListMounted(pMount, out);
        pMount->WaitForAllThreadExit();
        pMount->Release();
    }
    out.Final(code);
    return code;
}
