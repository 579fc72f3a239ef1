// The deployment channel: the connection engine object "Transmit" (ITransmit,
// object id 0x28000) that carries "CMBK" packets between this machine and the
// deployment server, and "SecondControlPxe" (ISecondControlPxe, 0xA4000) that
// names the server this machine was booted from. The records below are the
// wire formats of the channel: little-endian, text UTF-16 unless narrow.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "IQMCommon.h"
#include "ProgressInfo.h"
#include "QueuedRequestHeader.h"

constexpr DWORD QM_TRANSMIT_OBJECT_ID = 0x28000;
constexpr DWORD QM_SECOND_CONTROL_PXE_OBJECT_ID = 0xA4000;
// The server's port.
constexpr DWORD DEPLOY_SERVER_PORT = 11186;
// Packet commands of the client's messages.
constexpr DWORD DEPLOY_PACKET_PROGRESS = 0xC00001;
constexpr DWORD DEPLOY_PACKET_MESSAGE = 0xC00002;

// Message commands (the first u32 of a packet's payload).
enum DeployCommand : DWORD {
    DEPLOY_CMD_GET_TASK = 0xFF00,           // client: MAC text
    DEPLOY_CMD_TASK = 0xFF01,               // server: u32 result, task document text
    DEPLOY_CMD_PROGRESS = 0xFF02,           // client: DeployProgressData
    DEPLOY_CMD_GET_PROGRESS = 0xFF03,       // server
    DEPLOY_CMD_FINAL_PROGRESS = 0xFF04,     // client: DeployProgressData
    DEPLOY_CMD_SHUTDOWN = 0xFF05,           // server
    DEPLOY_CMD_REBOOT = 0xFF06,             // server
    DEPLOY_CMD_IS_BACKUP = 0xFF07,          // client: MAC text
    DEPLOY_CMD_IS_BACKUP_ANSWER = 0xFF08,   // server: DeployReply
    DEPLOY_CMD_CAN_START = 0xFF09,          // client: MAC text
    DEPLOY_CMD_CAN_START_ANSWER = 0xFF0A,   // server: DeployReply
    DEPLOY_CMD_IMAGE_PATH = 0xFF0B,         // client: DeployImagePathData
    DEPLOY_CMD_CLIENT_STATE = 0xFF0C,       // client: DeployStateData
    DEPLOY_CMD_KEEP_ALIVE = 0xFF0D,         // client: MAC text
};

constexpr size_t DEPLOY_ADDRESS_CHARS = 64;  // narrow address text field
constexpr size_t DEPLOY_MAC_FIELD_CHARS = 64;
constexpr size_t DEPLOY_IMAGE_PATH_CHARS = 272;
constexpr size_t DEPLOY_PXE_ADDRESS_CHARS = 16;

#pragma pack(push, 1)
// Given to ITransmit::Init.
struct TransmitInitRecord {
    DWORD dwReserved0;
    DWORD dwReserved4;
    char szServer[DEPLOY_ADDRESS_CHARS];  // narrow IPv4 text
    DWORD dwPort;
    DWORD dwReserved76;
    DWORD dwReserved80;
};
// A narrow IPv4 text and a port.
struct DeployPeerAddress {
    char szAddress[DEPLOY_ADDRESS_CHARS];
    DWORD dwPort;
};
// The payload of a packet: command, data size, data.
struct DeployMessageHead {
    DWORD dwCommand;
    DWORD dwDataSize;
};
// The answer to the backup and can-start questions.
struct DeployReply {
    WCHAR szMac[DEPLOY_MAC_FIELD_CHARS];
    BYTE bFlag;  // non-zero: yes
    BYTE bReserved;
};
struct DeployProgressData {
    WCHAR szMac[DEPLOY_MAC_FIELD_CHARS];
    _QM_PROGRESS_INFO progress;
};
struct DeployImagePathData {
    WCHAR szMac[DEPLOY_MAC_FIELD_CHARS];
    WCHAR szPath[DEPLOY_IMAGE_PATH_CHARS];
};
struct DeployStateData {
    WCHAR szMac[DEPLOY_MAC_FIELD_CHARS];
    DWORD dwState;
};
#pragma pack(pop)

static_assert(sizeof(TransmitInitRecord) == 84);
static_assert(offsetof(TransmitInitRecord, szServer) == 8);
static_assert(offsetof(TransmitInitRecord, dwPort) == 72);
static_assert(offsetof(TransmitInitRecord, dwReserved80) == 80);
static_assert(sizeof(DeployPeerAddress) == 68);
static_assert(offsetof(DeployPeerAddress, dwPort) == 64);
static_assert(sizeof(DeployMessageHead) == 8);
static_assert(sizeof(DeployReply) == 130);
static_assert(offsetof(DeployReply, bFlag) == 128);
static_assert(sizeof(DeployProgressData) == 728);
static_assert(sizeof(DeployImagePathData) == 672);
static_assert(sizeof(DeployStateData) == 132);

