// IConductor: the root object the GUI obtains from the library's factory
// ("QMCreateObject" with object id 0x17000, then the creator's slot 5). Every
// slot is declared in order with its number; slots whose work is not built
// yet answer the not-supported code. Init, Uninit and the destructor run on
// the GUI's thread; the GUI calls no other slot during them.
#pragma once

#include <vector>

#include "IUICommon.h"

constexpr DWORD CONDUCTOR_OBJECT_ID = 0x17000;

// The out buffers of slots 16 and 17, in characters, the terminator
// included: a host's short name is one DNS label (63 characters), a dotted
// IPv4 address at most 15 characters.
constexpr size_t QM_HOST_SHORT_NAME_CHARS = 64;
constexpr size_t QM_IPV4_TEXT_CHARS = 16;

struct _UI_NET_PATH;
struct _UI_PARTITION_INFO;

// Init modes: 0 and 4 connect (4 with connect kind 4); 11 neither connects
// nor registers the back-end callback.
enum : DWORD {
    CONDUCTOR_MODE_CONNECT = 0,
    CONDUCTOR_MODE_CONNECT_KIND4 = 4,
    CONDUCTOR_MODE_NO_CONNECT = 11,
};

// A question of the back end reaches the GUI send function as this message
// id with an 8-byte payload: the address of a _QM_CONDUCTOR_MSG. The GUI
// answers by handing the same address to one of slots 8 to 14, or releases
// the question without an answer through slot 35.
constexpr DWORD QM_MSG_BACKEND_QUESTION = 0xDFFFFFFF;

// Reply codes the reply slots write into a question record.
enum : DWORD {
    QM_REPLY_NONE = 0,
    QM_REPLY_CODE1 = 1,   // slot 8
    QM_REPLY_CANCEL = 2,  // slot 11
    QM_REPLY_CODE3 = 3,   // slot 10
    QM_REPLY_CODE4 = 4,   // slot 12, flag 0
    QM_REPLY_CODE5 = 5,   // slot 12, flag not 0
    QM_REPLY_CODE6 = 6,   // slot 13, flag 0
    QM_REPLY_CODE7 = 7,   // slot 13, flag not 0
    QM_REPLY_CODE8 = 8,   // slot 14
    QM_REPLY_CODE9 = 9,   // slot 9
};

class CEventHandle;

#pragma pack(push, 4)
// One back-end question, alive on the asking thread until it is answered.
// The GUI may change dwInOut before it answers; it must not touch the record
// once a reply slot has returned.
struct _QM_CONDUCTOR_MSG {
    DWORD dwCommand;    // the back end's command code
    DWORD dwReplyCode;  // 0 until the GUI answers
    UINT64 u64Param1;
    DWORD dwParam2;
    UINT64 u64Param3;
    DWORD dwInOut;         // the value behind the back end's pointer (0 without one)
    CEventHandle* pEvent;  // signalled by the reply slots
};
#pragma pack(pop)
static_assert(sizeof(_QM_CONDUCTOR_MSG) == 40);
static_assert(offsetof(_QM_CONDUCTOR_MSG, dwReplyCode) == 4);
static_assert(offsetof(_QM_CONDUCTOR_MSG, u64Param1) == 8);
static_assert(offsetof(_QM_CONDUCTOR_MSG, dwParam2) == 16);
static_assert(offsetof(_QM_CONDUCTOR_MSG, u64Param3) == 20);
static_assert(offsetof(_QM_CONDUCTOR_MSG, dwInOut) == 28);
static_assert(offsetof(_QM_CONDUCTOR_MSG, pEvent) == 32);

class QM_API IConductor : public IQMCommon {
public:
    // slot 2 is QueryInterface, which the root object answers as
    // CreateObject(object-type id, out): a new feature object.
    DWORD CreateObject(DWORD dwTypeId, void** ppOut) { return QueryInterface(dwTypeId, ppOut); }

