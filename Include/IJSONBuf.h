// IJSONBuf: a plain byte buffer that the library hands to engine objects and
// to the command pack when a request or a reply is a variable-length text
// (the schedule JSON, the SQL Server node tree, the deployment settings). The
// data lives on the C heap (malloc), so a module may read it directly.
// Sizes are bytes; a call that stores data answers the number of bytes
// stored, 0 for failure or nothing done. Used by one thread at a time.
#pragma once

#include "QMTypes.h"

// Not reference counted: whoever creates a buffer calls Release once.
class QM_API IJSONBuf {
public:
    // Frees the data and deletes the object.
    virtual void Release() = 0;  // slot 0
    // Replaces the data with a copy of `size` bytes.
    virtual int SetData(const void* pData, int size) = 0;  // slot 1
    // Replaces the data with the text and its terminator.
    virtual int SetString(const WCHAR* pText) = 0;  // slot 2
    // Adds `size` bytes behind the data.
    virtual int Append(const void* pData, int size) = 0;  // slot 3
    // Grows the buffer to `size` bytes, all of them zero (the old contents
    // are not kept); a size not above the length does nothing.
    virtual int Resize(int size) = 0;  // slot 4
    virtual void* GetData() = 0;       // slot 5: null when there is none
    virtual int GetLength() = 0;       // slot 6
    // `size` zero bytes become the data.
    virtual int Alloc(int size) = 0;  // slot 7
    // Copies `size` bytes over the data when `size` equals the length.
    virtual int Overwrite(const void* pData, int size) = 0;  // slot 8

protected:
    ~IJSONBuf() = default;
};
