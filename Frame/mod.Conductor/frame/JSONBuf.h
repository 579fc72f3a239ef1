// CJSONBuf: the library's IJSONBuf, a byte buffer on the C heap that engine
// modules may read directly. No reference count: the creator releases it
// once. A live buffer counts in the module-wide count, since its code must
// stay loaded until it is released. Not locked: used by one thread at a time.
#pragma once

#include "IJSONBuf.h"
#include "frame/ModuleCount.h"

class CJSONBuf : public IJSONBuf {
public:
    CJSONBuf() { ModuleAddRef(); }
    CJSONBuf(const CJSONBuf&) = delete;
    CJSONBuf& operator=(const CJSONBuf&) = delete;

    void Release() override;

    int SetData(const void* pData, int size) override;
    int SetString(const WCHAR* pText) override;
    int Append(const void* pData, int size) override;
    int Resize(int size) override;
    void* GetData() override { return m_pData; }
    int GetLength() override { return m_nLength; }
    int Alloc(int size) override;
    int Overwrite(const void* pData, int size) override;

protected:
    virtual ~CJSONBuf();  // slot 9

private:
    // True when [pData, pData + size) overlaps the buffer's own memory.
    bool IsOwnMemory(const void* pData, int size) const;
    // Puts `pNew` of `size` bytes in place of the data.
    void Replace(void* pNew, int size);

    BYTE* m_pData = nullptr;
    int m_nLength = 0;
};

// A new buffer; size 0 gives one without data, size above 0 that many zero
// bytes. Null for a negative size or when memory runs out.
IJSONBuf* CreateJSONBuf(int size);
