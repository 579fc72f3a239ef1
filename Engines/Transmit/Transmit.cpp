// Stand-in of the connection engine module ("Transmit", object id 0x28000)
// with a simulated deployment server behind it. The server keeps one task
// per MAC (kind, result code, document), grants the start of a restore after
// a scripted number of can-start questions, and answers every question from
// a thread of its own, before the client's Send returns, unless its answers
// are scripted late, missing, short or lying. Every packet but the
// keep-alives is recorded. Scripts through the export "TransmitControl".
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ITransmit.h"
#include "StandIn.h"

namespace {

// Simulates both ends of a connection: client objects pass packets to one shared state, which
// plays the server and calls back into the client. A client registers its callback first, then
// sends. Receive parses the packet, builds the answer under the state's lock, releases the lock
// and hands the answer to Deliver, which runs the callback on another thread and waits for it.
// Result codes scripted per slot number are looked up before the simulated work and replace it
// when not 0. One callback is held for the whole process, so the latest registration receives the
// answers.
enum AnswerMode : DWORD { kNormal = 0, kLate = 1, kMissing = 2, kShort = 3, kLying = 4 };

class CTransmitState final : public ITransmitControl {
public:
    // Puts back the defaults and also drops the registered callback, so a client must register
    // again before it can receive. The count of live objects is kept, because objects made earlier
    // still decrement it when they die.
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = false;
        m_results.clear();
        m_login = "192.168.10.20";
        m_bBackup = false;
        m_dwTaskResult = 0;
        m_document.clear();
        m_answerMac.clear();
        m_dwStartAfter = 0;
        m_dwCanStartAsked = 0;
        m_dwMode = kNormal;
        m_dwFailingKeepAlives = 0;
        m_dwKeepAlives = 0;
        m_sent.clear();
        m_late.clear();
        m_pfn = nullptr;
        m_lpContext = nullptr;
    }
    void SetAbsent(bool bAbsent) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = bAbsent;
    }
    void SetResult(DWORD dwSlot, DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        // The key is the slot number the client methods look up: 4 for SetRecvCallback, 6 for
        // Init, 10 for GetLoginConnection and 16 for Send. Storing 0 restores normal behaviour.
        m_results[dwSlot] = dwCode;
    }
    void SetLoginAddress(const char* pszAddress) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_login = pszAddress ? pszAddress : "";
    }
    void SetTask(bool bBackup, DWORD dwResult, const std::u16string& document) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bBackup = bBackup;
        m_dwTaskResult = dwResult;
        m_document = document;
    }
    void SetAnswerMac(const std::u16string& mac) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_answerMac = mac;
    }
    void SetStartAfter(DWORD dwQuestions) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dwStartAfter = dwQuestions;
    }
    void SetAnswerMode(DWORD dwMode) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dwMode = dwMode;
    }
    void SetFailingKeepAlives(DWORD dwCount) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dwFailingKeepAlives = dwCount;
    }
    // Pushes a command without data to the client unasked, bypassing the recording and the answer
    // modes.
    DWORD Order(DWORD dwCommand) override { return Deliver(Packet(dwCommand, {})); }
    // Gives the client these bytes as if the server had sent them, and returns the callback's own
    // code, or 0x10 when no callback is registered.
    DWORD Deliver(const std::vector<BYTE>& bytes) override {
        PFN_TRANSMIT_RECV pfn;
        void* lpContext;
        {
            // The callback and its context are copied as a pair under the lock, which is released
            // before the call. The mutex is not recursive, so a callback that sends or unregisters
            // would otherwise block on it.
            std::lock_guard<std::mutex> g(m_lock);
            pfn = m_pfn;
            lpContext = m_lpContext;
        }
        if (!pfn) return 0x10;
        DWORD code = 0;
        // The callback runs on a separate thread while the caller waits in join. Capturing locals
        // by reference works only because of that join, which also makes the write to code visible
        // here. A callback that needs a lock held by the thread calling Send would deadlock.
        std::thread server([&] {
            code = pfn(bytes.data(), DWORD(bytes.size()), 0, 0, lpContext);
        });
        server.join();
        return code;
    }
    std::vector<TransmitSentPacket> Sent() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sent;
    }
    DWORD KeepAlives() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_dwKeepAlives;
    }
    size_t ObjectsAlive() override { return m_nAlive.load(); }

    bool Absent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bAbsent;
    }
    DWORD Result(DWORD dwSlot) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_results.find(dwSlot);
        return it == m_results.end() ? 0 : it->second;
    }
    std::string Login() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_login;
    }
    void Register(PFN_TRANSMIT_RECV pfn, void* lpContext) {
        std::lock_guard<std::mutex> g(m_lock);
        m_pfn = pfn;
        m_lpContext = lpContext;
    }
    void Unregister(void* lpContext) {
        std::lock_guard<std::mutex> g(m_lock);
        // Only the owner of the current registration clears it. If a second client has registered
        // a different context since, the first one's destructor leaves that registration alone.
        if (m_lpContext == lpContext) {
            m_pfn = nullptr;
            m_lpContext = nullptr;
        }
    }

    // A packet the client sent: recorded, and answered when it asks.
    DWORD Receive(const BYTE* pPacket, DWORD cbPacket) {
        // Stays zeroed when the packet is too short for a message head, so the fields tested below
        // have defined values.
        DeployMessageHead head{};
        std::u16string mac;
        if (cbPacket >= CMBK_HEADER_SIZE + sizeof head) {
            std::memcpy(&head, pPacket + CMBK_HEADER_SIZE, sizeof head);
            // Whole UTF-16 units left after both heads. With the field size and the terminator
            // test below, this keeps the MAC scan inside the packet even when the text has no
            // terminator.
            const size_t cch = (cbPacket - CMBK_HEADER_SIZE - sizeof head) / 2;
            const auto* p = reinterpret_cast<const char16_t*>(pPacket + CMBK_HEADER_SIZE + sizeof head);
            for (size_t i = 0; i < cch && i < DEPLOY_MAC_FIELD_CHARS && p[i]; ++i) mac += p[i];
        }
        std::vector<BYTE> answer;
        std::vector<BYTE> late;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Keep-alives return here, before the recording and before any held answer is touched,
            // so they disturb neither.
            if (head.dwCommand == DEPLOY_CMD_KEEP_ALIVE) {
                ++m_dwKeepAlives;
                // The counter runs from the last Reset, not from the call that set the limit, and
                // is raised before the test. With a limit of 2, keep-alives 1 and 2 return 1 and
                // the third gets the code of slot 16.
                if (m_dwKeepAlives <= m_dwFailingKeepAlives) return 1;
                return Code(16);
            }
            const DWORD code = Code(16);
            // A scripted send failure leaves before the packet is recorded, so Sent lists only
            // packets that were accepted.
            if (code != 0) return code;
            m_sent.push_back({std::vector<BYTE>(pPacket, pPacket + cbPacket)});
            // By default the answer carries the MAC the client sent; a scripted one replaces it,
            // which lets a test address the answer to another machine.
            const std::u16string answerMac = m_answerMac.empty() ? mac : m_answerMac;
            switch (head.dwCommand) {
                case DEPLOY_CMD_IS_BACKUP:
                    answer = Reply(DEPLOY_CMD_IS_BACKUP_ANSWER, answerMac, m_bBackup);
                    break;
                case DEPLOY_CMD_CAN_START:
                    ++m_dwCanStartAsked;
                    // The question is counted before the comparison. With m_dwStartAfter at 2,
                    // questions 1 and 2 are refused (1 > 2, 2 > 2) and question 3 is granted; with
                    // 0 the first one is.
                    answer = Reply(DEPLOY_CMD_CAN_START_ANSWER, answerMac,
                                   m_dwCanStartAsked > m_dwStartAfter);
                    break;
                case DEPLOY_CMD_GET_TASK: {
                    // Four bytes of result code, then the document with a terminating zero unit
                    // supplied by the zero fill. A two-character document gives 4 + 3 * 2 = 10
                    // bytes.
                    std::vector<BYTE> data(4 + (m_document.size() + 1) * 2, 0);
                    std::memcpy(data.data(), &m_dwTaskResult, 4);
                    std::memcpy(data.data() + 4, m_document.data(), m_document.size() * 2);
                    answer = Packet(DEPLOY_CMD_TASK, data);
                    break;
                }
                default:
                    // Other commands are recorded and accepted without an answer, and an answer
                    // held back earlier stays held.
                    return 0;
            }
            // Taken out before the mode is applied, so that in late mode the new answer can fill
            // the emptied slot. Question 1 then gets nothing, question 2 gets the answer to
            // question 1, and so on.
            late.swap(m_late);
            switch (m_dwMode) {
                case kLate:
                    m_late.swap(answer);
                    break;
                case kMissing:
                    answer.clear();
                    break;
                case kShort: {
                    // The data size and the total say fewer bytes than the record.
                    const DWORD cbShort = 20;
                    std::memcpy(answer.data() + CMBK_HEADER_SIZE + 4, &cbShort, 4);
                    const DWORD total = CMBK_HEADER_SIZE + 8 + cbShort;
                    std::memcpy(answer.data() + 12, &total, 4);
                    answer.resize(total);
                    break;
                }
                case kLying: {
                    // Only the total in the header is raised by 4096. Deliver still passes the
                    // real byte count, so the client sees a header claiming more than it received.
                    const DWORD total = DWORD(answer.size()) + 4096;
                    std::memcpy(answer.data() + 12, &total, 4);
                    break;
                }
                default:
                    break;
            }
        }
        // An answer held back from the last question arrives first.
        if (!late.empty()) Deliver(late);
        // Runs after the lock's scope has closed, since Deliver takes the same mutex. The
        // callback's code is dropped: Send reports 0 whatever the client made of the answer.
        if (!answer.empty()) Deliver(answer);
        return 0;
    }

    std::atomic<size_t> m_nAlive{0};

