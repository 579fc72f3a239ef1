// ITaskXML: one deploy-task document of the deployment server, the task of a
// machine booted from the network: the image to restore or the place to back
// up to, with its account, the destination disk, the computer name and
// network settings, and what to do afterwards. Every value sits at a fixed
// path under "//xml/task". Made with `new` by the deploy client for each task
// message (no object-type id); result codes carry module 0x9F.
//
// Thread promises: no lock; one thread at a time (the deploy client loads it
// on one thread and reads it on another, one after the other).
#pragma once

#include <cstddef>

#include "IQMCommon.h"
#include "QMTypes.h"
#include "UICommonRecords.h"

// The module number of this object's result codes.
constexpr uint32_t QM_TASK_XML_MODULE = 0x9F;
// Characters of each field of the address records.
constexpr size_t DEPLOY_IP_FIELD_CHARS = 64;
// The caller's buffer of GetComputerName: 64 characters, the terminator included.
constexpr size_t DEPLOY_COMPUTER_NAME_CHARS = 64;
// The longest task text LoadXml takes (characters); a longer one is refused.
constexpr size_t DEPLOY_TASK_XML_MAX_CHARS = size_t{1} << 20;
// After-finish actions, as the deploy client reads them.
constexpr DWORD DEPLOY_AFTER_FINISH_REBOOT = 2;
constexpr DWORD DEPLOY_AFTER_FINISH_SHUTDOWN = 3;

#pragma pack(push, 1)
// An address range handed out to the deployed machines.
struct DeployIpRange {
    WCHAR szStartAddress[DEPLOY_IP_FIELD_CHARS];
    WCHAR szEndAddress[DEPLOY_IP_FIELD_CHARS];
    WCHAR szGateway[DEPLOY_IP_FIELD_CHARS];
    WCHAR szSubnetMask[DEPLOY_IP_FIELD_CHARS];
    WCHAR szDns[DEPLOY_IP_FIELD_CHARS];
};
// The address of one computer.
struct DeployIpByComputer {
    WCHAR szComputerAddress[DEPLOY_IP_FIELD_CHARS];
    WCHAR szGateway[DEPLOY_IP_FIELD_CHARS];
    WCHAR szSubnetMask[DEPLOY_IP_FIELD_CHARS];
    WCHAR szDns[DEPLOY_IP_FIELD_CHARS];
};
#pragma pack(pop)
static_assert(sizeof(DeployIpRange) == 640);
static_assert(offsetof(DeployIpRange, szEndAddress) == 128);
static_assert(offsetof(DeployIpRange, szDns) == 512);
static_assert(sizeof(DeployIpByComputer) == 512);
static_assert(offsetof(DeployIpByComputer, szDns) == 384);

class QM_API ITaskXML : public IQMCommon {
public:
    // slot 4: the document's whole text, held by the object until the next
    // call or its destruction; null without a document.
    virtual const WCHAR* GetXml() = 0;
    // slot 5: a new document from the text ("<xml></xml>" for null or
    // empty); the two values are stored on success.
    virtual DWORD LoadXml(DWORD dwFirst, DWORD dwSecond, const WCHAR* pszXml) = 0;
    virtual DWORD GetSecondValue() = 0;              // slot 6
    virtual void SetSecondValue(DWORD dwValue) = 0;  // slot 7
    virtual DWORD GetFirstValue() = 0;               // slot 8
    // slot 9: the task's name (at most 128 characters), held by the object
    // until the next call; null without a document or name.
    virtual const WCHAR* GetTaskName() = 0;
    virtual BOOL GetImageFile(_UI_NET_PATH* pOut) = 0;   // slot 10
    virtual BOOL GetDriverPath(_UI_NET_PATH* pOut) = 0;  // slot 11
    // slot 12: 0xFFFFFFFF without a document or value.
    virtual DWORD GetDestinationDiskNo() = 0;
    // slot 13: into DEPLOY_COMPUTER_NAME_CHARS characters, cut and terminated.
    virtual BOOL GetComputerName(WCHAR* pOut) = 0;
    virtual BOOL GetIpRange(DeployIpRange* pOut) = 0;            // slot 14
    virtual BOOL GetIpByComputer(DeployIpByComputer* pOut) = 0;  // slot 15
    // slot 16: 0 without a document, 0xFFFFFFFF without a value.
    virtual DWORD GetAfterFinish() = 0;
    // Flag getters: false without a document, true without the value.
    virtual BOOL GetUniversalFlag() = 0;                              // slot 17
    virtual BOOL GetChangeSID() = 0;                                  // slot 18
    virtual BOOL SetChangeSID(DWORD dwValue) = 0;                     // slot 19
    virtual BOOL SetUniversalFlag(DWORD dwValue) = 0;                 // slot 20
    virtual DWORD SetFirstValue(DWORD dwValue) = 0;                   // slot 21, answers 1
    virtual BOOL SetIpByComputer(const DeployIpByComputer* pIn) = 0;  // slot 22
    virtual BOOL SetIpRange(const DeployIpRange* pIn) = 0;            // slot 23
    virtual BOOL SetTaskName(const WCHAR* pszName) = 0;               // slot 24
    virtual BOOL SetImageFile(const _UI_NET_PATH* pIn) = 0;           // slot 25
    virtual BOOL SetDriverPath(const _UI_NET_PATH* pIn) = 0;          // slot 26
    virtual BOOL SetDestinationDiskNo(int nDiskNo) = 0;               // slot 27
    virtual BOOL SetComputerName(const WCHAR* pszName) = 0;           // slot 28
    virtual BOOL SetAfterFinish(int nAction) = 0;                     // slot 29
    virtual BOOL GetNeedBackupFirstFlag() = 0;                        // slot 30
    virtual BOOL SetNeedBackupFirstFlag(DWORD dwValue) = 0;           // slot 31
    virtual BOOL GetOverwrittenFlag() = 0;                            // slot 32
    virtual BOOL SetOverwrittenFlag(DWORD dwValue) = 0;               // slot 33
    // slot 34: the text of an existing image path node; creates nothing.
    virtual BOOL SetImagePathText(const WCHAR* pszPath) = 0;
};
