/*
 * Finds out whether a folder, usually on a share, can be saved to by creating something in it and
 * removing it again. CheckSavePathAsLocalUser runs the whole check: it logs on a local check
 * account, has the calling thread impersonate it, connects the share with the user's credentials
 * through ConnectShareAsUser and lets ValidateSavePath try the folder. The steps share the
 * thread's identity, so the connection is made, tested and cancelled before the thread reverts.
 * Failures come back as QM_ERROR codes that tell a refused logon, an unreachable share and an
 * unwritable folder apart.
 */
#include "management/SavePathCheck.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "Platform.h"
#include "UICommonRecords.h"
#include "frame/CodeLog.h"
#include "management/NetManagerProcs.h"

namespace {

constexpr DWORD kAdministratorsAlias[] = {32, 544};  // S-1-5-32-544
constexpr DWORD kSidBufferBytes = 1024;
constexpr DWORD kDomainChars = 256;
// The check account's password: 13 characters by the installation, room
// for a longer one.
constexpr size_t kSettingChars = QM_NET_PASSWORD_CHARS;

constexpr DWORD kStatusConflict = 1219;
constexpr DWORD kStatusLogonFailure = 1326;
constexpr DWORD kStatusPasswordExpired = 1330;
constexpr DWORD kStatusLogonType = 1385;
constexpr DWORD kStatusDisabled = 1331;
constexpr DWORD kStatusAccessDenied = 5;
constexpr DWORD kStatusBadPassword = 86;
constexpr DWORD kStatusNotAccepted = 71;

// The check account's password from the installation's setting, wiped when
// it goes; empty when there is none.
class CheckAccountPassword {
public:
    // cb counts bytes, not characters. A value that is missing, not a string or too long for the
    // buffer makes the read fail; the buffer is then cleared, so Empty() holds and no partial text
    // is used.
    CheckAccountPassword() {
        DWORD cb = sizeof m_szText;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, QM_CHECK_ACCOUNT_KEY, QM_CHECK_ACCOUNT_VALUE,
                         RRF_RT_REG_SZ, nullptr, m_szText, &cb) != ERROR_SUCCESS)
            SecureZeroMemory(m_szText, sizeof m_szText);
        m_szText[kSettingChars] = 0;
    }
    ~CheckAccountPassword() { SecureZeroMemory(m_szText, sizeof m_szText); }
    // Not copyable, so there is one buffer to wipe.
    CheckAccountPassword(const CheckAccountPassword&) = delete;
    CheckAccountPassword& operator=(const CheckAccountPassword&) = delete;

    bool Empty() const { return m_szText[0] == 0; }
    const WCHAR* Text() const { return m_szText; }

private:
    WCHAR m_szText[kSettingChars + 1] = {};
};

// The SID is checked for validity and for at least two sub-authorities before parts 0 and 1 are
// read, since reading them from a bad SID is undefined.
bool IsAdministratorsAlias(PSID pSid) {
    if (!IsValidSid(pSid)) return false;
    const BYTE* pCount = GetSidSubAuthorityCount(pSid);
    if (!pCount || *pCount < 2) return false;
    for (DWORD i = 0; i < std::size(kAdministratorsAlias); ++i) {
        const DWORD* pPart = GetSidSubAuthority(pSid, i);
        if (!pPart || *pPart != kAdministratorsAlias[i]) return false;
    }
    return true;
}

// "C:" and "C:\data" are drive paths; "\\server\share" is not, because it starts with a backslash.
bool IsDrivePath(std::u16string_view path) {
    return path.size() > 1 && path[0] != u'\\' && path[1] == u':';
}

}  // namespace

// The scan starts at index 1, so the leading pair of "\\server\share" passes while "C:\a\\b" is
// refused at index 4. Writing the bound as i + 1 < size() keeps an empty path from wrapping
// around; an empty path is accepted here.
bool IsSavePathShapeAccepted(std::u16string_view path) {
    if (path.size() >= MAX_PATH) return false;
    for (size_t i = 1; i + 1 < path.size(); ++i)
        if (path[i] == u'\\' && path[i + 1] == u'\\') return false;
    return true;
}

// Only the low byte of the answer counts. False also when the procedure can't be found, and
// ConnectShareAsUser then accepts a credential conflict.
bool NetOpenNetworkOptimize() {
    typedef int (*PFN_NET_OPEN_NETWORK_OPTIMIZE)();
    static std::atomic<PFN_NET_OPEN_NETWORK_OPTIMIZE> s_pfn{nullptr};
    auto pfn = NetManagerProc(s_pfn, "NetOpenNetworkOptimize");
    return pfn && (pfn() & 0xFF) != 0;
}