    virtual DWORD Init(DWORD dwMode, const WCHAR* pszConnectName, DWORD dwConnectValue) = 0;  // 4
    virtual DWORD Uninit() = 0;                                                               // 5
    virtual DWORD ForwardEngineCall(UINT64 a, UINT64 b) = 0;                                  // 6
    virtual void SetSendMsgFunc(PFN_UI_CALLBACK pfnSendMsg) = 0;                              // 7
    virtual DWORD SetReplyCode1(_QM_CONDUCTOR_MSG* pMsg) = 0;                                 // 8
    virtual DWORD SetReplyCode9(_QM_CONDUCTOR_MSG* pMsg) = 0;                                 // 9
    virtual DWORD SetReplyCode3(_QM_CONDUCTOR_MSG* pMsg) = 0;                                 // 10
    virtual DWORD SetReplyCancel(_QM_CONDUCTOR_MSG* pMsg, IUICommon* pObject) = 0;            // 11
    virtual DWORD SetReplyCode4Or5(_QM_CONDUCTOR_MSG* pMsg, DWORD dwFlag) = 0;                // 12
    virtual DWORD SetReplyCode6Or7(_QM_CONDUCTOR_MSG* pMsg, DWORD dwFlag) = 0;                // 13
    virtual DWORD SetReplyCode8(_QM_CONDUCTOR_MSG* pMsg) = 0;                                 // 14
    virtual DWORD StartPreOSTask(IUICommon** ppObject, BYTE* pRequestCopy) = 0;               // 15
    // slot 16: the short name (before the first '.') of a host name's
    // canonical host, or of the host of dotted IPv4 text, into pszOut, which
    // holds QM_HOST_SHORT_NAME_CHARS characters; a longer name gives error 1
    // and writes nothing.
    virtual DWORD ResolveHostName(const WCHAR* pszName, WCHAR* pszOut) = 0;
    // slot 17: the first IPv4 address of a host, dotted, into pszOut, which
    // holds QM_IPV4_TEXT_CHARS characters.
    virtual DWORD GetIPAddrByHostName(const WCHAR* pszName, WCHAR* pszOut) = 0;
    virtual DWORD ForwardEngineQuery(void* a, void* b, int32_t n) = 0;                        // 18
    // Slots 19, 20, 37 and 38 send their text in a record of
    // RootServiceRecords.h; a text that does not fit it with its terminator
    // is refused (581), never cut.
    virtual DWORD SendPathWithOption(const WCHAR* pszPath, DWORD dwOption) = 0;               // 19
    virtual DWORD SendPath(const WCHAR* pszPath) = 0;                                         // 20
    virtual DWORD GetContext(void* pContext) = 0;                                             // 21
    virtual DWORD StartDeployTask(IUICommon** ppObject, bool* pbIsBackup) = 0;                // 22
    virtual DWORD OnDeployTaskFinished() = 0;                                                 // 23
    virtual DWORD QueryDeployState(bool* pbCanStartRestore) = 0;                              // 24
    virtual DWORD GetDeployFlag(bool* pbServerLost) = 0;                                      // 25
    virtual DWORD StartDeployRestoreTask() = 0;                                               // 26
    // slot 27
    virtual DWORD StartDeployBackupTask(bool bOptionBit, bool bSystemBackup,
                                        const std::vector<_UI_PARTITION_INFO>* pPartitions) = 0;
    virtual DWORD SetBackupTaskImageFullPath(const WCHAR* pszPath) = 0;          // 28
    virtual DWORD UpdateClientState(DWORD dwState) = 0;                          // 29
    virtual DWORD GetDeployImageFile(_UI_NET_PATH* pImageFile) = 0;              // 30
    virtual DWORD FinishDeployTask(DWORD dwResult) = 0;                          // 31
    virtual DWORD RequestAndReloadContext() = 0;                                 // 32
    virtual DWORD RequestNoData() = 0;                                           // 33
    virtual DWORD Reserved34() = 0;                                              // 34
    virtual DWORD ReleaseReply(_QM_CONDUCTOR_MSG* pMsg) = 0;                     // 35
    virtual DWORD SetClosing() = 0;                                              // 36
    virtual DWORD SubmitNamedRequest(const WCHAR* pszText) = 0;                  // 37
    virtual DWORD SubmitNamedFlagRequest(const WCHAR* pszText, BYTE bFlag) = 0;  // 38
    virtual DWORD RefreshDiskList() = 0;                                         // 39
    virtual DWORD QueryDiskState(DWORD dwDiskNo, DWORD* pdwState) = 0;           // 40
    virtual DWORD QueryEngineValueA() = 0;                                       // 41
    virtual DWORD QueryEngineValueB() = 0;                                       // 42
    // slot 43: the text of a result code, at most dwSize characters and a
    // terminator into pszBuffer (dwSize + 1 bytes); 1 when a text was
    // written, 0 when there is none (the buffer is then untouched).
    virtual DWORD GetErrorText(DWORD dwCode, DWORD dwSize, char* pszBuffer) = 0;
};

// The library's exports, as the host looks them up.
typedef BOOL (*PFN_QMCanUnloadNow)();
typedef DWORD (*PFN_RefreshDisk)();