// The receive callback: (packet, packet size, a pointer-sized value, a u32
// value, context) -> result code.
typedef DWORD (*PFN_TRANSMIT_RECV)(const BYTE* pPacket, DWORD cbPacket, uintptr_t uValue,
                                   DWORD dwValue, void* lpContext);

class QM_API ITransmit : public IQMCommon {
public:
    virtual DWORD SetRecvCallback(PFN_TRANSMIT_RECV pfn, void* lpContext) = 0;  // slot 4
    virtual DWORD TransmitSlot5() = 0;                                          // slot 5, reserved
    virtual DWORD Init(const TransmitInitRecord* pInit) = 0;                    // slot 6
    virtual DWORD TransmitSlot7() = 0;                                          // slot 7, reserved
    virtual DWORD TransmitSlot8() = 0;                                          // slot 8, reserved
    virtual DWORD TransmitSlot9() = 0;                                          // slot 9, reserved
    virtual DWORD GetLoginConnection(DeployPeerAddress* pOut) = 0;              // slot 10
    virtual DWORD TransmitSlot11() = 0;                                         // slot 11, reserved
    virtual DWORD TransmitSlot12() = 0;                                         // slot 12, reserved
    virtual DWORD TransmitSlot13() = 0;                                         // slot 13, reserved
    virtual DWORD TransmitSlot14() = 0;                                         // slot 14, reserved
    virtual DWORD TransmitSlot15() = 0;                                         // slot 15, reserved
    // slot 16: (packet, total size, 184-byte reply header, u32 out).
    virtual DWORD Send(const BYTE* pPacket, DWORD cbPacket, QueuedRequestHeader* pReplyHeader,
                       DWORD* pdwReply) = 0;
};

class QM_API ISecondControlPxe : public IQMCommon {
public:
    virtual DWORD PxeSlot4() = 0;  // slot 4, reserved
    virtual DWORD PxeSlot5() = 0;  // slot 5, reserved
    // slot 6: the server's IPv4 text into char[16].
    virtual DWORD GetServerAddress(char* pszOut) = 0;
};

// --- The stand-ins' control (tests and the host reach them by export:
// "TransmitControl", "SecondControlPxeControl").

// One packet the client sent, as the simulated server received it.
struct TransmitSentPacket {
    std::vector<BYTE> bytes;
};

// The simulated deployment server behind the Transmit stand-in. It answers
// from a thread of its own: each question's answer is delivered before the
// client's Send returns, unless scripted late or missing.
class ITransmitControl {
public:
    virtual ~ITransmitControl() = default;
    virtual void Reset() = 0;
    // The module cannot be loaded (its factory answers 2).
    virtual void SetAbsent(bool bAbsent) = 0;
    // The slot answers the code (slots 4, 6, 10, 16).
    virtual void SetResult(DWORD dwSlot, DWORD dwCode) = 0;
    // The local end of the login connection.
    virtual void SetLoginAddress(const char* pszAddress) = 0;
    // The task the server holds: kind, result code and document.
    virtual void SetTask(bool bBackup, DWORD dwResult, const std::u16string& document) = 0;
    // The MAC text the answers name (empty: the asker's own).
    virtual void SetAnswerMac(const std::u16string& mac) = 0;
    // The can-start flag is set from the Nth question on (0: at once).
    virtual void SetStartAfter(DWORD dwQuestions) = 0;
    // How the next answers come: 0 normally, 1 late (after the next
    // question's send), 2 missing, 3 short (fewer bytes than the record),
    // 4 lying (a total size larger than the packet).
    virtual void SetAnswerMode(DWORD dwMode) = 0;
    // The first N keep-alives fail (Send answers 1).
    virtual void SetFailingKeepAlives(DWORD dwCount) = 0;
    // The server sends a message (0xFF03, 0xFF05, 0xFF06, ...) from its thread
    // and waits until it was handled; the handler's answer.
    virtual DWORD Order(DWORD dwCommand) = 0;
    // Hands raw bytes to the receive callback on the server's thread.
    virtual DWORD Deliver(const std::vector<BYTE>& bytes) = 0;
    virtual std::vector<TransmitSentPacket> Sent() = 0;
    // Keep-alives received (they are not recorded as packets).
    virtual DWORD KeepAlives() = 0;
    virtual size_t ObjectsAlive() = 0;
};

class ISecondControlPxeControl {
public:
    virtual ~ISecondControlPxeControl() = default;
    virtual void Reset() = 0;
    virtual void SetAbsent(bool bAbsent) = 0;
    // The server address handed out, or a failure code (0: success).
    virtual void SetServer(const char* pszAddress, DWORD dwResult) = 0;
    virtual size_t ObjectsAlive() = 0;
};
