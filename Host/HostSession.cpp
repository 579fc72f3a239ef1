/*
 * Hosts libConductor.so for the console: Open loads it and makes the root object, and from then on
 * the library calls HostSendMsg, which splits its traffic in two. Ordinary messages are recorded
 * and printed, while a question goes to AnswerQuestion, which prints it, settles an answer and
 * gives the record back through a reply method of the root object. A global session pointer links
 * the plain callback to the session, so one session at a time receives messages. Close undoes Open
 * in an order that keeps the library loaded while its objects are still in use.
 */
#include "HostSession.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "HostJson.h"
#include "HostNumber.h"
#include "Platform.h"

namespace {

// Held for a whole question, including the wait at the terminal, so lines from other threads
// cannot land between a question and its answer.
std::mutex g_outputLock;
// The session whose root object the send function answers to.
std::atomic<CHostSession*> g_pSession{nullptr};

// Largest reply code accepted at the terminal; 0 stands for unanswered.
constexpr DWORD kHighestAnswer = 9;

// The GUI send function: every message the library posts is printed; a
// question of the back end is answered.
DWORD HostSendMsg(void* /*lpContext*/, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    // Loaded once, so the null test and the calls below use the same pointer even if Close clears
    // the global meanwhile.
    CHostSession* pSession = g_pSession.load();
    // A question carries the address of its record, not the record, hence the exact 8-byte size.
    // One of another size is treated as an ordinary message.
    if (dwMsgId == QM_MSG_BACKEND_QUESTION && pSession && pData && dwSize == sizeof(UINT64)) {
        UINT64 u64Address;
        std::memcpy(&u64Address, pData, sizeof u64Address);
        return pSession->AnswerQuestion(reinterpret_cast<_QM_CONDUCTOR_MSG*>(u64Address));
    }
    // Done before the output lock is taken, so the post is kept even while a question holds up the
    // printing.
    if (pSession) pSession->RecordPost(dwMsgId, pData, dwSize);
    std::lock_guard<std::mutex> guard(g_outputLock);
    if (pSession && pSession->JsonMessages())
        std::printf("{\"gui\":\"message\",\"id\":%u,\"bytes\":%u}\n", dwMsgId, dwSize);
    else
        std::printf("[gui] message 0x%08X, %u bytes\n", dwMsgId, dwSize);
    std::fflush(stdout);
    return 0;
}

// The rescue-media builder's messages: code, record size, text place.
constexpr DWORD kPeNotice = 4110;
constexpr DWORD kPeQuestion = 31;
constexpr DWORD kPeMessageSize = 1128;
// The text starts after 16 bytes and fills the rest of the record: 16 + 556 * 2 = 1128, with
// two-byte characters.
constexpr size_t kPeTextOffset = 16;
constexpr size_t kPeTextChars = 556;

// Asks at the terminal until a valid answer is typed; 0 at the end of input.
DWORD AskAtTerminal() {
    char szLine[64];
    for (;;) {
        std::printf("[gui] answer (1-9, 0 leaves it unanswered): ");
        std::fflush(stdout);
        if (!std::fgets(szLine, sizeof szLine, stdin)) {
            std::printf("\n");
            return 0;
        }
        // The line end and blanks typed before it are not part of the answer.
        std::string_view line(szLine);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        DWORD v = 0;
        // "9" and "0x9" both return 9; "10", an empty line or a leading blank brings the prompt
        // again.
        if (ParseHostNumber(line, v) && v <= kHighestAnswer) return v;
    }
}

// Hands the record to the reply slot of an answer (0: released unanswered).
DWORD GiveAnswer(IConductor* pRoot, _QM_CONDUCTOR_MSG* pMsg, DWORD dwAnswer) {
    // Codes 4 and 5, and 6 and 7, share a method and differ by its last argument. The default
    // takes 0 and also a fixed answer above 9, since that value is not range-checked on its way
    // here.
    switch (dwAnswer) {
        case QM_REPLY_CODE1:
            return pRoot->SetReplyCode1(pMsg);
        case QM_REPLY_CANCEL:
            return pRoot->SetReplyCancel(pMsg, nullptr);
        case QM_REPLY_CODE3:
            return pRoot->SetReplyCode3(pMsg);
        case QM_REPLY_CODE4:
            return pRoot->SetReplyCode4Or5(pMsg, 0);
        case QM_REPLY_CODE5:
            return pRoot->SetReplyCode4Or5(pMsg, 1);
        case QM_REPLY_CODE6:
            return pRoot->SetReplyCode6Or7(pMsg, 0);
        case QM_REPLY_CODE7:
            return pRoot->SetReplyCode6Or7(pMsg, 1);
        case QM_REPLY_CODE8:
            return pRoot->SetReplyCode8(pMsg);
        case QM_REPLY_CODE9:
            return pRoot->SetReplyCode9(pMsg);
        default:
            return pRoot->ReleaseReply(pMsg);
    }
}

// Finds the folder through the address of a function in this binary, so the result does not depend
// on the working directory unless the lookup yields nothing and "." is used.
std::string OwnFolder() {
    std::string folder = GetModuleFolderOf(reinterpret_cast<const void*>(&HostSendMsg));
    return folder.empty() ? std::string(".") : folder;
}

}  // namespace

