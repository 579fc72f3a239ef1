#include "Xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <mutex>
#include <string>

#include "FileCopy.h"
#include "QMResult.h"
#include "WideString.h"

namespace {

// No file, DTD or entity outside the document is ever read, whatever a
// document names: the loader every parse in the process falls back on
// refuses them all.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
}

// Not XML_PARSE_NOENT (entities stay references), XML_PARSE_DTDLOAD,
// XML_PARSE_DTDATTR or XML_PARSE_DTDVALID (no DTD is read or applied), nor
// XML_PARSE_HUGE (the parser's size and depth limits hold).
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// In-memory text is handed over as UTF-8 whatever it declares.
constexpr int kTextParseOptions = kParseOptions | XML_PARSE_IGNORE_ENC;

bool IsUtf8Name(const char* pszEncoding) {
    if (!pszEncoding) return false;
    static constexpr char kUtf8[] = "utf-8";
    for (size_t i = 0; i < sizeof kUtf8; ++i) {
        char c = pszEncoding[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != kUtf8[i]) return false;
    }
    return true;
}

bool WidePath(const char* pszPath, std::u16string& out) {
    return pszPath && *pszPath && Utf8ToWideExact(pszPath, out);
}

bool IsElement(const xmlNode* p) {
    return p && p->type == XML_ELEMENT_NODE;
}

const xmlNode* FirstElementFrom(const xmlNode* p) {
    while (p && !IsElement(p)) p = p->next;
    return p;
}

// The attribute without a namespace of exactly that name. Only the
// element's own attributes count: none is taken from a DTD.
const xmlAttr* FindAttribute(const xmlNode* pNode, const char* pszName) {
    for (const xmlAttr* a = pNode->properties; a; a = a->next)
        if (!a->ns && a->name && std::strcmp(reinterpret_cast<const char*>(a->name), pszName) == 0)
            return a;
    return nullptr;
}

// The attribute's value as written: text as it is, an entity reference as
// "&name;" (never its replacement text).
std::string AttributeValue(const xmlAttr* pAttr) {
    std::string value;
    for (const xmlNode* c = pAttr->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE && c->content) {
            value += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ENTITY_REF_NODE && c->name) {
            value += '&';
            value += reinterpret_cast<const char*>(c->name);
            value += ';';
        }
    }
    return value;
}

// True for UTF-8 text made only of characters an XML 1.0 document can hold.
bool IsXmlText(const char* pszValue) {
    std::u16string wide;
    if (!Utf8ToWideExact(pszValue, wide)) return false;
    for (char16_t c : wide) {
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
        if (c == 0xFFFE || c == 0xFFFF) return false;
    }
    return true;
}

bool IsXmlName(const char* pszName) {
    return pszName && *pszName && IsXmlText(pszName) &&
           xmlValidateName(reinterpret_cast<const xmlChar*>(pszName), 0) == 0;
}

bool IsNamed(const xmlNode* p, std::string_view name) {
    return IsElement(p) && !p->ns && p->name && name == reinterpret_cast<const char*>(p->name);
}

xmlNode* FirstChildNamed(xmlNode* pParent, std::string_view name) {
    for (xmlNode* c = pParent ? pParent->children : nullptr; c; c = c->next)
        if (IsNamed(c, name)) return c;
    return nullptr;
}

// The first element of that name in document order, without recursion.
xmlNode* FirstDescendantNamed(xmlNode* pTop, std::string_view name) {
    xmlNode* p = pTop;
    while (p) {
        if (IsNamed(p, name)) return p;
        if (p->children && p->type == XML_ELEMENT_NODE) {
            p = p->children;
            continue;
        }
        while (p && !p->next) {
            p = p->parent;
            if (!p || p == pTop || p->type == XML_DOCUMENT_NODE) return nullptr;
        }
        if (p) p = p->next;
    }
    return nullptr;
}

}  // namespace

// --- Nodes.

BOOL CXmlNode::NodeValid() const {
    return IsElement(m_pNode) ? TRUE : FALSE;
}

CXmlNode CXmlNode::GetChildrenNode() const {
    if (!NodeValid()) return CXmlNode();
    return CXmlNode(const_cast<xmlNode*>(FirstElementFrom(m_pNode->children)));
}

CXmlNode CXmlNode::GetSiblingNode() const {
    if (!NodeValid()) return CXmlNode();
    return CXmlNode(const_cast<xmlNode*>(FirstElementFrom(m_pNode->next)));
}