// The group's name depends on the language of Windows, so each local group is looked up and
// recognised by its SID. Returns an empty string when none matches.
std::u16string GetAdministratorsGroupName() {
    BYTE* pBuffer = nullptr;
    DWORD dwRead = 0, dwTotal = 0;
    UINT64 resume = 0;
    std::vector<std::u16string> names;
    const NET_API_STATUS status =
        NetLocalGroupEnum(nullptr, 0, &pBuffer, MAX_PREFERRED_LENGTH, &dwRead, &dwTotal, &resume);
    // With more data pending, the entries already read are still valid. Their names are copied
    // because the buffer is freed before the lookups.
    if ((status == NERR_Success || status == ERROR_MORE_DATA_NET) && pBuffer) {
        const auto* pInfo = reinterpret_cast<const LOCALGROUP_INFO_0*>(pBuffer);
        for (DWORD i = 0; i < dwRead; ++i)
            if (pInfo[i].lgrpi0_name)
                names.emplace_back(pInfo[i].lgrpi0_name,
                                   WideLengthBounded(pInfo[i].lgrpi0_name, kDomainChars));
    }
    if (pBuffer) NetApiBufferFree(pBuffer);
    for (const std::u16string& name : names) {
        alignas(DWORD) BYTE sid[kSidBufferBytes] = {};
        // Both sizes are overwritten by the lookup, so they are set afresh for each name.
        DWORD cbSid = sizeof sid;
        WCHAR szDomain[kDomainChars] = {};
        DWORD cchDomain = kDomainChars;
        SID_NAME_USE use;
        if (!LookupAccountNameW(nullptr, name.c_str(), sid, &cbSid, szDomain, &cchDomain, &use))
            continue;
        if (IsAdministratorsAlias(sid)) return name;
    }
    return std::u16string();
}

// NetUserAdd takes only the plain user privilege at this level; administrator rights come from the
// group membership added afterwards. When the account can't be added, as when it already exists,
// the group step is not reached.
bool CreateCheckAccount(const WCHAR* name, const WCHAR* password) {
    USER_INFO_1 info{};
    info.usri1_name = const_cast<WCHAR*>(name);
    info.usri1_password = const_cast<WCHAR*>(password);
    info.usri1_priv = USER_PRIV_USER;
    info.usri1_flags = UF_NORMAL_ACCOUNT;
    DWORD dwParmErr = 0;
    if (NetUserAdd(nullptr, 1, reinterpret_cast<const BYTE*>(&info), &dwParmErr) != NERR_Success)
        return false;
    const std::u16string group = GetAdministratorsGroupName();
    LOCALGROUP_MEMBERS_INFO_3 member{const_cast<WCHAR*>(name)};
    return NetLocalGroupAddMembers(nullptr, group.c_str(), 3,
                                   reinterpret_cast<const BYTE*>(&member), 1) == NERR_Success;
}

// A result of 0 does not imply bConnected: on a conflict the existing connection may be used, and
// bConnected stays false so that the caller leaves it alone. No local name is set, so no drive
// letter is taken.
DWORD ConnectShareAsUser(const WCHAR* path, const WCHAR* user, const WCHAR* password,
                         bool& bConnected) {
    bConnected = false;
    NETRESOURCEW resource{};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = const_cast<WCHAR*>(path);
    const DWORD dwStatus = WNetAddConnection2W(&resource, password, user, CONNECT_UPDATE_PROFILE);
    switch (dwStatus) {
        case 0:
            bConnected = true;
            return 0;
        case kStatusConflict:
            // Another connection to the server holds other credentials; it
            // is used as it stands unless the network manager says otherwise.
            return NetOpenNetworkOptimize() ? QM_ERROR(QMERR_SAVE_PATH_NOT_CONNECTED) : 0;
        case kStatusLogonFailure:
        case kStatusPasswordExpired:
            return QM_ERROR(QMERR_SAVE_PATH_LOGON);
        case kStatusLogonType:
        case kStatusDisabled:
        case kStatusAccessDenied:
        case kStatusBadPassword:
            return QM_ERROR(QMERR_SAVE_PATH_NOT_WRITABLE);
        case kStatusNotAccepted:
            return QM_ERROR(QMERR_SHARE_NOT_ACCEPTED);
        default:
            return QM_ERROR(QMERR_SAVE_PATH_NOT_CONNECTED);
    }
}

