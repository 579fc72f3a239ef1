// CHostSession: the library as the GUI holds it. libConductor.so is loaded
// from the host's own folder with dlopen, the root object is made through the
// exported factory and its creator, and the host's GUI send function prints
// what the library posts and answers the back end's questions. Used from the
// host's main thread; the send function may also be called on the back end's
// threads, and questions are answered one at a time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "IConductor.h"

// How the host answers the back end's questions.
struct HostAnswers {
    // The answer to every question (0 leaves it unanswered, 1 to 9 are the
    // reply codes); without one the host asks at the terminal when its
    // input is one, and leaves the question unanswered otherwise.
    bool bFixed = false;
    DWORD dwAnswer = 0;
    // The value the host writes into a question before answering it.
    bool bSetValue = false;
    DWORD dwValue = 0;
};

// The simulated back end's export "CmdPackLoadMachineFile": 1 when the file's
// disks replaced the model's, else 0 with the reason (terminated, cut to the
// room given).
typedef int (*PFN_CmdPackLoadMachineFile)(const char* pszPath, char* pszError, DWORD cchError);

// A message the library posted to the host's send function (not a question):
// its id and its first bytes (at most kHostPostBytes).
struct HostPost {
    DWORD dwMsgId = 0;
    DWORD dwSize = 0;
    std::vector<uint8_t> bytes;
};
constexpr size_t kHostPostBytes = 64;

class CHostSession {
public:
    CHostSession() = default;
    ~CHostSession() { Close(); }
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;

    // Loads the library and makes the root object; false with a message
    // when any step fails.
    bool Open(std::string& error);
    IConductor* Root() const { return m_pRoot; }
    // The text of a result code through the root object, or "" when the
    // error-message file has none.
    std::string ErrorText(DWORD dwCode) const;
    // Releases the root object and unloads the library; false when the
    // library still reported live references.
    bool Close();

    // Set before the back end may ask.
    void SetAnswers(const HostAnswers& answers) { m_answers = answers; }
    // What the library sends the GUI is printed as JSON objects, one a line
    // ({"gui":"notice",...}), for a road whose output a script reads.
    void SetJsonMessages(bool bJson) { m_bJsonMessages = bJson; }
    bool JsonMessages() const { return m_bJsonMessages.load(); }
    // Questions the host has answered or left unanswered so far.
    unsigned QuestionsAnswered() const { return m_nAnswered.load(); }
    // An export of a module in the host's own folder (loaded once); null
    // when the module or its export is missing.
    void* ModuleExport(const char* pszFile, const char* pszName);

    // Replaces the simulated back end's disks by those of a fixture file (a
    // Linux path); call it before the root object's Init loads the back end.
    // False with a message when the back end has no such entry or the file
    // cannot be read or parsed.
    bool LoadMachine(const std::string& path, std::string& error);

    // The GUI send function's part for a question: prints it, finds the
    // answer, writes the value and hands the record to the reply slot.
    DWORD AnswerQuestion(_QM_CONDUCTOR_MSG* pMsg);
    // The send function's part for any other message: kept for the road.
    void RecordPost(DWORD dwMsgId, const void* pData, DWORD dwSize);
    // The messages posted so far, in order.
    std::vector<HostPost> Posts() const;

private:
    void* m_hLibrary = nullptr;
    IConductor* m_pRoot = nullptr;
    PFN_QMCanUnloadNow m_pfnCanUnloadNow = nullptr;
    HostAnswers m_answers;
    std::atomic<unsigned> m_nAnswered{0};
    std::atomic<bool> m_bJsonMessages{false};
    mutable std::mutex m_postLock;
    std::vector<HostPost> m_posts;  // guarded by m_postLock
};