DWORD CXmlNode::GetNodeProperty(const char* pszName, char* pBuffer, int& nLength) const {
    if (!NodeValid()) return QM_ERROR(QMERR_XML_NO_NODE);
    if (!pszName) return QM_ERROR(QMERR_INVALID);
    const xmlAttr* pAttr = FindAttribute(m_pNode, pszName);
    if (!pAttr) return QM_ERROR(QMERR_XML_NO_ATTRIBUTE);
    const std::string value = AttributeValue(pAttr);
    // The parser's own limits keep a value far below this.
    if (value.size() >= 0x7FFFFFFFu) return QM_ERROR(QMERR_XML_VALUE);
    const int needed = static_cast<int>(value.size() + 1);
    if (!pBuffer || nLength < needed) {
        nLength = needed;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    std::memcpy(pBuffer, value.c_str(), value.size() + 1);
    return 0;
}

DWORD CXmlNode::SetNodeProperty(const char* pszName, const char* pszValue) {
    if (!NodeValid()) return QM_ERROR(QMERR_XML_NO_NODE);
    if (!pszName || !pszValue) return QM_ERROR(QMERR_INVALID);
    if (!IsXmlName(pszName) || !IsXmlText(pszValue)) return QM_ERROR(QMERR_XML_VALUE);
    // The value is stored as text: '&' or '<' in it are escaped when saved.
    if (!xmlSetProp(m_pNode, reinterpret_cast<const xmlChar*>(pszName),
                    reinterpret_cast<const xmlChar*>(pszValue)))
        return QM_ERROR(QMERR_ALLOC);
    return 0;
}

DWORD CXmlNode::CreateNode(CXmlNode& newNode, const char* pszElement, const char* pszReserved1,
                           const char* pszReserved2, const char* pszReserved3) {
    if (!NodeValid()) return QM_ERROR(QMERR_XML_NO_NODE);
    if (pszReserved1 || pszReserved2 || pszReserved3) return QM_ERROR(QMERR_NOT_SUPPORTED);
    if (!IsXmlName(pszElement)) return QM_ERROR(QMERR_XML_VALUE);
    xmlNode* pChild =
        xmlNewChild(m_pNode, nullptr, reinterpret_cast<const xmlChar*>(pszElement), nullptr);
    if (!pChild) return QM_ERROR(QMERR_ALLOC);
    newNode = CXmlNode(pChild);
    return 0;
}

DWORD CXmlNode::DeleteNode() {
    if (!NodeValid()) return QM_ERROR(QMERR_XML_NO_NODE);
    xmlUnlinkNode(m_pNode);
    xmlFreeNode(m_pNode);
    m_pNode = nullptr;
    return 0;
}

CXmlNode CXmlNode::FindChildNode(const char* pszName) const {
    if (!NodeValid() || !pszName || !*pszName) return CXmlNode();
    return CXmlNode(FirstChildNamed(m_pNode, pszName));
}

DWORD CXmlNode::GetNodeText(std::string& out) const {
    if (!NodeValid()) return QM_ERROR(QMERR_XML_NO_NODE);
    xmlChar* pText = xmlNodeGetContent(m_pNode);
    try {
        out.assign(pText ? reinterpret_cast<const char*>(pText) : "");
    } catch (...) {
        if (pText) xmlFree(pText);
        return QM_ERROR(QMERR_ALLOC);
    }
    if (pText) xmlFree(pText);
    return 0;
}

DWORD CXmlNode::SetNodeText(const char* pszText) {
    if (!NodeValid()) return QM_ERROR(QMERR_XML_NO_NODE);
    if (!pszText) return QM_ERROR(QMERR_INVALID);
    if (!IsXmlText(pszText)) return QM_ERROR(QMERR_XML_VALUE);
    // Everything below goes; the text is added as it stands (no entity
    // references are read out of it).
    xmlNodeSetContent(m_pNode, nullptr);
    if (*pszText) xmlNodeAddContent(m_pNode, reinterpret_cast<const xmlChar*>(pszText));
    return 0;
}

// --- Documents.

CXmlDocument::~CXmlDocument() {
    if (m_pDoc) xmlFreeDoc(m_pDoc);
}

DWORD CXmlDocument::OpenXmlFile(const char* pszPath, const char* pszEncoding) {
    if (m_pDoc) {
        xmlFreeDoc(m_pDoc);
        m_pDoc = nullptr;
    }
    std::u16string path;
    if (!WidePath(pszPath, path)) return QM_ERROR(QMERR_INVALID);
    if (!IsUtf8Name(pszEncoding)) return QM_ERROR(QMERR_NOT_SUPPORTED);
    std::string content;
    if (!QMReadWholeFile(path.c_str(), kMaxFileSize, content)) return QM_ERROR(QMERR_XML_READ);
    InitOnce();
    // The encoding is given, so a declaration of another one is not obeyed.
    m_pDoc = xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, "UTF-8",
                           kParseOptions);
    if (!m_pDoc) return QM_ERROR(QMERR_XML_PARSE);
    // A declared DTD, internal or external, was neither read nor applied:
    // the caller may want to know that its defaults and entities are absent.
    return m_pDoc->intSubset || m_pDoc->extSubset ? QM_ERROR(QMERR_XML_DTD_IGNORED) : 0;
}

