#include "files/FileExtendOperator.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "QMResult.h"
#include "frame/CodeLog.h"
#include "frame/IniFile.h"
#include "frame/PathUtil.h"

namespace {

// Whole result codes of the operator's steps.
constexpr DWORD kFound = 0x24F17326;  // a group or extension of that name exists
constexpr DWORD kDocumentNotMade = 0x06517271;
constexpr DWORD kReadNoDocument = 0x1CD1700A;
constexpr DWORD kReadNoRoot = 0x1D717230;
constexpr DWORD kGroupValueNoRoom = 0x32D17272;
constexpr DWORD kExtendValueNoRoom = 0x35D17272;
constexpr DWORD kCommentNoRoom = 0x30F17272;
constexpr DWORD kAddGroupNoDocument = 0x0EF1700A;
constexpr DWORD kAddGroupNoRoot = 0x0FB17230;
constexpr DWORD kGroupNotMade = 0x10A1722C;
constexpr DWORD kAddExtendNoDocument = 0x12F1700A;
constexpr DWORD kAddExtendNoRoot = 0x13B17230;
constexpr DWORD kAddExtendNoGroup = 0x14217224;
constexpr DWORD kExtendNotMade = 0x1531722C;
constexpr DWORD kDeleteExtendNoDocument = 0x1761700A;
constexpr DWORD kDeleteExtendNoRoot = 0x18217230;
constexpr DWORD kDeleteExtendNoGroup = 0x18917224;
constexpr DWORD kDeleteExtendNotThere = 0x19017226;
constexpr DWORD kDeleteGroupNoDocument = 0x1A51700A;
constexpr DWORD kDeleteGroupNoRoot = 0x1B117230;
constexpr DWORD kDeleteGroupNotThere = 0x1B817224;
constexpr DWORD kNameNoRoom = 0x24217272;

constexpr char kEncoding[] = "utf-8";
constexpr char kBuiltInFile[] = "FileExtend.xml";
constexpr char kBuiltInDefaultFile[] = "FileExtend_default.xml";

// --- The group files' mutex: one handle for the process, made on first use
// and closed when the library is unloaded.

class FileExtendMutex {
public:
    static HANDLE Get() {
        static FileExtendMutex mutex;
        std::lock_guard<std::mutex> g(mutex.m_lock);
        if (!mutex.m_hMutex) {
            std::u16string name;
            CFileExtendOperator::GetFileExtendMutexName(name);
            mutex.m_hMutex = CreateGlobalMutex(name.c_str());
            if (!mutex.m_hMutex) mutex.m_hMutex = OpenGlobalMutex(name.c_str());
            if (!mutex.m_hMutex)
                QM_LOG(1, "[Conductor] the group-file mutex cannot be had, error 0x%x",
                       GetLastError());
        }
        return mutex.m_hMutex;
    }

private:
    FileExtendMutex() = default;
    ~FileExtendMutex() {
        if (m_hMutex) CloseGlobalMutex(m_hMutex);
    }

    std::mutex m_lock;
    HANDLE m_hMutex = nullptr;
};

// Holds the mutex for its scope, waiting without limit. Without a mutex (its
// lock folder cannot be had) the work goes on unguarded: a file is only ever
// replaced whole, so no reader sees it half written.
class FileExtendLock {
public:
    FileExtendLock() : m_hMutex(FileExtendMutex::Get()) {
        m_bHeld = m_hMutex && WaitForGlobalMutex(m_hMutex, INFINITE) == WAIT_OBJECT_0;
    }
    ~FileExtendLock() {
        if (m_bHeld) ReleaseGlobalMutex(m_hMutex);
    }
    FileExtendLock(const FileExtendLock&) = delete;
    FileExtendLock& operator=(const FileExtendLock&) = delete;

private:
    HANDLE m_hMutex;
    bool m_bHeld = false;
};

// --- Text.

std::string FieldToUtf8(const WCHAR* pField, size_t cchField) {
    return WideToUtf8(std::u16string_view(pField, WideLengthBounded(pField, cchField)));
}

// Puts UTF-8 text into a zeroed field, cut to the field (not inside a
// surrogate pair) and terminated.
void Utf8ToField(const std::string& text, WCHAR* pField, size_t cchField) {
    const std::u16string wide = Utf8ToWide(text);
    size_t n = wide.size() < cchField - 1 ? wide.size() : cchField - 1;
    if (n < wide.size() && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    std::memcpy(pField, wide.data(), n * sizeof(WCHAR));
    pField[n] = 0;
}

template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
    return std::u16string(field, WideLengthBounded(field, N));
}

// A plain file name (no folder, drive or ".." in it) in UTF-8 into a
// 260-byte field.
DWORD FileNameToField(const WCHAR* pszName, char (&field)[MAX_PATH]) {
    const std::u16string_view name = WideView(pszName);
    if (name.empty() || name == u"." || name == u".." ||
        name.find_first_of(u"\\/:") != std::u16string_view::npos)
        return QM_ERROR(QMERR_INVALID);
    std::string narrow;
    if (!WideToUtf8Exact(name, narrow)) return QM_ERROR(QMERR_INVALID);
    if (narrow.size() >= MAX_PATH) return QM_ERROR(QMERR_TOO_LONG);
    std::memcpy(field, narrow.c_str(), narrow.size() + 1);
    return 0;
}

// The leading integer of a profile value, as the system's profile reader
// takes it: blanks, a sign, digits; 0 when there is none.
int ProfileInt(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool bNegative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) bNegative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        if (n < 0x7FFFFFFF) n = n * 10 + (value[i] - '0');
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    return static_cast<int>(bNegative ? -n : n);
}

