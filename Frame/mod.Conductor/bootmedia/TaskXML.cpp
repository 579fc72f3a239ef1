/*
 * Keeps a deployment task as an XML tree in memory and maps typed getters and setters onto fixed
 * paths in it. LoadXml has to come first, since it creates the document the reads and writes work
 * on; without one they return null, FALSE or a fixed number. Getters go through ReadNodeText or
 * ReadAttribute, which turn UTF-8 into wide text cut to the caller's field. Setters go through
 * WriteNodeText or WriteAttribute, which convert back and build missing elements, except
 * SetImagePathText, which changes an existing node only. GetXml serializes the tree with the edits
 * made so far.
 */
#include "bootmedia/TaskXML.h"

#include <new>
#include <string>
#include <vector>

#include "QMResult.h"
#include "StringUtil.h"

namespace {

#define TASK_ERROR(n) QM_ERROR_IN(QM_TASK_XML_MODULE, (n))

constexpr char kTaskPath[] = "//xml/task";
constexpr char kImagePath[] = "//xml/task/imageFile/pathName";
// Path, user name, password: the order must match kPathRecordChars and the field arrays in
// ReadPathRecord and WritePathRecord, which pair the entries by index.
constexpr const char* kImageFields[] = {kImagePath, "//xml/task/imageFile/account/userName",
                                        "//xml/task/imageFile/account/password"};
constexpr const char* kDriverFields[] = {"//xml/task/driverPath/pathName",
                                         "//xml/task/driverPath/account/userName",
                                         "//xml/task/driverPath/account/password"};
constexpr char kDiskNoPath[] = "//xml/task/distinationDiskNo";
constexpr char kComputerNamePath[] = "//xml/task/computerName";
constexpr char kIpAddressPath[] = "//xml/task/networkConfig/ipAddress";
constexpr char kStartAddressPath[] = "//xml/task/networkConfig/ipAddress/startAddress";
constexpr char kEndAddressPath[] = "//xml/task/networkConfig/ipAddress/endAddress";
constexpr char kGatewayPath[] = "//xml/task/networkConfig/gateWay";
constexpr char kSubMaskPath[] = "//xml/task/networkConfig/subMask";
constexpr char kDnsPath[] = "//xml/task/networkConfig/dns";
constexpr char kAfterFinishPath[] = "//xml/task/operation/afterFinish";
constexpr char kUniversalFlagPath[] = "//xml/task/UniversalFlag";
constexpr char kChangeSidPath[] = "//xml/task/ChangeSID";
constexpr char kBackupFirstPath[] = "//xml/task/NeedBackupFirstFlag";
constexpr char kOverwrittenPath[] = "//xml/task/OverwrittenFlag";

// Holds the "xml" element because WriteNodeText starts from "//xml" and fails when it is absent;
// it makes only the elements below.
constexpr WCHAR kEmptyTask[] = u"<xml></xml>";
// Numbers and flags are read into fields of this many characters.
constexpr size_t kNumberChars = 32;
// Excludes the terminator, so GetTaskName adds one; kNumberChars includes it and leaves 31
// characters for the digits.
constexpr size_t kTaskNameChars = 128;

// Path-record field widths, in the record's order.
constexpr size_t kPathRecordChars[] = {QM_NET_PATH_FIELD_CHARS, QM_NET_USER_CHARS,
                                       QM_NET_PASSWORD_CHARS};

std::u16string Decimal(int nValue) {
    return FormatWideString(u"%d", nValue);
}

// The cut leaves one character for the terminator, so cchField must not be 0: the subtraction
// would wrap. Both callers refuse 0 beforehand.
void CopyToField(const std::u16string& text, WCHAR* pOut, size_t cchField) {
    WStrCopyField(pOut, cchField, WStrCutWhole(text, cchField - 1).c_str());
}

// The '/'-separated segment of a path after its k-th '/' (k from 1), up to
// the next one or the end; false when the path has fewer.
bool ExtractPathSegment(const std::string& path, size_t k, std::string& out) {
    // For "//xml/task/computerName", k = 2 gives "xml", 3 gives "task", 4 gives "computerName" and
    // 5 returns false. A path ending in '/' yields an empty last segment, not false.
    size_t at = 0;
    for (size_t seen = 0; seen < k; ++seen) {
        at = path.find('/', at);
        if (at == std::string::npos) return false;
        ++at;
    }
    const size_t end = path.find('/', at);
    out = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return true;
}

}  // namespace