void CXmlDocument::Clear() {
    if (m_pDoc) xmlFreeDoc(m_pDoc);
    m_pDoc = nullptr;
}

DWORD CXmlDocument::LoadXmlText(std::u16string_view text) {
    Clear();
    if (text.size() > kMaxTextChars) return QM_ERROR(QMERR_XML_PARSE);
    std::string utf8;
    if (!WideToUtf8Exact(text, utf8)) return QM_ERROR(QMERR_XML_PARSE);
    InitOnce();
    m_pDoc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                           kTextParseOptions);
    if (!m_pDoc) return QM_ERROR(QMERR_XML_PARSE);
    return m_pDoc->intSubset || m_pDoc->extSubset ? QM_ERROR(QMERR_XML_DTD_IGNORED) : 0;
}

CXmlNode CXmlDocument::SelectFirstNode(const char* pszPath) const {
    if (!m_pDoc || !pszPath) return CXmlNode();
    std::string_view path(pszPath);
    if (path.size() < 3 || path.substr(0, 2) != "//") return CXmlNode();
    path.remove_prefix(2);
    xmlNode* pNode = nullptr;
    bool bFirst = true;
    while (true) {
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment.empty()) return CXmlNode();
        pNode = bFirst ? FirstDescendantNamed(xmlDocGetRootElement(m_pDoc), segment)
                       : FirstChildNamed(pNode, segment);
        if (!pNode) return CXmlNode();
        bFirst = false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return CXmlNode(pNode);
}

DWORD CXmlDocument::GetXmlText(std::u16string& out) const {
    if (!m_pDoc) return QM_ERROR(QMERR_NO_DOCUMENT);
    xmlBufferPtr pBuffer = xmlBufferCreate();
    if (!pBuffer) return QM_ERROR(QMERR_ALLOC);
    DWORD code = 0;
    xmlSaveCtxtPtr pSave = xmlSaveToBuffer(pBuffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY);
    if (!pSave || xmlSaveDoc(pSave, m_pDoc) < 0) code = QM_ERROR(QMERR_ALLOC);
    if (pSave) xmlSaveClose(pSave);
    if (!code) {
        std::string_view text(reinterpret_cast<const char*>(xmlBufferContent(pBuffer)),
                              static_cast<size_t>(xmlBufferLength(pBuffer)));
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        try {
            out = Utf8ToWide(text);
        } catch (...) {
            code = QM_ERROR(QMERR_ALLOC);
        }
    }
    xmlBufferFree(pBuffer);
    return code;
}

CXmlNode CXmlDocument::GetRootElement() const {
    return CXmlNode(m_pDoc ? xmlDocGetRootElement(m_pDoc) : nullptr);
}

DWORD CXmlDocument::SaveXmlFile(const char* pszPath, const char* pszEncoding) {
    if (!m_pDoc) return QM_ERROR(QMERR_NO_DOCUMENT);
    std::u16string path;
    if (!WidePath(pszPath, path)) return QM_ERROR(QMERR_INVALID);
    if (!IsUtf8Name(pszEncoding)) return QM_ERROR(QMERR_NOT_SUPPORTED);
    xmlChar* pText = nullptr;
    int cbText = 0;
    // The declaration names the encoding as the caller spelt it.
    xmlDocDumpFormatMemoryEnc(m_pDoc, &pText, &cbText, pszEncoding, 1);
    if (!pText || cbText < 0) {
        if (pText) xmlFree(pText);
        return QM_ERROR(QMERR_ALLOC);
    }
    const bool bSaved = QMReplaceWholeFile(path.c_str(), pText, static_cast<size_t>(cbText));
    xmlFree(pText);
    return bSaved ? 0 : QM_ERROR(QMERR_XML_WRITE);
}