bool CHostSession::Open(std::string& error) {
    std::string path = OwnFolder() + "/libConductor.so";
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of modules loaded later.
    m_hLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hLibrary) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    auto pfnCreate = reinterpret_cast<PFN_QMCreateObject>(dlsym(m_hLibrary, "QMCreateObject"));
    m_pfnCanUnloadNow = reinterpret_cast<PFN_QMCanUnloadNow>(dlsym(m_hLibrary, "QMCanUnloadNow"));
    // A failure from here on leaves m_hLibrary set; Close, which the destructor also calls,
    // unloads it.
    if (!pfnCreate || !m_pfnCanUnloadNow) {
        error = "the library lacks its exports";
        return false;
    }
    void* pOut = nullptr;
    DWORD code = pfnCreate(QM_FACTORY_VERSION, CONDUCTOR_OBJECT_ID, &pOut);
    if (code != 0 || !pOut) {
        error = FormatNarrowString("QMCreateObject failed: 0x%08X", code);
        return false;
    }
    auto* pCreator = dynamic_cast<CQmBaseCreator<IConductor>*>(static_cast<IQmCreator*>(pOut));
    if (pCreator && pCreator->GetObjectId() == CONDUCTOR_OBJECT_ID)
        m_pRoot = pCreator->CreateObject();
    // The creator is needed only to make the root object, so it is released whether or not that
    // worked.
    static_cast<IQmCreator*>(pOut)->Release();
    if (!m_pRoot) {
        error = "the library's creator made no root object";
        return false;
    }
    // Stored before the send function is registered, so that the first message already finds its
    // session.
    g_pSession.store(this);
    m_pRoot->SetSendMsgFunc(&HostSendMsg);
    return true;
}

DWORD CHostSession::AnswerQuestion(_QM_CONDUCTOR_MSG* pMsg) {
    // One question at a time, also at the terminal.
    std::lock_guard<std::mutex> guard(g_outputLock);
    // The special form needs the right command, a record of exactly 1128 bytes and a non-null
    // address; otherwise the copy below could not rely on the layout, and the message is printed
    // as a plain question.
    if ((pMsg->dwCommand == kPeNotice || pMsg->dwCommand == kPeQuestion) &&
        pMsg->dwParam2 == kPeMessageSize && pMsg->u64Param1) {
        // A rescue-media notice or question: its text; a notice is acknowledged.
        WCHAR szText[kPeTextChars] = {};
        // Copies 1110 bytes, one character less than the array holds, so the last character stays
        // zero and ends the text.
        std::memcpy(szText, reinterpret_cast<const BYTE*>(pMsg->u64Param1) + kPeTextOffset,
                    sizeof szText - sizeof(WCHAR));
        const char* pszKind = pMsg->dwCommand == kPeNotice ? "notice" : "question";
        if (JsonMessages())
            std::printf("{\"gui\":\"%s\",\"text\":%s}\n", pszKind,
                        JsonString(WideToUtf8(szText)).c_str());
        else
            std::printf("[gui] %s: %s\n", pszKind, WideToUtf8(szText).c_str());
        // A notice returns here, so neither the fixed answer nor the fixed value is applied to it.
        if (pMsg->dwCommand == kPeNotice) {
            DWORD code = m_pRoot->SetReplyCode1(pMsg);
            std::fflush(stdout);
            ++m_nAnswered;
            return code;
        }
    }
    if (JsonMessages())
        std::printf(
            "{\"gui\":\"question\",\"command\":%u,\"param1\":%llu,\"param2\":%u,"
            "\"param3\":%llu,\"value\":%u}\n",
            pMsg->dwCommand, static_cast<unsigned long long>(pMsg->u64Param1), pMsg->dwParam2,
            static_cast<unsigned long long>(pMsg->u64Param3), pMsg->dwInOut);
    else
        std::printf("[gui] question 0x%X: parameters 0x%llX, %u, 0x%llX; value %u\n",
                    pMsg->dwCommand, static_cast<unsigned long long>(pMsg->u64Param1),
                    pMsg->dwParam2, static_cast<unsigned long long>(pMsg->u64Param3),
                    pMsg->dwInOut);
    DWORD dwAnswer = 0;
    // A fixed answer wins over the terminal. With neither, dwAnswer stays 0 and the record is
    // still handed back, by ReleaseReply.
    if (m_answers.bFixed)
        dwAnswer = m_answers.dwAnswer;
    else if (isatty(STDIN_FILENO))
        dwAnswer = AskAtTerminal();
    else if (JsonMessages())
        std::printf(
            "{\"gui\":\"unanswered\",\"text\":\"no answer given and no terminal to ask "
            "at\"}\n");
    else
        std::printf("[gui] no answer given and no terminal to ask at\n");
    // Must come before GiveAnswer, which hands the record back; it is not touched after that.
    if (m_answers.bSetValue) pMsg->dwInOut = m_answers.dwValue;
    DWORD code = GiveAnswer(m_pRoot, pMsg, dwAnswer);
    if (JsonMessages())
        std::printf("{\"gui\":\"answer\",\"answer\":%u,\"code\":%u}\n", dwAnswer, code);
    else
        std::printf("[gui] answer %u%s: 0x%08X\n", dwAnswer, dwAnswer ? "" : " (unanswered)", code);
    std::fflush(stdout);
    ++m_nAnswered;
    return 0;
}

