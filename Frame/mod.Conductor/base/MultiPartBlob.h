// CMultiPartBlob: several byte blocks, each under a small tag, packed into one
// buffer that travels to the back end as a single request and comes back as a
// stored task. Layout: the parts back to back, an index of 12-byte entries
// {offset, size, tag} in ascending tag order, and a 12-byte trailer
// {0x123ABC, index offset, entry count}. One owner; not for concurrent use.
#pragma once

#include <map>
#include <memory>

#include "QMTypes.h"

// Tags of the parts the library sends and reads.
enum : DWORD {
    MULTIPART_TAG_RESERVED = 0,        // stored, never indexed (the index and trailer)
    MULTIPART_TAG_TASK = 1,            // the main request or task record
    MULTIPART_TAG_DEVICE_TRIGGER = 2,  // the 88-byte device-trigger record
    MULTIPART_TAG_EXTRA = 3,           // the schedule JSON or other extra data
};

constexpr DWORD MULTIPART_MAGIC = 0x123ABC;

class CMultiPartBlob {
public:
    CMultiPartBlob();
    ~CMultiPartBlob();
    CMultiPartBlob(const CMultiPartBlob&) = delete;
    CMultiPartBlob& operator=(const CMultiPartBlob&) = delete;

    // Appends a copy of the part. Nothing happens (and 0 is answered) for a
    // null or empty part or a tag already present: the first part of a tag
    // wins. A part that cannot be stored (out of memory, or the buffer would
    // pass 4 GiB) is not added, answers error 8 and makes the next `Pack`
    // fail too, so that a request never goes out without one of its parts.
    DWORD AddPart(DWORD dwTag, const void* pData, DWORD dwSize);

    // Writes the index and the trailer behind the parts and hands out the
    // whole buffer, which the container keeps owning until the next
    // `AddPart`, `Load` or its destruction. Nothing is written (answer 0)
    // when an out pointer is null or no tagged part is held; error 8 and
    // nothing written when a part was lost since the last `Load` or the index
    // cannot be stored. Packing twice gives the same bytes.
    DWORD Pack(void** ppData, DWORD* pdwSize);

    // Replaces the contents by a copy of a packed buffer (null or size 0:
    // empty). A buffer without a sound trailer leaves the index empty;
    // entries that reach past the index, and parts that share bytes with
    // another, are dropped, so `GetPart` only ever copies one part's own
    // bytes from inside the buffer. Error 8 (and an empty container) when
    // the copy cannot be allocated.
    DWORD Load(const void* pBuffer, DWORD dwSize);

    // With a null out buffer: *pdwSize = the part's size. Otherwise copies
    // the part when *pdwSize holds it (*pdwSize unchanged). False for a null
    // size, an unknown tag or a short buffer (nothing copied then).
    bool GetPart(DWORD dwTag, void* pOut, DWORD* pdwSize) const;

private:
    struct Entry {
        DWORD dwOffset;
        DWORD dwSize;
        DWORD dwTag;
    };

    // Grows the buffer so that dwMore bytes fit behind the used ones.
    bool Reserve(DWORD dwMore);

    std::unique_ptr<BYTE[]> m_pData;
    std::map<DWORD, Entry> m_index;
    DWORD m_dwUsed = 0;
    DWORD m_dwCapacity = 0;
    bool m_bLostPart = false;  // an AddPart failed since the last Load
};
