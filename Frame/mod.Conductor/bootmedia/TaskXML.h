// CTaskXML: the deploy-task document (ITaskXML) over the platform's XML
// DOM. Every value is read from or written to the first node of its fixed
// path; writing a value makes the missing elements of its path.
//
// Thread promises: no lock; used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "ITaskXML.h"
#include "Platform.h"
#include "base/CInterfaceImpl.h"

class CTaskXML : public CInterfaceImpl<ITaskXML> {
public:
    CTaskXML() = default;

    DWORD QueryInterface(DWORD dwIID, void** ppOut) override;  // slot 2

    const WCHAR* GetXml() override;                                              // slot 4
    DWORD LoadXml(DWORD dwFirst, DWORD dwSecond, const WCHAR* pszXml) override;  // slot 5
    DWORD GetSecondValue() override { return m_dwSecondValue; }                  // slot 6
    void SetSecondValue(DWORD dwValue) override { m_dwSecondValue = dwValue; }   // slot 7
    DWORD GetFirstValue() override { return m_dwFirstValue; }                    // slot 8
    const WCHAR* GetTaskName() override;                                         // slot 9
    BOOL GetImageFile(_UI_NET_PATH* pOut) override;                              // slot 10
    BOOL GetDriverPath(_UI_NET_PATH* pOut) override;                             // slot 11
    DWORD GetDestinationDiskNo() override;                                       // slot 12
    BOOL GetComputerName(WCHAR* pOut) override;                                  // slot 13
    BOOL GetIpRange(DeployIpRange* pOut) override;                               // slot 14
    BOOL GetIpByComputer(DeployIpByComputer* pOut) override;                     // slot 15
    DWORD GetAfterFinish() override;                                             // slot 16
    BOOL GetUniversalFlag() override;                                            // slot 17
    BOOL GetChangeSID() override;                                                // slot 18
    BOOL SetChangeSID(DWORD dwValue) override;                                   // slot 19
    BOOL SetUniversalFlag(DWORD dwValue) override;                               // slot 20
    DWORD SetFirstValue(DWORD dwValue) override {                                // slot 21
        m_dwFirstValue = dwValue;
        return 1;
    }
    BOOL SetIpByComputer(const DeployIpByComputer* pIn) override;  // slot 22
    BOOL SetIpRange(const DeployIpRange* pIn) override;            // slot 23
    BOOL SetTaskName(const WCHAR* pszName) override;               // slot 24
    BOOL SetImageFile(const _UI_NET_PATH* pIn) override;           // slot 25
    BOOL SetDriverPath(const _UI_NET_PATH* pIn) override;          // slot 26
    BOOL SetDestinationDiskNo(int nDiskNo) override;               // slot 27
    BOOL SetComputerName(const WCHAR* pszName) override;           // slot 28
    BOOL SetAfterFinish(int nAction) override;                     // slot 29
    BOOL GetNeedBackupFirstFlag() override;                        // slot 30
    BOOL SetNeedBackupFirstFlag(DWORD dwValue) override;           // slot 31
    BOOL GetOverwrittenFlag() override;                            // slot 32
    BOOL SetOverwrittenFlag(DWORD dwValue) override;               // slot 33
    BOOL SetImagePathText(const WCHAR* pszPath) override;          // slot 34

    // The text of the first node of the path into a field of cchField
    // characters, cut (never inside a surrogate pair) and terminated.
    bool ReadNodeText(const char* pszPath, WCHAR* pOut, size_t cchField);
    bool ReadAttribute(const char* pszPath, const char* pszAttribute, WCHAR* pOut, size_t cchField);
    // Sets the text of the path's node, making the elements it lacks below
    // "//xml"; a null text makes the elements only.
    bool WriteNodeText(const char* pszPath, const WCHAR* pszText);
    bool WriteAttribute(const char* pszPath, const char* pszAttribute, const WCHAR* pszValue);

protected:
    ~CTaskXML() override = default;

private:
    // A new child element, with its text when one is given.
    static bool AppendElement(CXmlNode& parent, const std::string& tag, const WCHAR* pszText,
                              CXmlNode& child);
    BOOL ReadPathRecord(const char* const* paths, _UI_NET_PATH* pOut);
    BOOL WritePathRecord(const char* const* paths, const _UI_NET_PATH* pIn);
    BOOL ReadFlag(const char* pszPath);
    BOOL WriteNumber(const char* pszPath, int nValue);
    // The path's node as a number; bFound false without the node.
    DWORD ReadNumber(const char* pszPath, bool& bFound);

    DWORD m_dwFirstValue = 0;
    DWORD m_dwSecondValue = 0;
    std::unique_ptr<CXmlDocument> m_pDocument;
    std::u16string m_strXml;  // serves GetXml; grows to the document's text
    std::u16string m_strTaskName;
};