bool FileReadable(const std::string& path) {
    std::u16string wide;
    if (!Utf8ToWideExact(path, wide)) return false;
    QMFILE h = QMOpenFileForRead(wide.c_str());
    if (!h) return false;
    QMCloseFile(h);
    return true;
}

// --- Elements.

// An attribute's value: the length asked first (which must answer 588),
// then the value into a buffer of that length.
DWORD ReadAttribute(const CXmlNode& node, const char* pszName, DWORD dwNoRoom, std::string& out) {
    int nLength = 0;
    DWORD code = node.GetNodeProperty(pszName, nullptr, nLength);
    if (QMErrorNumber(code) != QMERR_BUFFER_SMALL) return code;
    if (nLength <= 0) return dwNoRoom;
    std::unique_ptr<char[]> pValue(new (std::nothrow) char[static_cast<size_t>(nLength)]());
    if (!pValue) return dwNoRoom;
    code = node.GetNodeProperty(pszName, pValue.get(), nLength);
    if (code != 0) return code;
    out.assign(pValue.get());
    return 0;
}

// The child of `parent` whose "name" is `wanted`: kFound with it in `found`,
// 0 when there is none, or the code of the first child whose name cannot be
// read.
DWORD FindChild(const CXmlNode& parent, const std::string& wanted, CXmlNode& found) {
    for (CXmlNode child = parent.GetChildrenNode(); child.NodeValid();
         child = child.GetSiblingNode()) {
        std::string name;
        if (DWORD code = ReadAttribute(child, "name", kNameNoRoom, name)) return code;
        if (name == wanted) {
            found = child;
            return kFound;
        }
    }
    return 0;
}

// The child that must be there: 0 with it in `found`, `dwMissing` when
// there is none, or the code that ended the search.
DWORD FindExisting(const CXmlNode& parent, const WCHAR* pszName, DWORD dwMissing, CXmlNode& found) {
    const DWORD code = FindChild(parent, WideToUtf8(WideView(pszName)), found);
    return code == kFound ? 0 : code == 0 ? dwMissing : code;
}

struct Attribute {
    const char* pszName;
    std::string value;
};

// A new child element with its attributes in order; on any failure the
// element is taken out again, so the document stays as it was.
template <size_t N>
DWORD AppendElement(CXmlNode& parent, const char* pszElement, const Attribute (&attributes)[N],
                    DWORD dwNotMade) {
    CXmlNode node;
    if (parent.CreateNode(node, pszElement, nullptr, nullptr, nullptr) != 0 || !node.NodeValid())
        return dwNotMade;
    for (const Attribute& a : attributes) {
        if (DWORD code = node.SetNodeProperty(a.pszName, a.value.c_str())) {
            node.DeleteNode();
            return code;
        }
    }
    return 0;
}

// Group and extension records from their elements.
DWORD ReadCommonFields(const CXmlNode& node, DWORD dwNoRoom, DWORD& dwDefault, std::string& name,
                       std::string& icon) {
    std::string flag;
    if (DWORD code = ReadAttribute(node, "default", dwNoRoom, flag)) return code;
    dwDefault = flag == "Yes" ? 1 : 0;
    if (DWORD code = ReadAttribute(node, "name", dwNoRoom, name)) return code;
    return ReadAttribute(node, "icon", dwNoRoom, icon);
}

