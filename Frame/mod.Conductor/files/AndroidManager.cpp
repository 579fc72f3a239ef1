/*
 * Passes phone device questions on to the command pack and logs the answers. The methods share one
 * pattern: check the arguments, check that Init has supplied a command pack, send a header with a
 * stamp and the size of the data, then return the back end's code unchanged. Lists and pushed
 * records go through a buffer of their own before the caller's memory is written. Refresh may also
 * start a driver installer first, and ReadAndroidDeviceTexts gives bounded texts to this class and
 * to phone backup and restore.
 */
#include "files/AndroidManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Platform.h"
#include "StringUtil.h"

namespace {

constexpr WCHAR kInstallerName[] = u"PhoneDriverSetup.exe";
constexpr DWORD kInstallerFlags = DETACHED_PROCESS | NORMAL_PRIORITY_CLASS;
// Sizes the record copies and the headers. LogDevice walks the copied list as an array, so this
// must equal the size of ANDROID_DEVICE_INFO.
constexpr DWORD kRecordSize = QM_ANDROID_DEVICE_INFO_SIZE;

constexpr DWORD kInitNoPack = QMMakeResult(0x79, QMERR_NOTHING_HELD);
constexpr DWORD kListBadArgument = QMMakeResult(0x25, QMERR_BAD_ARGUMENT);
constexpr DWORD kListNoMemory = QMMakeResult(0x2F, QMERR_ALLOC);
constexpr DWORD kInfoBadArgument = QMMakeResult(0x4D, QMERR_BAD_ARGUMENT);
constexpr DWORD kPushNull = QMMakeResult(0x9A, QMERR_INVALID);
static_assert(kInitNoPack == 0x791700C && kListBadArgument == 0x2517009 &&
              kListNoMemory == 0x2F17272 && kInfoBadArgument == 0x4D17009 &&
              kPushNull == 0x9A17245);

void LogDevice(const ANDROID_DEVICE_INFO& record) {
    const AndroidDeviceTexts t = ReadAndroidDeviceTexts(record);
    // The wide texts are logged with %s and the narrow address with %S; the two must not be
    // exchanged.
    QM_LOG(1, "[Conductor]    Name:%s", t.name.c_str());
    QM_LOG(1, "[Conductor]    Serial:%s", t.serial.c_str());
    QM_LOG(1, "[Conductor]    IpAddr:%S", t.ipAddr.c_str());
    QM_LOG(1, "[Conductor]    Port:%d", record.Port);
    QM_LOG(1, "[Conductor] \n");
}

}  // namespace

AndroidDeviceTexts ReadAndroidDeviceTexts(const ANDROID_DEVICE_INFO& record) {
    AndroidDeviceTexts t;
    t.name.assign(record.Name, WideLengthBounded(record.Name, QM_ANDROID_NAME_CHARS));
    t.serial.assign(record.Serial, WideLengthBounded(record.Serial, QM_ANDROID_NAME_CHARS));
    // Without a terminator in the field, find returns the end of the field and the whole of it
    // becomes the address.
    const char* pEnd = std::find(record.IpAddr, record.IpAddr + QM_ANDROID_IP_CHARS, '\0');
    t.ipAddr.assign(record.IpAddr, pEnd);
    return t;
}

DWORD CUIAndroidManager::Init(ICommandPack* pCommandPack, const void* pCommonContext) {
    // Refused before the base is called, so a command pack from an earlier Init is not replaced by
    // null.
    if (!pCommandPack) return kInitNoPack;
    return CUICommonImpl::Init(pCommandPack, pCommonContext);
}

DWORD CUIAndroidManager::GetDeviceCount(DWORD& dwCount) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Starting from 0 means dwCount gets 0 if the back end fails without writing a number. Without
    // a command pack dwCount is left alone.
    DWORD dwLocal = 0;
    const CommandHeader header{QM_VERSION_STAMP, sizeof dwLocal};
    const DWORD dwCode = m_lpCommandPack->GetPhoneDeviceCount(&header, &dwLocal, 0);
    dwCount = dwLocal;
    QM_LOG(1, "[Conductor] GetDeviceCount: 0x%x, count %u", dwCode, dwLocal);
    return dwCode;
}