private:
    // Unlocked twin of Result for use with m_lock already held; calling Result from Receive would
    // lock the mutex twice.
    DWORD Code(DWORD dwSlot) {
        auto it = m_results.find(dwSlot);
        return it == m_results.end() ? 0 : it->second;
    }
    // Builds the layout every answer shares: packet header, message head, data. Both sizes are
    // derived from the data, so they agree until an answer mode changes them.
    static std::vector<BYTE> Packet(DWORD dwCommand, const std::vector<BYTE>& data) {
        std::vector<BYTE> bytes(CMBK_HEADER_SIZE + sizeof(DeployMessageHead) + data.size(), 0);
        QueuedRequestHeader header{};
        header.dwMagic = CMBK_MAGIC;
        header.dwCommand = DEPLOY_PACKET_MESSAGE;
        header.dwHeaderSize = CMBK_HEADER_SIZE;
        header.dwTotalSize = DWORD(bytes.size());
        header.wHeaderVersion = 1;
        std::memcpy(bytes.data(), &header, sizeof header);
        const DeployMessageHead head{dwCommand, DWORD(data.size())};
        std::memcpy(bytes.data() + CMBK_HEADER_SIZE, &head, sizeof head);
        if (!data.empty())
            std::memcpy(bytes.data() + CMBK_HEADER_SIZE + sizeof head, data.data(), data.size());
        return bytes;
    }
    static std::vector<BYTE> Reply(DWORD dwCommand, const std::u16string& mac, bool bFlag) {
        DeployReply reply{};
        // One unit fewer than the field is copied at most, so the zeroed record keeps a terminator
        // after a long MAC.
        std::memcpy(reply.szMac, mac.data(), std::min<size_t>(mac.size(), DEPLOY_MAC_FIELD_CHARS - 1) * 2);
        reply.bFlag = bFlag ? 1 : 0;
        std::vector<BYTE> data(sizeof reply);
        std::memcpy(data.data(), &reply, sizeof reply);
        return Packet(dwCommand, data);
    }

    std::mutex m_lock;
    bool m_bAbsent = false;
    std::map<DWORD, DWORD> m_results;
    std::string m_login = "192.168.10.20";
    bool m_bBackup = false;
    DWORD m_dwTaskResult = 0;
    std::u16string m_document;
    std::u16string m_answerMac;
    DWORD m_dwStartAfter = 0;
    DWORD m_dwCanStartAsked = 0;
    DWORD m_dwMode = kNormal;
    DWORD m_dwFailingKeepAlives = 0;
    DWORD m_dwKeepAlives = 0;
    std::vector<TransmitSentPacket> m_sent;
    std::vector<BYTE> m_late;
    PFN_TRANSMIT_RECV m_pfn = nullptr;
    void* m_lpContext = nullptr;
};