// No interface is handed out here: both outcomes are errors, and *ppOut is left unwritten.
DWORD CTaskXML::QueryInterface(DWORD, void** ppOut) {
    return ppOut ? TASK_ERROR(QMERR_UNSUPPORTED_ID) : TASK_ERROR(QMERR_NULL_OUT);
}

// --- Loading and the whole text.

DWORD CTaskXML::LoadXml(DWORD dwFirst, DWORD dwSecond, const WCHAR* pszXml) {
    // The old document goes first, so a failed load does not bring it back. The two values change
    // only on success and otherwise keep what they held before.
    m_pDocument.reset();
    m_pDocument.reset(new (std::nothrow) CXmlDocument);
    if (!m_pDocument) return TASK_ERROR(QMERR_TASK_DOCUMENT_NOT_MADE);
    // Measured without reading past the limit: a longer text is refused.
    const size_t cch = pszXml ? WideLengthBounded(pszXml, DEPLOY_TASK_XML_MAX_CHARS + 1) : 0;
    if (cch > DEPLOY_TASK_XML_MAX_CHARS) return TASK_ERROR(QMERR_TASK_XML_PARSE);
    // Null and empty text both start an empty task that the setters can fill.
    const std::u16string_view text = cch ? std::u16string_view(pszXml, cch) : kEmptyTask;
    const DWORD code = m_pDocument->LoadXmlText(text);
    if (!QMSucceeded(code)) {
        // A declared document type (which could name outside entities) is
        // not taken either: the document stays held, empty.
        m_pDocument->Clear();
        return TASK_ERROR(QMERR_TASK_XML_PARSE);
    }
    m_dwFirstValue = dwFirst;
    m_dwSecondValue = dwSecond;
    return 0;
}

// The pointer refers to m_strXml, so the next GetXml call or the object's destruction invalidates
// it. Null means no document; a failed serialization gives an empty string.
const WCHAR* CTaskXML::GetXml() {
    if (!m_pDocument) return nullptr;
    if (!QMSucceeded(m_pDocument->GetXmlText(m_strXml))) m_strXml.clear();
    return m_strXml.c_str();
}

// --- Inner reads and writes.

bool CTaskXML::ReadNodeText(const char* pszPath, WCHAR* pOut, size_t cchField) {
    // On failure pOut is left untouched, so callers that need a defined value must initialize it
    // first, as ReadNumber does.
    if (!m_pDocument || !pszPath || !pOut || !cchField) return false;
    const CXmlNode node = m_pDocument->SelectFirstNode(pszPath);
    std::string text;
    if (!node.NodeValid() || !QMSucceeded(node.GetNodeText(text))) return false;
    CopyToField(Utf8ToWide(text), pOut, cchField);
    return true;
}

bool CTaskXML::ReadAttribute(const char* pszPath, const char* pszAttribute, WCHAR* pOut,
                             size_t cchField) {
    if (!m_pDocument || !pszPath || !pszAttribute || !pOut || !cchField) return false;
    const CXmlNode node = m_pDocument->SelectFirstNode(pszPath);
    if (!node.NodeValid()) return false;
    // The first call passes no buffer and is expected to fail with QMERR_BUFFER_SMALL, leaving the
    // needed size in n. Any other result counts as no attribute.
    int n = 0;
    if (QMErrorNumber(node.GetNodeProperty(pszAttribute, nullptr, n)) != QMERR_BUFFER_SMALL ||
        n <= 0)
        return false;
    std::string value(static_cast<size_t>(n), '\0');
    if (!QMSucceeded(node.GetNodeProperty(pszAttribute, value.data(), n))) return false;
    // The size includes the terminator, which must not become part of the string: for "PC1" n is 4
    // and 3 characters are kept.
    value.resize(static_cast<size_t>(n) - 1);
    CopyToField(Utf8ToWide(value), pOut, cchField);
    return true;
}