DWORD ReadExtend(const CXmlNode& node, FILE_EXT_ITEM& item) {
    std::string name, icon;
    if (DWORD code = ReadCommonFields(node, kExtendValueNoRoom, item.dwDefault, name, icon))
        return code;
    Utf8ToField(name, item.szName, FILE_EXT_ITEM_NAME_CHARS);
    Utf8ToField(icon, item.szIcon, FILE_EXT_ICON_CHARS);
    // A default extension's description comes from the system's file types,
    // which are not read yet: it stays empty, as when they hold none. For
    // the others it is the "comment" attribute; a comment that cannot be
    // read leaves it empty and the extension is kept.
    std::string comment;
    if (!item.dwDefault && ReadAttribute(node, "comment", kCommentNoRoom, comment) == 0)
        Utf8ToField(comment, item.szComment, FILE_EXT_COMMENT_CHARS);
    return 0;
}

}  // namespace

CFileExtendOperator::CFileExtendOperator() = default;

CFileExtendOperator::~CFileExtendOperator() {
    Close();
}

DWORD CFileExtendOperator::Close() {
    m_pXmlDoc.reset();
    return 0;
}

void CFileExtendOperator::GetFileExtendMutexName(std::u16string& name) {
    int nIsWandr = 0;
    WCHAR szFolder[MAX_PATH] = {};
    std::string linuxPath;
    CIniFile ini;
    if (GetModuleDirectory(szFolder, MAX_PATH) &&
        WindowsToLinuxPath(WideToUtf8(std::u16string(szFolder) + u"..\\res\\UIConfig.ini"),
                           linuxPath) &&
        ini.Load(linuxPath)) {
        if (const std::string* pValue = ini.Find("Public", "IsWandr"))
            nIsWandr = ProfileInt(*pValue);
    }
    name = nIsWandr == 1 ? u"_Wandr_FILE_EXTEND_OPERATOR_H_" : u"_KR_FILE_EXTEND_OPERATOR_H_";
}

DWORD CFileExtendOperator::SetNames(const WCHAR* pszFileName, const WCHAR* pszDefaultFileName) {
    char szFile[MAX_PATH] = {};
    char szDefault[MAX_PATH] = {};
    if (DWORD code = FileNameToField(pszFileName, szFile)) return code;
    if (pszDefaultFileName && *pszDefaultFileName) {
        if (DWORD code = FileNameToField(pszDefaultFileName, szDefault)) return code;
    } else {
        std::memcpy(szDefault, kBuiltInDefaultFile, sizeof kBuiltInDefaultFile);
    }
    std::memcpy(m_szFileName, szFile, sizeof szFile);
    std::memcpy(m_szDefaultFileName, szDefault, sizeof szDefault);
    m_bNamesGiven = 1;
    return 0;
}

