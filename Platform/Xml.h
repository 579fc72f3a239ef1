// The XML DOM the library reads and writes its XML files with: a document
// read from a file and saved to one, and nodes, which are values that refer
// to elements inside their document. Over libxml2.
//
// A file is read as UTF-8 whatever it declares, without the network, without
// loading any DTD or external entity and without expanding entities: an
// entity reference in an attribute reads as the reference itself ("&name;").
// Attribute values are zero-terminated UTF-8. Results are the library's
// result codes (QMResult.h); an attribute length asked without a buffer
// answers error 588 (0x24C) with the length, the terminator included, and a
// missing attribute error 551.
//
// A document may also be parsed from UTF-16 text in memory and written back
// as such text; its encoding declaration is ignored, and the same rules hold:
// no network, no DTD, no entity substitution, the parser's depth limit.
//
// Thread promises: a document and its nodes are used by one thread at a
// time; distinct documents are independent. A node must not outlive its
// document, nor be used once its element (or one above it) was deleted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "QMTypes.h"

struct _xmlDoc;
struct _xmlNode;

class QM_API CXmlNode {
public:
    CXmlNode() = default;

    // Non-zero for a node that refers to an element.
    BOOL NodeValid() const;
    // The first child element; not valid when there is none.
    CXmlNode GetChildrenNode() const;
    // The next element at the same level; not valid at the end.
    CXmlNode GetSiblingNode() const;
    // The attribute's value (UTF-8) into `pBuffer` of `nLength` bytes. With
    // no buffer, or one too small: error 588 and nLength := the length
    // needed, terminator included. Error 551 when there is no such attribute.
    DWORD GetNodeProperty(const char* pszName, char* pBuffer, int& nLength) const;
    // Sets an attribute to a UTF-8 value; error 558 for a value that is not
    // UTF-8 or holds characters XML cannot carry (most control characters).
    DWORD SetNodeProperty(const char* pszName, const char* pszValue);
    // Appends a new child element; `newNode` refers to it. The three last
    // arguments are reserved and must be null.
    DWORD CreateNode(CXmlNode& newNode, const char* pszElement, const char* pszReserved1 = nullptr,
                     const char* pszReserved2 = nullptr, const char* pszReserved3 = nullptr);
    // Removes the element with everything below it; this node is no longer
    // valid afterwards.
    DWORD DeleteNode();
    // The first child element of that name (without a namespace); not valid
    // when there is none.
    CXmlNode FindChildNode(const char* pszName) const;
    // The text of everything below the element, in document order (UTF-8).
    DWORD GetNodeText(std::string& out) const;
    // Replaces everything below the element with one text (UTF-8, stored as
    // text: '<' and '&' are escaped when written); 558 for text XML cannot hold.
    DWORD SetNodeText(const char* pszText);

private:
    friend class CXmlDocument;
    explicit CXmlNode(_xmlNode* pNode) : m_pNode(pNode) {}

    _xmlNode* m_pNode = nullptr;
};

class QM_API CXmlDocument {
public:
    // Files above this size are not read.
    static constexpr size_t kMaxFileSize = size_t{32} << 20;

    CXmlDocument() = default;
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Reads the file (a narrow Z: path) in place of what the document held;
    // the encoding must be "utf-8". 0, or error 554 (0x22A) when the file
    // has a document type declaration, which was not applied: in both cases
    // the document can be used. Error 552 when it cannot be read, 553 when
    // it is not well-formed UTF-8 XML; the document then holds nothing.
    DWORD OpenXmlFile(const char* pszPath, const char* pszEncoding);
    // Parses UTF-16 text in place of what the document held, whatever
    // encoding it declares. 0, or 554 when it has a document type
    // declaration (not applied; the document can be used); 553 when it is
    // not well-formed (a lone surrogate included) or longer than
    // kMaxTextChars, the document then holding nothing.
    static constexpr size_t kMaxTextChars = size_t{1} << 20;
    DWORD LoadXmlText(std::u16string_view text);
    // Drops what the document holds.
    void Clear();
    // The document element; not valid when the document holds nothing.
    CXmlNode GetRootElement() const;
    // The first node of a path "//name/child/...": the first element of that
    // name in document order, then for each further segment the first child
    // of that name. Not valid when a step finds none or the path has another
    // form.
    CXmlNode SelectFirstNode(const char* pszPath) const;
    // The document as UTF-16 text, without an XML declaration; an empty
    // element is written with its end tag ("<xml></xml>").
    DWORD GetXmlText(std::u16string& out) const;
    // Writes the document (encoding "utf-8", declared as spelt) in the
    // file's place in one step: on failure (error 555) the file is as it was.
    DWORD SaveXmlFile(const char* pszPath, const char* pszEncoding);

private:
    _xmlDoc* m_pDoc = nullptr;
};