void* CHostSession::ModuleExport(const char* pszFile, const char* pszName) {
    // The module the library loaded from this folder: the same object.
    void* hModule = dlopen((OwnFolder() + "/" + pszFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    return hModule ? dlsym(hModule, pszName) : nullptr;
}

bool CHostSession::LoadMachine(const std::string& path, std::string& error) {
    auto pfnLoad = reinterpret_cast<PFN_CmdPackLoadMachineFile>(
        ModuleExport("CmdPack.so", "CmdPackLoadMachineFile"));
    // A missing module and a missing export both arrive here as null.
    if (!pfnLoad) {
        error = "the back end cannot load a machine file";
        return false;
    }
    char szWhy[512] = {};
    if (pfnLoad(path.c_str(), szWhy, sizeof szWhy)) return true;
    error = std::string("--machine: ") + szWhy;
    return false;
}

std::string CHostSession::ErrorText(DWORD dwCode) const {
    if (!m_pRoot) return std::string();
    char szText[512] = {};
    // The size passed is one less than the buffer, whose zeroed last byte then ends the text.
    if (!m_pRoot->GetErrorText(dwCode, sizeof szText - 1, szText)) return std::string();
    return szText;
}

bool CHostSession::Close() {
    if (!m_hLibrary) return true;
    if (m_pRoot) {
        // The root object goes first: its code lives in the library, and a live object could keep
        // the library from reporting that it can be unloaded. The global is cleared afterwards, so
        // messages posted during the release still find the session.
        m_pRoot->Release();
        m_pRoot = nullptr;
    }
    g_pSession.store(nullptr);
    bool canUnload = !m_pfnCanUnloadNow || m_pfnCanUnloadNow();
    // When references remain, the library stays loaded so that their code stays valid. The handle
    // is forgotten either way, and a second Close returns true.
    if (canUnload) dlclose(m_hLibrary);
    m_hLibrary = nullptr;
    m_pfnCanUnloadNow = nullptr;
    return canUnload;
}

void CHostSession::RecordPost(DWORD dwMsgId, const void* pData, DWORD dwSize) {
    HostPost post{dwMsgId, dwSize, {}};
    if (pData) {
        const auto* p = static_cast<const uint8_t*>(pData);
        // Only the start is copied, while dwSize keeps the full length: a message of 200 bytes is
        // stored with dwSize 200 and 64 bytes.
        post.bytes.assign(p, p + std::min<size_t>(dwSize, kHostPostBytes));
    }
    std::lock_guard<std::mutex> g(m_postLock);
    m_posts.push_back(std::move(post));
}

std::vector<HostPost> CHostSession::Posts() const {
    // The caller gets a copy made under the lock, so later posts do not disturb it.
    std::lock_guard<std::mutex> g(m_postLock);
    return m_posts;
}