bool CTaskXML::AppendElement(CXmlNode& parent, const std::string& tag, const WCHAR* pszText,
                             CXmlNode& child) {
    // Converted before the element is created, so text that has no exact UTF-8 form does not leave
    // an empty element behind.
    std::string text;
    if (pszText && !WideToUtf8Exact(WideView(pszText), text)) return false;
    if (!QMSucceeded(parent.CreateNode(child, tag.c_str()))) return false;
    return !pszText || QMSucceeded(child.SetNodeText(text.c_str()));
}

// Returns false without a document, without an "xml" element or on a malformed path. Elements made
// before a later step fails stay in the document.
bool CTaskXML::WriteNodeText(const char* pszPath, const WCHAR* pszText) {
    if (!m_pDocument || !pszPath) return false;
    const std::string path(pszPath);
    size_t slashes = 0;
    for (char c : path) slashes += c == '/';
    if (slashes < 2) return false;
    // The first segment runs up to the third '/' ("//xml").
    const size_t third = path.find('/', 2);
    CXmlNode node = m_pDocument->SelectFirstNode(path.substr(0, third).c_str());
    if (!node.NodeValid()) return false;
    std::vector<std::string> segments;
    std::string segment;
    // Starts at 3 because the first two slashes and "xml" are covered by the starting node:
    // "//xml/task/computerName" gives "task" and "computerName".
    for (size_t k = 3; ExtractPathSegment(path, k, segment); ++k) segments.push_back(segment);
    for (size_t i = 0; i < segments.size(); ++i) {
        const bool bLast = i + 1 == segments.size();
        // An empty segment comes from a doubled or trailing slash, as in "//xml/task/", and cannot
        // name an element.
        if (segments[i].empty()) return false;
        CXmlNode child = node.FindChildNode(segments[i].c_str());
        if (!child.NodeValid()) {
            // Only the last element receives the text; those above it are made as bare containers.
            if (!AppendElement(node, segments[i], bLast ? pszText : nullptr, child)) return false;
        } else if (bLast) {
            // With null text an existing node keeps its content, and the call still succeeds.
            if (!pszText) return true;
            std::string text;
            return WideToUtf8Exact(WideView(pszText), text) &&
                   QMSucceeded(child.SetNodeText(text.c_str()));
        }
        node = child;
    }
    return true;
}

bool CTaskXML::WriteAttribute(const char* pszPath, const char* pszAttribute,
                              const WCHAR* pszValue) {
    if (!m_pDocument || !pszPath || !pszAttribute || !pszValue) return false;
    CXmlNode node = m_pDocument->SelectFirstNode(pszPath);
    if (!node.NodeValid()) {
        // A missing element is made with the text "0". The result is not checked because the
        // second lookup decides whether the node now exists.
        WriteNodeText(pszPath, Decimal(0).c_str());
        node = m_pDocument->SelectFirstNode(pszPath);
        if (!node.NodeValid()) return false;
    }
    std::string value;
    return WideToUtf8Exact(WideView(pszValue), value) &&
           QMSucceeded(node.SetNodeProperty(pszAttribute, value.c_str()));
}

// Stops at the first missing node, so FALSE can come with some fields already filled. A record
// with a path but no account elements returns FALSE with szPath set.
BOOL CTaskXML::ReadPathRecord(const char* const* paths, _UI_NET_PATH* pOut) {
    if (!pOut) return FALSE;
    WCHAR* fields[] = {pOut->szPath, pOut->szUserName, pOut->szPassword};
    for (size_t i = 0; i < 3; ++i)
        if (!ReadNodeText(paths[i], fields[i], kPathRecordChars[i])) return FALSE;
    return TRUE;
}

// Not atomic: if a later field fails, the earlier ones are already in the document.
BOOL CTaskXML::WritePathRecord(const char* const* paths, const _UI_NET_PATH* pIn) {
    if (!pIn) return FALSE;
    const WCHAR* fields[] = {pIn->szPath, pIn->szUserName, pIn->szPassword};
    for (size_t i = 0; i < 3; ++i)
        if (!WriteNodeText(paths[i], MakeWString(fields[i], kPathRecordChars[i]).c_str()))
            return FALSE;
    return TRUE;
}