DWORD CUIAndroidManager::GetAllDeviceInfo(ANDROID_DEVICE_INFO* pRecords, DWORD& dwCount) {
    if (!pRecords || dwCount == 0) return kListBadArgument;
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // dwCount is the array's capacity on entry and the number of records on return. The back end
    // gets its address and may change it, so the capacity is saved first.
    const DWORD dwCapacity = dwCount;
    const UINT64 u64Block = PhoneListBlockSize(dwCapacity);
    if (u64Block > 0xFFFFFFFFu) return kListNoMemory;
    // The block is zeroed, so a count the back end did not write reads as an empty list. It starts
    // with a DWORD count, followed by the records.
    std::unique_ptr<BYTE[]> pBlock(new (std::nothrow) BYTE[u64Block]());
    if (!pBlock) return kListNoMemory;
    const CommandHeader header{QM_VERSION_STAMP, u64Block};
    const DWORD dwCode = m_lpCommandPack->GetAllPhoneDeviceInfo(&header, &dwCount, pBlock.get(), 0);
    if (dwCode == 0) {
        // The back end's number is believed only as far as the caller's
        // array reaches; the count then tells how many were copied.
        DWORD dwListed = 0;
        std::memcpy(&dwListed, pBlock.get(), sizeof dwListed);
        // With room for 4 records, a list of 6 gives 4 and a list of 2 gives 2. On a failure code
        // the caller's records are not written.
        dwCount = std::min(dwListed, dwCapacity);
        std::memcpy(pRecords, pBlock.get() + sizeof(DWORD), size_t{dwCount} * kRecordSize);
    }
    QM_LOG(1, "[Conductor] GetAllDeviceInfo: 0x%x, count %u", dwCode, dwCount);
    if (dwCode == 0) {
        for (DWORD i = 0; i < dwCount; ++i) {
            QM_LOG(1, "[Conductor] Device%d:", i);
            LogDevice(pRecords[i]);
        }
    }
    return dwCode;
}

DWORD CUIAndroidManager::GetDeviceInfo(DWORD dwIndex, ANDROID_DEVICE_INFO* pRecord) {
    if (!pRecord) return kInfoBadArgument;
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_VERSION_STAMP, kRecordSize};
    // Cleared before the call, so the caller does not find an earlier phone's data in the record
    // after a failure.
    std::memset(pRecord, 0, kRecordSize);
    const DWORD dwCode = m_lpCommandPack->GetPhoneDeviceInfo(&header, &dwIndex, pRecord, 0);
    QM_LOG(1, "[Conductor] GetDeviceInfo(%u): 0x%x", dwIndex, dwCode);
    LogDevice(*pRecord);
    return dwCode;
}

DWORD CUIAndroidManager::Refresh() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    OSVERSIONINFOW version{};
    // GetVersionExW fails unless the structure names its own size. Version 6.0 is Windows Vista or
    // Server 2008.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version) && version.dwMajorVersion == 6 && version.dwMinorVersion == 0)
        LaunchDriverInstaller();
    // The installer runs on by itself, and its failure does not stop the refresh or alter its
    // code. The header has its own stamp and a size of 0, as no data goes with it.
    const CommandHeader header{QM_PHONE_REFRESH_STAMP, 0};
    const DWORD dwCode = m_lpCommandPack->RefreshPhoneDevices(&header, 0);
    QM_LOG(1, "[Conductor] Refresh: 0x%x", dwCode);
    return dwCode;
}

void CUIAndroidManager::LaunchDriverInstaller() {
    WCHAR szFolder[MAX_PATH] = {};
    const DWORD cch = GetModuleFileNameW(nullptr, szFolder, MAX_PATH);
    // GetModuleFileNameW returns 0 on failure and the full buffer size when it had to cut the
    // path; both are refused, since a cut path could name another folder.
    if (cch == 0 || cch >= MAX_PATH - 1 || !PathRemoveFileSpecW(szFolder)) {
        QM_LOG(1, "[Conductor] Refresh: the host folder is not known; no installer started");
        return;
    }
    // A cut path would start another program: one that does not fit is skipped.
    const std::u16string installer = FormatWideString(u"%s\\%s", szFolder, kInstallerName);
    // The name has 20 characters, so with the backslash a folder of 238 gives 259 and fits with
    // its terminator, while one of 239 gives 260 and is skipped.
    if (installer.size() >= MAX_PATH) {
        QM_LOG(1, "[Conductor] Refresh: the installer path does not fit; not started");
        return;
    }
    const WCHAR* szInstaller = installer.c_str();
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    PROCESS_INFORMATION process{};
    // No handle of this process goes to the installer.
    const BOOL bStarted = CreateProcessW(szInstaller, nullptr, nullptr, nullptr, 0, kInstallerFlags,
                                         nullptr, szFolder, &startup, &process);
    QM_LOG(1, "[Conductor] Refresh: %s started %d, last error %u", szInstaller, bStarted,
           bStarted ? 0 : GetLastError());
    // Not waited for: its handle is let go at once.
    if (process.hProcess) CloseHandle(process.hProcess);
}

DWORD CUIAndroidManager::PushInstall(ANDROID_DEVICE_INFO* pRecord) {
    if (!pRecord) return kPushNull;
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_VERSION_STAMP, kRecordSize};
    // The answer goes into a separate record and replaces the caller's on success only, so after a
    // failure the log and the caller still have the phone that was asked for.
    ANDROID_DEVICE_INFO answer{};
    const DWORD dwCode = m_lpCommandPack->PushInstallPhoneAgent(&header, pRecord, &answer, 0);
    if (QMSucceeded(dwCode)) std::memcpy(pRecord, &answer, kRecordSize);
    const AndroidDeviceTexts t = ReadAndroidDeviceTexts(*pRecord);
    QM_LOG(1, "[Conductor] PushInstall: 0x%x, %s, %S", dwCode, t.name.c_str(), t.ipAddr.c_str());
    return dwCode;
}