CTransmitState g_state;

class CTransmit final : public ITransmit {
public:
    CTransmit() { ++g_state.m_nAlive; }
    ~CTransmit() override {
        // Withdraws the callback before the object goes away, so later deliveries do not use a
        // context whose client has released its connection.
        g_state.Unregister(m_lpContext);
        --g_state.m_nAlive;
    }
    DWORD Release() override {
        if (--m_refs == 0) delete this;
        return 0;
    }
    DWORD AddRef() override {
        ++m_refs;
        return 0;
    }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }
    // A scripted code for slot 4 leaves the current registration as it was, for both setting and
    // clearing. The context is remembered because a null callback and the destructor need it to
    // identify their own registration.
    DWORD SetRecvCallback(PFN_TRANSMIT_RECV pfn, void* lpContext) override {
        const DWORD code = g_state.Result(4);
        if (code != 0) return code;
        if (pfn) {
            m_lpContext = lpContext;
            g_state.Register(pfn, lpContext);
        } else {
            g_state.Unregister(m_lpContext);
            m_lpContext = nullptr;
        }
        return 0;
    }
    DWORD TransmitSlot5() override { return 778; }
    DWORD Init(const TransmitInitRecord* pInit) override {
        if (!pInit) return 9;
        // The record is only checked for null; its contents have no effect on the simulation.
        return g_state.Result(6);
    }
    DWORD TransmitSlot7() override { return 778; }
    DWORD TransmitSlot8() override { return 778; }
    DWORD TransmitSlot9() override { return 778; }
    DWORD GetLoginConnection(DeployPeerAddress* pOut) override {
        if (!pOut) return 9;
        const DWORD code = g_state.Result(10);
        if (code != 0) return code;
        const std::string login = g_state.Login();
        std::memset(pOut, 0, sizeof *pOut);
        // The record was zeroed just before, and the copy leaves out the last byte, so the address
        // stays terminated even when cut.
        std::memcpy(pOut->szAddress, login.data(), std::min(login.size(), sizeof pOut->szAddress - 1));
        pOut->dwPort = 50000;
        return 0;
    }
    DWORD TransmitSlot11() override { return 778; }
    DWORD TransmitSlot12() override { return 778; }
    DWORD TransmitSlot13() override { return 778; }
    DWORD TransmitSlot14() override { return 778; }
    DWORD TransmitSlot15() override { return 778; }
    DWORD Send(const BYTE* pPacket, DWORD cbPacket, QueuedRequestHeader* pReplyHeader,
               DWORD* pdwReply) override {
        // The two reply pointers must be given but are not written: answers travel through the
        // registered callback, normally before this call returns.
        if (!pPacket || cbPacket < CMBK_HEADER_SIZE || !pReplyHeader || !pdwReply) return 9;
        return g_state.Receive(pPacket, cbPacket);
    }

private:
    std::atomic<int> m_refs{1};
    void* m_lpContext = nullptr;
};

ITransmit* Make() {
    return new (std::nothrow) CTransmit;
}
CStandInCreator<ITransmit, ITransmit* (*)()> g_creator(QM_TRANSMIT_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return 9;
    // The absence script acts only here. A creator or object obtained earlier keeps working after
    // SetAbsent.
    if (g_state.Absent() || dwVersion > QM_FACTORY_VERSION) return 2;
    if (dwObjectId != QM_TRANSMIT_OBJECT_ID) return 6;
    *ppOut = static_cast<IQmCreator*>(&g_creator);
    return 0;
}

extern "C" QM_API ITransmitControl* TransmitControl() {
    return &g_state;
}
