// Typed reads from JSON values through node references, the parse entry that
// turns a received text into a document, and the reader's number parsers.
// None of them throws; a missing node (the null reference) reads as absent.
// Safe for concurrent use on values that no thread changes meanwhile.
#pragma once

#include <string>

#include "frame/JsonDocument.h"

// `out` now points at `value`; returns `out`.
inline JsonNodeRef& JsonMakeNodeRef(JsonValue& value, JsonNodeRef& out) {
    out = JsonNodeRef(&value);
    return out;
}
inline JsonNodeRef& JsonCopyNodeRef(JsonNodeRef& out, const JsonNodeRef& source) {
    out = source;
    return out;
}

// False when the node is missing or not a boolean; else *pOut = 0 or 1.
bool JsonGetBool(JsonNodeRef node, BYTE* pOut);
// False when the node is missing or not a string; else the text is copied.
bool JsonGetWString(JsonNodeRef node, std::u16string& out);
// True when the node is a string shorter than `capacity` characters, copied
// with its terminator; otherwise the buffer is left untouched.
bool JsonGetString(JsonNodeRef node, WCHAR* pBuffer, int capacity);
// False when the node is missing or not a number; else the low 32 bits of the
// integer, or of a double truncated toward zero (0 for one outside the 64-bit
// range, as the conversion of the platform gives).
bool JsonGetInt(JsonNodeRef node, DWORD* pOut);
// As JsonGetInt, but false also for a double outside the 64-bit range (or
// not a number at all), whose conversion would be undefined: its low 32
// bits would mean nothing.
bool ReadJsonNumberU32(JsonNodeRef node, DWORD* pOut);
// False when the node is missing or null or pOut is null; else *pOut becomes
// a deep copy of the node.
bool JsonGetValue(JsonNodeRef node, JsonValue* pOut);
// 0 for a missing or null node, the size of an array or object, else 1.
DWORD JsonGetCount(JsonNodeRef node);
// True when the node is an object holding the key.
bool JsonRefHasKey(JsonNodeRef node, const WCHAR* key);
bool JsonHasKey(JsonValue& value, const WCHAR* key);

// Resets the document, then reads its root from byteLength / 2 characters of
// the text; a text that does not parse leaves the root null. Returns `doc`.
JsonDocument& ParseJsonText(JsonDocument& doc, const WCHAR* text, int byteLength);

// wcstoul with the fixed numeric conventions and a 32-bit unsigned long:
// leading blanks, an optional sign ('-' negates the value modulo 2^32), then
// digits of `base` (2 to 36, or 0: "0x" hexadecimal, a leading "0" octal,
// else decimal; base 16 also takes a "0x" prefix). A value beyond
// 0xFFFFFFFF gives 0xFFFFFFFF, whatever its sign. *ppEnd (when not null)
// receives the end of the number, or `text` when there is none or the base
// is not valid (result 0).
DWORD ParseUnsignedEnglish(const WCHAR* text, const WCHAR** ppEnd, int base);
// wcstod with the fixed numeric conventions ('.' as decimal point) whatever
// the process locale. *ppEnd (when not null) receives the end of the number,
// or `text` when there is none.
double ParseDoubleEnglish(const WCHAR* text, const WCHAR** ppEnd);