DWORD CFileExtendOperator::Open(FileExtGroupMap& groups, FileExtExtendMap& extends,
                                DWORD dwUseDefault, const WCHAR* pszFileName,
                                const WCHAR* pszDefaultFileName) {
    try {
        if (pszFileName) {
            if (DWORD code = SetNames(pszFileName, pszDefaultFileName)) return code;
        }
        char szHost[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameA(nullptr, szHost, MAX_PATH);
        if (n == 0 || n >= MAX_PATH - 1) return QM_ERROR(QMERR_TOO_LONG);
        std::string folder(szHost, n);
        const size_t slash = folder.rfind('\\');
        if (slash == std::string::npos) return QM_ERROR(QMERR_INVALID);
        folder.resize(slash + 1);
        const std::string userPath = folder + (m_bNamesGiven ? m_szFileName : kBuiltInFile);
        const std::string defaultPath =
            folder + (m_bNamesGiven ? m_szDefaultFileName : kBuiltInDefaultFile);
        const std::string& path = dwUseDefault ? defaultPath : userPath;
        if (userPath.size() >= MAX_PATH || defaultPath.size() >= MAX_PATH)
            return QM_ERROR(QMERR_TOO_LONG);

        // The user file first, also when the default file is to be read.
        if (!FileReadable(userPath) && !CopyFileA(defaultPath.c_str(), userPath.c_str(), FALSE))
            QM_LOG(1, "[Conductor] CFileExtendOperator::Open CopyFile failed, error 0x%x",
                   GetLastError());
        std::memcpy(m_szFilePath, path.c_str(), path.size() + 1);

        m_pXmlDoc.reset(new (std::nothrow) CXmlDocument);
        if (!m_pXmlDoc) return kDocumentNotMade;
        const DWORD code = m_pXmlDoc->OpenXmlFile(m_szFilePath, kEncoding);
        if (QMErrorNumber(code) != 0 && QMErrorNumber(code) != 0x22A) {
            m_pXmlDoc.reset();
            return code;
        }
        groups.clear();
        extends.clear();
        return ReadGroups(groups, extends);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

DWORD CFileExtendOperator::ReadGroups(FileExtGroupMap& groups, FileExtExtendMap& extends) {
    if (!m_pXmlDoc) return kReadNoDocument;
    FileExtendLock lock;
    const CXmlNode root = m_pXmlDoc->GetRootElement();
    if (!root.NodeValid()) return kReadNoRoot;
    for (CXmlNode groupNode = root.GetChildrenNode(); groupNode.NodeValid();
         groupNode = groupNode.GetSiblingNode()) {
        FILE_EXT_GROUP group{};
        std::string name, icon;
        if (DWORD code =
                ReadCommonFields(groupNode, kGroupValueNoRoom, group.dwDefault, name, icon))
            return code;
        Utf8ToField(name, group.szName, FILE_EXT_GROUP_NAME_CHARS);
        Utf8ToField(icon, group.szIcon, FILE_EXT_ICON_CHARS);
        const std::u16string groupName = FieldText(group.szName);
        groups.emplace(groupName, group);
        FileExtItemMap items;
        for (CXmlNode itemNode = groupNode.GetChildrenNode(); itemNode.NodeValid();
             itemNode = itemNode.GetSiblingNode()) {
            FILE_EXT_ITEM item{};
            if (DWORD code = ReadExtend(itemNode, item)) return code;
            items.emplace(FieldText(item.szName), item);
        }
        extends.emplace(groupName, std::move(items));
    }
    return 0;
}

DWORD CFileExtendOperator::Save() {
    return m_pXmlDoc->SaveXmlFile(m_szFilePath, kEncoding);
}

DWORD CFileExtendOperator::AddGroup(const FILE_EXT_GROUP* pGroup) {
    if (!pGroup) return QM_ERROR(QMERR_INVALID);
    if (!m_pXmlDoc) return kAddGroupNoDocument;
    try {
        FileExtendLock lock;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kAddGroupNoRoot;
        const std::string name = FieldToUtf8(pGroup->szName, FILE_EXT_GROUP_NAME_CHARS);
        CXmlNode found;
        if (DWORD code = FindChild(root, name, found)) return code;
        const Attribute attributes[] = {{"default", pGroup->dwDefault ? "Yes" : "No"},
                                        {"name", name},
                                        {"icon", FieldToUtf8(pGroup->szIcon, FILE_EXT_ICON_CHARS)}};
        if (DWORD code = AppendElement(root, "GROUP", attributes, kGroupNotMade)) return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

DWORD CFileExtendOperator::AddExtend(const WCHAR* pszGroup, const FILE_EXT_ITEM* pItem) {
    if (!pszGroup || !pItem) return QM_ERROR(QMERR_INVALID);
    if (!m_pXmlDoc) return kAddExtendNoDocument;
    try {
        FileExtendLock lock;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kAddExtendNoRoot;
        CXmlNode group;
        DWORD code = FindExisting(root, pszGroup, kAddExtendNoGroup, group);
        if (code != 0) return code;
        const std::string name = FieldToUtf8(pItem->szName, FILE_EXT_ITEM_NAME_CHARS);
        CXmlNode found;
        if ((code = FindChild(group, name, found)) != 0) return code;
        // A new extension is never one of the default set, whatever its record says.
        const Attribute attributes[] = {
            {"default", "No"},
            {"name", name},
            {"icon", FieldToUtf8(pItem->szIcon, FILE_EXT_ICON_CHARS)},
            {"comment", FieldToUtf8(pItem->szComment, FILE_EXT_COMMENT_CHARS)}};
        if ((code = AppendElement(group, "EXTEND", attributes, kExtendNotMade)) != 0) return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

DWORD CFileExtendOperator::DeleteExtend(const WCHAR* pszGroup, const WCHAR* pszExtend) {
    if (!pszGroup || !pszExtend) return QM_ERROR(QMERR_INVALID);
    if (!m_pXmlDoc) return kDeleteExtendNoDocument;
    try {
        FileExtendLock lock;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kDeleteExtendNoRoot;
        CXmlNode group, item;
        if (DWORD code = FindExisting(root, pszGroup, kDeleteExtendNoGroup, group)) return code;
        if (DWORD code = FindExisting(group, pszExtend, kDeleteExtendNotThere, item)) return code;
        if (DWORD code = item.DeleteNode()) return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

DWORD CFileExtendOperator::DeleteGroup(const WCHAR* pszGroup) {
    if (!pszGroup) return QM_ERROR(QMERR_INVALID);
    if (!m_pXmlDoc) return kDeleteGroupNoDocument;
    try {
        FileExtendLock lock;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kDeleteGroupNoRoot;
        CXmlNode group;
        if (DWORD code = FindExisting(root, pszGroup, kDeleteGroupNotThere, group)) return code;
        if (DWORD code = group.DeleteNode()) return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}