// Tests with the identity the calling thread has at that moment. Shape and existence come first;
// then a directory is tried and, if that fails, a new file. One success is enough.
bool ValidateSavePath(const WCHAR* path) {
    if (!path) return false;
    const std::u16string_view text(path, WideLengthBounded(path, MAX_PATH));
    QM_LOG(1, "[CPolicyManager] ValidateSavePath %s\n", std::u16string(text).c_str());
    if (!IsSavePathShapeAccepted(text)) return false;
    if (IsDrivePath(text)) {
        const WCHAR szDrive[3] = {text[0], u':', 0};
        // Nothing is written to a CD-ROM: only its root is taken.
        if (GetDriveTypeW(szDrive) == DRIVE_CDROM)
            return text.size() == 2 || (text.size() == 3 && text[2] == u'\\');
    }
    // This also turns away an empty path, so test.back() below has a character to read.
    if (!PathIsDirectoryW(std::u16string(text).c_str())) {
        QM_LOG(1, "[CPolicyManager] ValidateSavePath: not a directory\n");
        return false;
    }
    std::u16string test(text);
    if (test.back() != u'\\') test += u'\\';
    // The test name must stay inside the folder, however little of it fits.
    if (test.size() >= QM_SAVE_PATH_TEST_CHARS) return false;
    test += QM_SAVE_PATH_TEST_NAME;
    // A long folder leaves room for only part of the test name: one character when the folder with
    // its backslash is one short of the limit.
    if (test.size() > QM_SAVE_PATH_TEST_CHARS) test.resize(QM_SAVE_PATH_TEST_CHARS);

    if (CreateDirectoryW(test.c_str(), nullptr)) {
        RemoveDirectoryW(test.c_str());
        return true;
    }
    QM_LOG(1, "[CPolicyManager] ValidateSavePath: CreateDirectoryW failed %u\n", GetLastError());
    // Added after the cut, so the file name can run four characters past the limit.
    test += u".dat";
    // A file of that name that was there already is the user's: it is
    // neither opened nor removed, and the folder counts as not written.
    if (!CreateNewEmptyFileW(test.c_str())) return false;
    DeleteFileW(test.c_str());
    return true;
}

// The password object lives until the return, so its text is wiped on every way out.
DWORD CheckSavePathAsLocalUser(const WCHAR* path, const WCHAR* user, const WCHAR* password) {
    const CheckAccountPassword setting;
    if (setting.Empty()) {
        QM_LOG(1, "[CPolicyManager] CheckSavePath: no check account password is set\n");
        return QM_ERROR(QMERR_CHECK_ACCOUNT);
    }
    // An account there already is used as it stands.
    CreateCheckAccount(QM_CHECK_ACCOUNT_NAME, setting.Text());
    HANDLE hToken = nullptr;
    // The "." limits the logon to this computer's own account database.
    if (!LogonUserW(QM_CHECK_ACCOUNT_NAME, u".", setting.Text(), LOGON32_LOGON_INTERACTIVE,
                    LOGON32_PROVIDER_DEFAULT, &hToken)) {
        QM_LOG(1, "[CPolicyManager] CheckSavePath: LogonUserW failed %u\n", GetLastError());
        return QM_ERROR(QMERR_CHECK_ACCOUNT);
    }
    if (!ImpersonateLoggedOnUser(hToken)) {
        QM_LOG(1, "[CPolicyManager] CheckSavePath: ImpersonateLoggedOnUser failed %u\n",
               GetLastError());
        CloseHandle(hToken);
        return QM_ERROR(QMERR_CHECK_ACCOUNT);
    }
    bool bConnected = false;
    DWORD dwResult = ConnectShareAsUser(path, user, password, bConnected);
    // This includes a conflict that was accepted, so the folder is tested through the connection
    // already there.
    if (QMSucceeded(dwResult)) {
        if (!ValidateSavePath(path)) dwResult = QM_ERROR(QMERR_SAVE_PATH_NOT_WRITABLE);
        // Only a connection this check made is cancelled.
        if (bConnected) WNetCancelConnection2W(path, CONNECT_UPDATE_PROFILE, TRUE);
    }
    // Comes after the cancel, because the connection belongs to the check account's logon session
    // and has to be cancelled under that identity.
    RevertToSelf();
    CloseHandle(hToken);
    return dwResult;
}