// No document gives FALSE, but a document without the node gives TRUE; with the node present, "0"
// gives FALSE and "1" gives TRUE.
BOOL CTaskXML::ReadFlag(const char* pszPath) {
    if (!m_pDocument) return FALSE;
    bool bFound = false;
    const DWORD value = ReadNumber(pszPath, bFound);
    // A server that leaves a flag out means it set.
    return !bFound || value != 0 ? TRUE : FALSE;
}

// A missing node returns 0xFFFFFFFF, the same value a stored "-1" gives; only bFound tells them
// apart.
DWORD CTaskXML::ReadNumber(const char* pszPath, bool& bFound) {
    WCHAR field[kNumberChars] = {};
    bFound = ReadNodeText(pszPath, field, kNumberChars);
    return bFound ? static_cast<DWORD>(WStrToInt(field)) : 0xFFFFFFFFu;
}

BOOL CTaskXML::WriteNumber(const char* pszPath, int nValue) {
    return WriteNodeText(pszPath, Decimal(nValue).c_str()) ? TRUE : FALSE;
}

// --- Getters.

const WCHAR* CTaskXML::GetTaskName() {
    WCHAR field[kTaskNameChars + 1] = {};
    if (!ReadAttribute(kTaskPath, "name", field, kTaskNameChars + 1)) return nullptr;
    m_strTaskName = field;
    return m_strTaskName.c_str();
}

BOOL CTaskXML::GetImageFile(_UI_NET_PATH* pOut) {
    return ReadPathRecord(kImageFields, pOut);
}

BOOL CTaskXML::GetDriverPath(_UI_NET_PATH* pOut) {
    return ReadPathRecord(kDriverFields, pOut);
}

// Drops bFound, so a missing disk number shows up as 0xFFFFFFFF; callers must check for it before
// using the value as an index.
DWORD CTaskXML::GetDestinationDiskNo() {
    bool bFound = false;
    return ReadNumber(kDiskNoPath, bFound);
}

// pOut must have room for DEPLOY_COMPUTER_NAME_CHARS characters, terminator included.
BOOL CTaskXML::GetComputerName(WCHAR* pOut) {
    return ReadNodeText(kComputerNamePath, pOut, DEPLOY_COMPUTER_NAME_CHARS) ? TRUE : FALSE;
}

// All five nodes must exist for TRUE; on FALSE the fields before the missing one are already
// overwritten.
BOOL CTaskXML::GetIpRange(DeployIpRange* pOut) {
    if (!pOut) return FALSE;
    const char* paths[] = {kStartAddressPath, kEndAddressPath, kGatewayPath, kSubMaskPath,
                           kDnsPath};
    WCHAR* fields[] = {pOut->szStartAddress, pOut->szEndAddress, pOut->szGateway,
                       pOut->szSubnetMask, pOut->szDns};
    for (size_t i = 0; i < 5; ++i)
        if (!ReadNodeText(paths[i], fields[i], DEPLOY_IP_FIELD_CHARS)) return FALSE;
    return TRUE;
}

// Takes the address from the "computer" attribute of ipAddress, where GetIpRange reads child
// elements; gateway, mask and DNS come from the same nodes in both.
BOOL CTaskXML::GetIpByComputer(DeployIpByComputer* pOut) {
    if (!pOut) return FALSE;
    if (!ReadAttribute(kIpAddressPath, "computer", pOut->szComputerAddress, DEPLOY_IP_FIELD_CHARS))
        return FALSE;
    const char* paths[] = {kGatewayPath, kSubMaskPath, kDnsPath};
    WCHAR* fields[] = {pOut->szGateway, pOut->szSubnetMask, pOut->szDns};
    for (size_t i = 0; i < 3; ++i)
        if (!ReadNodeText(paths[i], fields[i], DEPLOY_IP_FIELD_CHARS)) return FALSE;
    return TRUE;
}

// Gives 0 without a document but 0xFFFFFFFF when the document lacks the node.
DWORD CTaskXML::GetAfterFinish() {
    if (!m_pDocument) return 0;
    bool bFound = false;
    return ReadNumber(kAfterFinishPath, bFound);
}

BOOL CTaskXML::GetUniversalFlag() {
    return ReadFlag(kUniversalFlagPath);
}

BOOL CTaskXML::GetChangeSID() {
    return ReadFlag(kChangeSidPath);
}

BOOL CTaskXML::GetNeedBackupFirstFlag() {
    return ReadFlag(kBackupFirstPath);
}

BOOL CTaskXML::GetOverwrittenFlag() {
    return ReadFlag(kOverwrittenPath);
}

// --- Setters.

BOOL CTaskXML::SetChangeSID(DWORD dwValue) {
    return WriteNumber(kChangeSidPath, static_cast<int>(dwValue));
}

BOOL CTaskXML::SetUniversalFlag(DWORD dwValue) {
    return WriteNumber(kUniversalFlagPath, static_cast<int>(dwValue));
}

BOOL CTaskXML::SetNeedBackupFirstFlag(DWORD dwValue) {
    return WriteNumber(kBackupFirstPath, static_cast<int>(dwValue));
}

BOOL CTaskXML::SetOverwrittenFlag(DWORD dwValue) {
    return WriteNumber(kOverwrittenPath, static_cast<int>(dwValue));
}

// The attribute is written first, which also makes networkConfig and ipAddress when they are
// missing.
BOOL CTaskXML::SetIpByComputer(const DeployIpByComputer* pIn) {
    if (!pIn) return FALSE;
    if (!WriteAttribute(kIpAddressPath, "computer",
                        MakeWString(pIn->szComputerAddress, DEPLOY_IP_FIELD_CHARS).c_str()))
        return FALSE;
    const char* paths[] = {kGatewayPath, kSubMaskPath, kDnsPath};
    const WCHAR* fields[] = {pIn->szGateway, pIn->szSubnetMask, pIn->szDns};
    for (size_t i = 0; i < 3; ++i)
        if (!WriteNodeText(paths[i], MakeWString(fields[i], DEPLOY_IP_FIELD_CHARS).c_str()))
            return FALSE;
    return TRUE;
}

BOOL CTaskXML::SetIpRange(const DeployIpRange* pIn) {
    if (!pIn) return FALSE;
    const char* paths[] = {kStartAddressPath, kEndAddressPath, kGatewayPath, kSubMaskPath,
                           kDnsPath};
    const WCHAR* fields[] = {pIn->szStartAddress, pIn->szEndAddress, pIn->szGateway,
                             pIn->szSubnetMask, pIn->szDns};
    for (size_t i = 0; i < 5; ++i)
        if (!WriteNodeText(paths[i], MakeWString(fields[i], DEPLOY_IP_FIELD_CHARS).c_str()))
            return FALSE;
    return TRUE;
}

BOOL CTaskXML::SetTaskName(const WCHAR* pszName) {
    return WriteAttribute(kTaskPath, "name", pszName) ? TRUE : FALSE;
}

BOOL CTaskXML::SetImageFile(const _UI_NET_PATH* pIn) {
    return WritePathRecord(kImageFields, pIn);
}

BOOL CTaskXML::SetDriverPath(const _UI_NET_PATH* pIn) {
    return WritePathRecord(kDriverFields, pIn);
}

// Refusing negatives keeps "-1" out of the node, so the 0xFFFFFFFF from GetDestinationDiskNo is
// not produced by this setter.
BOOL CTaskXML::SetDestinationDiskNo(int nDiskNo) {
    if (nDiskNo < 0 || !m_pDocument) return FALSE;
    return WriteNumber(kDiskNoPath, nDiskNo);
}

// Null is refused here because WriteNodeText would accept it, make the element without text and
// report success.
BOOL CTaskXML::SetComputerName(const WCHAR* pszName) {
    if (!pszName) return FALSE;
    return WriteNodeText(kComputerNamePath, pszName) ? TRUE : FALSE;
}

BOOL CTaskXML::SetAfterFinish(int nAction) {
    if (nAction < 0 || !m_pDocument) return FALSE;
    return WriteNumber(kAfterFinishPath, nAction);
}

// Unlike SetImageFile, it makes no missing elements and leaves the account alone: without an
// existing pathName node it returns FALSE.
BOOL CTaskXML::SetImagePathText(const WCHAR* pszPath) {
    if (!m_pDocument || !pszPath) return FALSE;
    CXmlNode node = m_pDocument->SelectFirstNode(kImagePath);
    std::string text;
    return node.NodeValid() && WideToUtf8Exact(WideView(pszPath), text) &&
           QMSucceeded(node.SetNodeText(text.c_str()));
}
