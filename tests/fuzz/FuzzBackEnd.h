// What the back-end harnesses share: the fuzz input read as a stream of
// answers, a command pack whose every slot answers from it, and a logger
// that formats every line as the real one would and keeps nothing. Included
// by one harness source each (it defines the library's logger functions).
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ICommandPack.h"
#include "IJSONBuf.h"
#include "ILog.h"
#include "Platform.h"
#include "TaskInfo.h"
#include "frame/CodeLog.h"
#include "frame/ExitStop.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
// Set only by compilers that know __has_feature and report the address sanitizer. CheckRoom's look
// at the whole buffer depends on it; without it only null pointers are caught there.
#define FUZZ_HAS_ASAN 1
#endif
#endif

namespace fuzz_backend {

// The input as a stream; past its end every read gives zeros. Answers may be
// asked for from the library's worker threads, hence the lock.
class Input {
public:
    // Keeps the pointer, not a copy, so the bytes must stay alive for every read made before the
    // next Reset. Reading starts again at the first byte.
    void Reset(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> g(m_lock);
        m_data = data;
        m_size = size;
        m_at = 0;
    }
    // Builds the number with the low byte first: bytes 34 12 (hex) read with cb = 2 give 0x1234,
    // and if only 34 is left the result is 0x34. cb must be at most 4, since the shift of a 32-bit
    // value has to stay below 32.
    uint32_t Number(size_t cb) {
        std::lock_guard<std::mutex> g(m_lock);
        uint32_t v = 0;
        for (size_t i = 0; i < cb && m_at < m_size; ++i) v |= uint32_t{m_data[m_at++]} << (8 * i);
        return v;
    }
    // Copies up to cb bytes of the input into p; the number copied.
    size_t Bytes(void* p, size_t cb) {
        std::lock_guard<std::mutex> g(m_lock);
        // m_at does not pass m_size, so the subtraction cannot wrap. When the input runs short,
        // the rest of p keeps what it held before, and the caller learns this only from the
        // returned count.
        const size_t n = std::min(cb, m_size - m_at);
        // Skipped for n = 0 because memcpy must not be given a null pointer even for no bytes, and
        // m_data is null until the first Reset.
        if (n) std::memcpy(p, m_data + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::mutex m_lock;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
};

// One shared stream for all answers, created on first use. The order in which the calls below draw
// from it decides what each of them gets, so an added, dropped or moved read changes the meaning
// of every stored input.
inline Input& TheInput() {
    static Input input;
    return input;
}

// A text of up to cchMax characters from the input, without a NUL inside.
inline std::u16string InputText(size_t cchMax) {
    // The remainder gives a length from 0 to cchMax: with cchMax = 10, the number 25 becomes 25 %
    // 11 = 3. The text starts as NULs, so characters beyond the end of the input are turned into
    // 'x' below and the chosen length still holds.
    std::u16string text(TheInput().Number(2) % (cchMax + 1), u'\0');
    TheInput().Bytes(text.data(), text.size() * sizeof(char16_t));
    // A NUL inside would end the text early for code that takes it as a C string, while size()
    // would still report the full length.
    for (char16_t& ch : text)
        if (ch == 0) ch = u'x';
    return text;
}

// A common context of the input's bytes where requests read it: the two
// u16 at 3548 and, as the input says, a text at 1392 that need not end.
inline std::unique_ptr<BYTE[]> InputCommonContext() {
    // make_unique clears the block, so everything outside the two ranges filled below reads as
    // zero.
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    TheInput().Bytes(context.get() + 3548, 4);
    // The argument is worked out before Bytes runs, so one input byte is spent on the choice
    // first. 520 bytes are 260 characters, and with no terminator added the text can run on into
    // whatever follows it. The range ends at 1912, well before the two numbers at 3548.
    TheInput().Bytes(context.get() + 1392, (TheInput().Number(1) & 1) ? 520 : 0);
    return context;
}

// An item filter of the input's bytes in a buffer exactly its size, set
// through SetFilter or SetFilterCounted as the input says.
template <class C>
void SetInputFilter(C* obj) {
    // Sizes run from 0 to 8191, so empty and cut-off filters come up as well.
    const size_t cb = TheInput().Number(2) % 8192;
    // Allocated at exactly cb bytes so that the sanitizer catches a read one byte past the end; a
    // rounded-up buffer would hide it. For cb = 0 one byte is allocated while the size passed on
    // stays 0. The block is freed on return, so an object that kept the pointer would be caught at
    // its next use.
    std::unique_ptr<BYTE[]> blob(new BYTE[cb ? cb : 1]);
    TheInput().Bytes(blob.get(), cb);
    if (TheInput().Number(1) & 1)
        obj->SetFilterCounted(blob.get(), static_cast<DWORD>(cb));
    else
        obj->SetFilter(blob.get(), static_cast<DWORD>(cb));
}

// A result code from the input: success, "more data" (error 8, which some
// readers answer with a second request), or any code.
inline DWORD NextCode() {
    // The two low bits choose: 1 gives "more data", 2 takes four more bytes as the code, 0 and 3
    // give success. A byte of 0x06, for example, leads to a free code. Reads past the end give 0,
    // so a used-up input answers success from then on.
    switch (TheInput().Number(1) & 3) {
        case 1:
            return 0x00517008;
        case 2:
            return TheInput().Number(4);
        default:
            return 0;
    }
}

// A text field of an output record must end inside its field.
template <size_t N>
void CheckTerminated(const WCHAR (&field)[N]) {
    // N comes from the array type, so the bound follows the field's declaration and a bare pointer
    // does not compile. The abort is what makes the fuzzer report the input.
    if (WideLengthBounded(field, N) >= N) std::abort();
}

// The buffer the library handed over must be as large as it says.
inline void CheckRoom(const void* p, size_t cb) {
    // A size of 0 passes with any pointer, null included; callers use that for optional buffers.
    if (!cb) return;
    if (!p) std::abort();
#ifdef FUZZ_HAS_ASAN
    // Looks at the whole range without reading its contents, so a buffer that is too short is
    // caught even if the answer would fill only its first bytes. The sanitizer's function takes a
    // non-const pointer, hence the cast.
    if (__asan_region_is_poisoned(const_cast<void*>(p), cb)) std::abort();
#endif
}

// An answer into a reply of `room` bytes: a code, then a length and as many
// reply bytes from the input, never more than the room.
inline DWORD Answer(void* pReply, size_t room) {
    // The full room is checked first, whatever length the input picks afterwards.
    CheckRoom(pReply, room);
    const DWORD code = NextCode();
    // Two bytes give at most 65535, so in a larger reply only the first part can be filled.
    // Whatever lies past cb keeps the caller's own bytes, and a failure code can come along with
    // data: the library has to cope with both.
    const size_t cb = std::min<size_t>(TheInput().Number(2), room);
    if (pReply && cb) TheInput().Bytes(pReply, cb);
    return code;
}

inline size_t RoomOf(const CommandHeader* pHeader) {
    // The header arrives as an untyped pointer in the slots, so it is copied out rather than read
    // in place, which would need proper alignment. A null header aborts, as no slot that calls
    // this may go without one.
    if (!pHeader) std::abort();
    CommandHeader h;
    std::memcpy(&h, pHeader, sizeof h);
    // 64u << 20 is 67108864 bytes. Testing the 64-bit size first also means that the cast below
    // loses nothing.
    if (h.u64Size > (64u << 20)) std::abort();  // no request offers that much
    return static_cast<size_t>(h.u64Size);
}
inline size_t RoomOf(const _QM_REQ_HEADER* pHeader) {
    // The same for the other header type, whose size field is returned as it stands, without an
    // upper bound. Which header a slot gets is fixed by the cast at its call, and the two must not
    // be mixed up, as their size fields differ.
    if (!pHeader) std::abort();
    _QM_REQ_HEADER h;
    std::memcpy(&h, pHeader, sizeof h);
    return h.dwSize;
}

// Every slot answers from the input; the requests' records are read whole,
// so a request shorter than its slot's record is caught.
class FuzzCommandPack : public ICommandPack {
public:
    // Off by default, so slots 7 and 12 then answer with a bare code and leave their arguments
    // alone. It is read without a lock, so it belongs set before calls start.
    bool m_bConsole = false;
    // No references are counted: Release deletes nothing, so the pack must be kept alive by
    // whoever created it.
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    // Refuses every interface and leaves the output pointer untouched.
    DWORD QueryInterface(DWORD, void**) override { return 0x00517002; }
    DWORD RegisterCallback(PFN_CONDUCTOR_CALLBACK, void*) override { return NextCode(); }
    // sizeof looks only at the type, so a null p gets as far as CheckRoom, which aborts on it.
    DWORD Connect(const _CONNECT_INFO* p) override { return Read(p, sizeof *p); }
    DWORD Disconnect() override { return NextCode(); }
    // With m_bConsole set, slots 7 and 12 are the console's: the array of
    // 200 computer records and its count, the agent's own record.
    DWORD ForwardCall(UINT64 a, UINT64 b) override {
        if (!m_bConsole) return NextCode();
        // In this mode the two 64-bit arguments are really addresses: a is the record array and b
        // its count, which must come in as 200, the room of the array.
        auto* pCount = reinterpret_cast<DWORD*>(b);
        if (!pCount || *pCount != 200) std::abort();
        // The array is 200 * 216 = 43200 bytes, which a two-byte length can still cover in full.
        // The count written back afterwards is any 32-bit number and may exceed 200, so the
        // caller's own bound is put to the test.
        const DWORD code = Answer(reinterpret_cast<void*>(a), 200 * 216);
        *pCount = TheInput().Number(4);
        return code;
    }
    DWORD StopAll() override { return NextCode(); }
    DWORD ForwardEngineQuery(void* a, void* b, int32_t) override {
        if (!m_bConsole) return NextCode();
        // The text in a has to end within its 64 bytes; strnlen stops there and does not run on
        // through a text without an end.
        if (!a || strnlen(static_cast<const char*>(a), 64) >= 64) std::abort();
        return Answer(b, 216);
    }
    DWORD ConsoleLogout() override { return NextCode(); }
    // The back end's connection record need not hold a terminated name.
    DWORD ConsoleQuery14(void* r) override { return Answer(r, 68); }
    // No request record goes with this slot: size 0 makes Disk skip the request and check only the
    // reply against the room in the header.
    DWORD BrowseFolderOpen(const void* h, void* r, DWORD) override { return Disk(h, nullptr, 0, r); }
    DWORD BrowseFolderNext(DWORD) override { return NextCode(); }
    // A number passed to Read or CheckRoom is the size of the record that this slot takes. When a
    // record changes its size, the number must change with it, or a short request slips through or
    // a good one aborts.
    DWORD SubmitNamedRequest(const void* p, DWORD, DWORD) override { return Read(p, 564); }
    DWORD SubmitNamedFlagRequest(const void* p, DWORD, DWORD) override { return Read(p, 548); }
    DWORD BrowseFolderOp23(const void* h, void* r, DWORD) override { return Disk(h, nullptr, 0, r); }
    DWORD BrowseFolderOp24(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 520, r);
    }
    DWORD ConnectFolder(DWORD, const void* p, DWORD) override { return Read(p, 1132); }
    DWORD ConnectNetworkPath(DWORD, const void* p, DWORD, BYTE) override { return Read(p, 1132); }
    DWORD BrowseFolderOp28(DWORD, const void* q, DWORD) override { return Read(q, 544); }
    DWORD BrowseFolderOp29(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 8, r);
    }
    DWORD DiskListOp30(DWORD, DWORD) override { return NextCode(); }
    DWORD DiskListOp31(DWORD, DWORD) override { return NextCode(); }
    DWORD DiskListOp34(const void* h, void* r, DWORD) override { return Disk(h, nullptr, 0, r); }
    DWORD GetAllDiskInfo(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 8, r);
    }
    DWORD GetAllPartitionInfo(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 12, r);
    }
    DWORD BrowseFolderOp37(const void* h, void* r, DWORD) override { return Disk(h, nullptr, 0, r); }
    DWORD DiskListOp39(DWORD, DWORD, DWORD) override { return NextCode(); }
    DWORD GetDiskInfo(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 8, r);
    }
    DWORD DiskListOp41(const void* h, DWORD, void* r, DWORD) override {
        return Disk(h, nullptr, 0, r);
    }
    DWORD DiskListOp42(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 12, r);
    }
    DWORD DiskListOp45(const void* h, _LAYOUT_BLOB_REQUEST q, void* r, DWORD) override {
        // The room named in the request lies behind the reply's size field.
        if (RoomOf(static_cast<const CommandHeader*>(h)) < size_t{q.dwSize} + 4) std::abort();
        return Disk(h, nullptr, 0, r);
    }
    DWORD GetPartitionClusterBounds(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 12, r);
    }
    // Here the caller states the size, and what is checked is that its buffer really holds cb
    // bytes. DiskManagerRun0 below takes a record of fixed size instead.
    DWORD DiskManagerRun2(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD DiskManagerRun0(DWORD, const void* p, DWORD) override { return Read(p, 6576); }
    DWORD DiskManagerRun1(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD CreateBootMedia(DWORD, const void* p, DWORD) override { return Read(p, 7992); }
    DWORD ListBootMediaDrives(const void* h, DWORD, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    // With room 0 nothing is written, but Answer still draws a length after the code, two input
    // bytes more than a plain NextCode.
    DWORD DismountImage(DWORD, DWORD, DWORD) override { return Answer(nullptr, 0); }
    DWORD GetMountedImages(const void* h, DWORD, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    // The image slots go through Image, which takes the room from a _QM_REQ_HEADER, where the disk
    // slots use a CommandHeader.
    DWORD GetImageVersionCount(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 752, r);
    }
    DWORD GetImageVersionList(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 756, r);
    }
    DWORD GetImageInfo(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 752, r);
    }
    DWORD GetImagePartitionTable(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 788, r);
    }
    DWORD GetImageText(const void* h, const void* q, void* r, DWORD) override {
        // The header counts the room in wide characters.
        CheckRoom(q, 752);
        // A header that says 260 stands for 520 bytes of room; taken as bytes, half of the buffer
        // would go unchecked.
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)) * sizeof(WCHAR));
    }
    DWORD GetImageVersionFiles(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 756, r);
    }
    DWORD ScheduleOp62(DWORD, const void* q, DWORD) override { return Read(q, 752); }
    DWORD CheckImageKind2(DWORD, const void* p, DWORD) override { return Read(p, 7540); }
    DWORD CheckImageKind1(DWORD, const void* p, DWORD) override { return Read(p, 7540); }
    DWORD GetImageOSVersion(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 7337, r);
    }
    DWORD ConvertImageToVirtualDisk(DWORD, const void* p, DWORD) override { return Read(p, 9692); }
    DWORD UpdateTaskDestination(DWORD, const void* q, DWORD) override { return Read(q, 7984); }
    DWORD SetImageSearchFilter(DWORD, const void* q, DWORD cb, DWORD) override {
        return Read(q, cb);
    }
    DWORD GetImageSearchResults(const void* h, DWORD cb, void* r, DWORD) override {
        // The room comes from the cb argument here, so the header is only checked to be 8 bytes
        // long and its contents are not used.
        CheckRoom(h, 8);
        return Answer(r, cb);
    }
    DWORD ExchangeRestoreOp73(DWORD, const void* q, DWORD) override { return Read(q, 664); }
    DWORD SetRestoreTargetPath(DWORD, const void* q, DWORD) override { return Read(q, 520); }
    DWORD CheckBackupDestination(DWORD, const void* q, void*) override { return Read(q, 688); }
    DWORD GetPathAccount(const void* h, const void* q, void* r, DWORD) override {
        // Only the check of the 544 request bytes counts: the code that Read draws is dropped and
        // Answer draws the one returned. The extra draw is still part of the input's layout, so
        // swapping in CheckRoom would shift all later answers.
        Read(q, 272 * sizeof(WCHAR));
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD SubmitImageBlock32(DWORD, const void* q, DWORD) override { return Read(q, 32); }
    DWORD GetDiskAdjustSize(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 792, r);
    }
    DWORD GetImageType(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 752, r);
    }
    DWORD ScheduleOp81(const void* h, const void* q, void* r, DWORD) override {
        // CheckRoom, unlike Read, draws nothing from the input, so the reply starts with the next
        // unread byte.
        CheckRoom(q, 784);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD GetImagePartitionBounds(const void* h, const void* q, void* r, DWORD) override {
        return Image(h, q, 796, r);
    }
    DWORD StartDiskBackup(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD SaveDiskBackupTask(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD StartDiskRestore(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD StartRestoreToVirtualDisk(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD StartP2VConversion(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD StartFileBackup(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD SaveFileBackupTask(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD StartFileRestore(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD StartDiskClone(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD MountImage(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD GetProgressInfo(const void* h, DWORD, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    // The one request here that may be null: then there is no record to check and a bare code is
    // the answer.
    DWORD Stop(DWORD, DWORD, const void* q, DWORD) override { return q ? Read(q, 20) : NextCode(); }
    DWORD RenameTask(DWORD, const void* q, DWORD, DWORD) override { return Read(q, 160); }
    DWORD SetPathAccount(DWORD, const void* q) override { return Read(q, 1128); }
    DWORD GetTask(const void* h, const void* q, void* r, DWORD) override {
        // Read draws a code that is thrown away, then Answer draws the real one, as in
        // GetPathAccount.
        Read(q, 16);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD OpenTaskForEdit(const void* h, const void* q, void* r, DWORD) override {
        Read(q, 4315);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD BackupCommand105(DWORD, const void*, void*) override { return NextCode(); }
    DWORD BackupQuery106(DWORD, const void* q, DWORD cb, void*) override { return Read(q, cb); }
    DWORD QueryBackupBlock64(const void* h, void* r) override {
        CheckRoom(h, 12);
        return Answer(r, 64);
    }
    // The reply is a single 4-byte count of fixed size, so the header is not looked at.
    DWORD GetTaskCount(const void*, const void* q, void* r, DWORD) override {
        Read(q, 20);
        return Answer(r, 4);
    }
    DWORD GetTaskRecords(const void* h, const void* q, void* r, DWORD) override {
        Read(q, 28);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD ScheduleOp110(DWORD, void* r, DWORD) override { return Answer(r, 520); }
    DWORD ScheduleOp111(DWORD, const void* q, DWORD) override { return Read(q, 20); }
    DWORD DeleteTask(DWORD, const void* q, DWORD) override { return Read(q, 24); }
    DWORD RunTask(DWORD, const void* q, DWORD) override { return Read(q, 20); }
    DWORD ScheduleOp114(DWORD, const void* q, DWORD) override { return Read(q, 16); }
    // The reply has the fixed size of the common context, whatever the header says.
    DWORD GetCommonContext(const void*, void* r, DWORD) override {
        return Answer(r, QM_COMMON_CONTEXT_SIZE);
    }
    DWORD RootRequestReloadContext(DWORD, DWORD) override { return NextCode(); }
    DWORD RootRequestNoData(DWORD, DWORD) override { return NextCode(); }
    DWORD ScheduleOp132(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 184);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD ScheduleOp133(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 184);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD LogQuery134(DWORD, const void* p, DWORD) override { return Read(p, 180); }
    DWORD LogQuery135(DWORD, DWORD) override { return NextCode(); }
    DWORD LogQuery136(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD LogExecute(DWORD, const void* p, DWORD) override { return Read(p, 6860); }
    DWORD LogQuery138(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 184);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD LogQuery139(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 184);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD LogQuery140(DWORD, const void* p, DWORD) override { return Read(p, 4); }
    DWORD SnapshotQuery142(const void* h, DWORD, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    // Slots that answer with NextCode alone do not look at their pointers, so the library may pass
    // anything there, and output buffers stay as they were.
    DWORD SnapshotOp143(DWORD, void*, void*, DWORD) override { return NextCode(); }
    DWORD SnapshotOp145(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD SnapshotOp146(const void* h, DWORD, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    // The size is fixed although the slot has further DWORD arguments: those are left unnamed and
    // play no part. ListSnapshots next to it does take its size from the caller.
    DWORD SnapshotRunMode3(DWORD, const void* p, DWORD, DWORD) override { return Read(p, 5724); }
    DWORD ListSnapshots(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD SnapshotOp149(const void*, void*, DWORD) override { return NextCode(); }
    DWORD CreateSnapshot(DWORD, const void* p, DWORD, DWORD) override { return Read(p, 6360); }
    DWORD SnapshotRunMode2(DWORD, const void* p, DWORD, DWORD) override { return Read(p, 5756); }
    DWORD SnapshotRunMode0(DWORD, const void* p, DWORD, DWORD) override { return Read(p, 5762); }
    DWORD SnapshotOp153(const void*, void*, DWORD, DWORD) override { return NextCode(); }
    DWORD SnapshotOp154(const void*, void*, DWORD, DWORD) override { return NextCode(); }
    DWORD SnapshotOp155(const void*, void*, void*, DWORD) override { return NextCode(); }
    DWORD SnapshotOp156(const void*, void*, void*, DWORD) override { return NextCode(); }
    DWORD SendMailSettings(DWORD, const void* q, DWORD) override { return Read(q, 2080); }
    DWORD SendMailRequest(DWORD, const void* q, DWORD) override { return Read(q, 2780); }
    DWORD FtpOp159(DWORD, const void* q, DWORD) override { return Read(q, 1140); }
    DWORD EnableRestoreOption(DWORD, DWORD, UINT64) override { return NextCode(); }
    DWORD DisableRestoreOption(DWORD, DWORD, UINT64) override { return NextCode(); }
    DWORD CommonForward162(DWORD, void*) override { return NextCode(); }
    DWORD CommonForward163(DWORD, void*) override { return NextCode(); }
    DWORD SqlBackupOp164(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD SqlBackupOp165(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD ExchangeOp166(DWORD, const void* p, DWORD, DWORD) override { return Read(p, 196); }
    DWORD BrowseExchangeOp167(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 20);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD CommonForward168(DWORD, DWORD) override { return NextCode(); }
    DWORD QueryExchangePath(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD ExchangeMailImageOp170(const void* h, void* r) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD StartExchangeBackup(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD StartExchangeRestore(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD ExchangeScheduleOp173(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD ExchangeOp174(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD ExchangeMailImageOp175(const void* h, const void* q, void* r) override {
        CheckRoom(q, 524);
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD ExchangeMailImageOp176(const void* h, DWORD, void* r) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD ExchangeMailImageOp177(DWORD, const void*, void*, DWORD) override { return NextCode(); }
    DWORD CheckImageKind3(DWORD, const void* p, DWORD) override { return Read(p, 7540); }
    DWORD CheckImageKind6(DWORD, const void* p, DWORD) override { return Read(p, 7540); }
    DWORD MergeImage(DWORD, const void* p, DWORD) override { return Read(p, 1104); }
    DWORD GetTapeDevices(const void* h, void* r, DWORD) override { return ListAnswer(h, r); }
    DWORD GetListWithRetry(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 528);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD ConsoleLogin(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 1172);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD ConsoleLogoutNotify(DWORD, const void* q, DWORD) override { return Read(q, 68); }
    DWORD GetOSVersion(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD SendPathWithOption(DWORD, const void* p, DWORD) override { return Read(p, 524); }
    DWORD SendPath(DWORD, const void* p, DWORD) override { return Read(p, 520); }
    DWORD NetworkLocationOp190(const void* h, const void* q, void* r) override {
        return Disk(h, q, 20, r);
    }
    DWORD NetworkLocationOp191(DWORD, const void* q, DWORD) override { return Read(q, 16); }
    DWORD NetworkLocationOp192(DWORD, const void* q, DWORD) override { return Read(q, 16); }
    DWORD NetworkLocationList(DWORD, const void* q, DWORD) override {
        uint32_t size = 0;
        // Two steps, as the block carries its own length: the first 4 bytes must be readable
        // before the size is taken from them, then the whole of size + 4 is checked. A size of 64
        // asks for 68 bytes.
        CheckRoom(q, 4);
        std::memcpy(&size, q, 4);
        return Read(q, size_t{size} + 4);
    }
    DWORD QueryDeviceState(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD PolicyOp196(const void* h, DWORD* pCount, DWORD) override {
        // Called for its checks only: a null header or a size above 64 MiB aborts, and the result
        // is dropped. The reply is the count itself, which may be null and then has room 0.
        RoomOf(static_cast<const CommandHeader*>(h));
        return Answer(pCount, pCount ? 4 : 0);
    }
    DWORD PolicyOp197(const void* h, const void* k, void* r, DWORD) override {
        CheckRoom(k, 20);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD PolicyOp198(const void* h, const void* q, DWORD cb, DWORD) override {
        RoomOf(static_cast<const CommandHeader*>(h));
        return Read(q, cb);
    }
    DWORD DismissPolicy(const void* h, const void* q, DWORD) override {
        RoomOf(static_cast<const CommandHeader*>(h));
        return Read(q, 16);
    }
    DWORD PolicyOp200(const void* h, DWORD* pCount, void* r, DWORD) override {
        const size_t room = RoomOf(static_cast<const CommandHeader*>(h));
        // The count passed in and the room in the header must agree exactly at 20 bytes a record:
        // 5 records need a room of 100. A mismatch in either direction aborts, not just a room
        // that is too small.
        if (!pCount || size_t{*pCount} * 20 != room) std::abort();
        const DWORD code = Answer(r, room);
        *pCount = TheInput().Number(4);
        // By now the count has been replaced by any 32-bit number, with no tie to the records
        // written, so a caller that loops up to it unchecked runs out of its buffer.
        return code;
    }
    DWORD PolicyOp201(const void* h, const void* q, DWORD cb, DWORD) override {
        RoomOf(static_cast<const CommandHeader*>(h));
        return Read(q, cb);
    }
    DWORD DeleteRemotePolicy(const void* h, const void* q, DWORD) override {
        RoomOf(static_cast<const CommandHeader*>(h));
        return Read(q, 16);
    }
    DWORD ScheduleOp203(const void* q, DWORD cb, void* r, DWORD cbWork, DWORD) override {
        Read(q, cb);
        // cbWork is the size of the work buffer r and the only bound on the reply, as this slot
        // has no header.
        return Answer(r, cbWork);
    }
    DWORD LoadPolicyRecords(DWORD* pCount, void* r) override {
        if (!pCount) std::abort();
        // A null r asks for the count alone and gets room 0. Otherwise *pCount is still the
        // caller's capacity in records of 20 bytes, so it has to be used here, before the next
        // statement overwrites it. The new count is 0 to 255 and may be above that capacity.
        const DWORD code = Answer(r, r ? size_t{*pCount} * 20 : 0);
        *pCount = TheInput().Number(1);
        return code;
    }
    DWORD PolicyOp205(const void* q, DWORD cb) override { return Read(q, cb); }
    DWORD PolicyOp206(const void* q) override { return Read(q, 16); }
    DWORD PolicyOp207(const void* k, void* r) override {
        CheckRoom(k, 20);
        // The first four bytes of the 20-byte record give the room for the reply. They are copied
        // only after the record itself has been checked.
        DWORD cb = 0;
        std::memcpy(&cb, k, sizeof cb);
        return Answer(r, cb);
    }
    // The task record's texts must end inside their fields.
    DWORD ConvertTaskOp208(const void* h, const void* q, DWORD) override {
        CheckRoom(h, sizeof(CommandHeader));
        // The whole record is checked once here, so the byte reads below stay inside it.
        CheckRoom(q, QM_TASK_INFO_SIZE);
        const auto* p = static_cast<const uint8_t*>(q);
        // Some texts lie at odd offsets: read them as bytes.
        auto terminated = [p](size_t at, size_t cch) {
            // Both bytes of the same character must be zero. Two zero bytes in a row are not
            // enough: the characters 0x0041 and 0x4100 lie in memory as 41 00 00 41 and hold no
            // terminator. An abort follows only when all cch characters have been looked at.
            for (size_t i = 0; i < cch; ++i)
                if (!p[at + 2 * i] && !p[at + 2 * i + 1]) return;
            std::abort();
        };
        // Each field is given by its byte offset and its length in characters, not bytes, since
        // the loop above steps by two. A text field added to the record needs its own line here to
        // be checked.
        terminated(offsetof(_QM_TASK_INFO_, szTaskName), QM_TASK_NAME_CHARS);
        terminated(offsetof(_QM_TASK_INFO_, imageLocation.szPath), QM_TASK_PATH_CHARS);
        terminated(offsetof(_QM_TASK_INFO_, imageLocation.szUserName), QM_NET_USER_CHARS);
        terminated(offsetof(_QM_TASK_INFO_, imageLocation.szPassword), QM_NET_PASSWORD_CHARS);
        terminated(offsetof(_QM_TASK_INFO_, szComment), QM_COMMENT_CHARS);
        return NextCode();
    }
    // The new entry's GUID is the only data passed besides the header, and the header must name
    // size 0.
    DWORD NasOp209(const void* h, void* q, DWORD) override { return NewEntry(h, q); }
    DWORD NasOp210(const void* h, void*, DWORD) override { return Sized(h); }
    DWORD NasOp211(const void* h, void*, DWORD) override { return Sized(h); }
    DWORD NasOp212(const void* h, void* r, DWORD) override { return ListAnswer(h, r); }
    DWORD NasOp213(const void* h, void* r, DWORD) override { return ListAnswer(h, r); }
    DWORD SecurePartitionOp214(const void*, void*, DWORD) override { return NextCode(); }
    DWORD SecurePartitionOp215(const void*, void*, DWORD) override { return NextCode(); }
    DWORD SecurePartitionOp216(const void*, void*, DWORD) override { return NextCode(); }
    DWORD GetSecureImageCount(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD GetSecureImageList(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    // Opening and closing a session take a record of the same 1120 bytes; the header is not looked
    // at in either.
    DWORD OpenImageSession(const void*, const void* q, DWORD) override { return Read(q, 1120); }
    DWORD CloseImageSession(const void*, const void* q, DWORD) override { return Read(q, 1120); }
    DWORD SecurePartitionOp221(const void*, void*, DWORD) override { return NextCode(); }
    DWORD CreateCloudTask(const void* h, void* q, DWORD) override { return NewEntry(h, q); }
    DWORD CloudOp223(const void* h, void*, DWORD) override { return Sized(h); }
    DWORD CloudOp224(const void* h, void*, DWORD) override { return Sized(h); }
    DWORD GetCloudCount(const void* h, void* r, DWORD) override { return ListAnswer(h, r); }
    DWORD GetCloudList(const void* h, void* r, DWORD) override { return ListAnswer(h, r); }
    DWORD StartExchangeMailBackup(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD StartExchangeMailRestore(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD ExchangeMailScheduleOp229(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD ExchangeMailOp230(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD FolderTreeOp231(DWORD, DWORD) override { return NextCode(); }
    DWORD BrowseMailOp235(const void* h, DWORD, DWORD) override {
        // The header has to be readable in full, but its size field is not used, as this slot has
        // no reply.
        CheckRoom(h, sizeof(CommandHeader));
        return NextCode();
    }
    DWORD BrowseMailOp236(DWORD, DWORD) override { return NextCode(); }
    DWORD BrowseMailOp238(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 12);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD ListMailClients(const void* h, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD StartOutlookMailBackup(const void* h, const void* p, DWORD cb, DWORD) override {
        RoomOf(static_cast<const CommandHeader*>(h));
        return Read(p, cb);
    }
    DWORD OutlookMailOp243(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD GetImageVolumeList(const void* h, DWORD, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD OutlookScheduleOp245(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD OutlookRestoreOp246(const void* h, const void* q, DWORD) override {
        RoomOf(static_cast<const CommandHeader*>(h));
        return Read(q, 664);
    }
    DWORD BrowseMailImageOp247(const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 524);
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD BrowseMailImageOp248(const void* h, DWORD, void* r, DWORD) override {
        return Answer(r, RoomOf(static_cast<const _QM_REQ_HEADER*>(h)));
    }
    DWORD BrowseMailImageOp249(DWORD, const void*, void*, DWORD) override { return NextCode(); }
    DWORD StartOutlookMailRestore(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD CheckImageKind4(DWORD, const void* p, DWORD) override { return Read(p, 7540); }
    DWORD PxeOp252(DWORD, DWORD) override { return NextCode(); }
    DWORD PxeOp253(DWORD, DWORD) override { return NextCode(); }
    // The block is the GUI's, passed on unchecked: read only when there is one.
    DWORD PxeOp254(DWORD n, const void* p, DWORD) override {
        // The first argument is the block's length in bytes here, so it is checked against the
        // pointer that comes with it.
        if (p) CheckRoom(p, n);
        return NextCode();
    }
    DWORD VMSetting255(const void* h, void* r, DWORD) override { return Disk(h, nullptr, 0, r); }
    DWORD VMSetting256(const void* h, DWORD, void* r, DWORD) override {
        return Disk(h, nullptr, 0, r);
    }
    DWORD GetVMDiskSizeRange(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 13, r);
    }
    DWORD VMSetting258(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 308, r);
    }
    DWORD VMSetting259(const void* h, DWORD, void* r, DWORD) override {
        return Disk(h, nullptr, 0, r);
    }
    DWORD VMSetting260(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 316, r);
    }
    DWORD VMSetting261(const void* h, DWORD, void* r, DWORD) override {
        return Disk(h, nullptr, 0, r);
    }
    DWORD VMSetting262(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 2229, r);
    }
    DWORD VMSetting263(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 8, r);
    }
    DWORD VMSetting264(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 32, r);
    }
    DWORD VMSetting265(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 32, r);
    }
    DWORD VMSetting267(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 13, r);
    }
    DWORD VMSetting269(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 8, r);
    }
    DWORD SetVMDiskBytes(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 17, r);
    }
    DWORD GetPhoneDeviceCount(const void* h, DWORD* pCount, DWORD) override {
        // The count is the reply itself, so the header must offer no more room than the buffer
        // behind pCount has.
        return Disk(h, nullptr, 0, pCount);
    }
    DWORD GetPhoneDeviceInfo(const void* h, const DWORD* pIndex, void* r, DWORD) override {
        return Disk(h, pIndex, sizeof(DWORD), r);
    }
    DWORD GetAllPhoneDeviceInfo(const void* h, DWORD* pCount, void* r, DWORD) override {
        // The count goes in as a 4-byte request first, so a null pCount already aborts here. The
        // records are answered before the count is replaced.
        const DWORD code = Disk(h, pCount, sizeof(DWORD), r);
        // Only the bytes matter, the code drawn here is dropped. Answer may write fewer than four
        // bytes, so the old count can survive in part: with a length of 2 only two of its bytes
        // change.
        if (pCount) Answer(pCount, sizeof(DWORD));
        return code;
    }
    // The header is itself the request: 12 bytes are read and there is no reply.
    DWORD RefreshPhoneDevices(const void* h, DWORD) override { return Read(h, 12); }
    DWORD StartPhoneBackup(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD StartPhoneRestore(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD PushInstallPhoneAgent(const void* h, const void* q, void* r, DWORD) override {
        return Disk(h, q, 1244, r);
    }
    DWORD CheckImageKind5(DWORD, const void* p, DWORD) override { return Read(p, 7540); }
    DWORD SavePhoneBackupTask(DWORD, const void* p, DWORD cb, DWORD) override {
        return Read(p, cb);
    }
    DWORD SetImageSearchWildcard(DWORD, const void* q, DWORD cb, DWORD) override {
        return Read(q, cb);
    }
    DWORD StartFixedDiskRestore(DWORD, const void* q, DWORD cb, DWORD) override {
        return Read(q, cb);
    }
    DWORD StartNSBackup(DWORD, const void* q, DWORD cb, void*) override { return Read(q, cb); }
    DWORD FileNoStopOp284(DWORD, void* r, DWORD) override { return Answer(r, 4315); }
    DWORD SaveFileNoStopTask(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD ScheduleOp289(DWORD, void*, DWORD) override { return NextCode(); }
    DWORD ScheduleOp290(DWORD, const void* q, DWORD cb, DWORD) override { return Read(q, cb); }
    DWORD ScheduleOp291(DWORD, const void* q, DWORD cb, DWORD) override { return Read(q, cb); }
    DWORD ScheduleOp292(const void* q, void* r, DWORD cb, DWORD, DWORD) override {
        CheckRoom(q, 540);
        // The room is the cb argument, which describes the reply r and not the request q.
        return Answer(r, cb);
    }
    DWORD FolderTreeEventData(IJSONBuf* q, IJSONBuf** r, DWORD, DWORD) override {
        // Request and reply are both buffer objects that know their own length, so no header is
        // needed.
        return Event(q, r);
    }
    DWORD FolderTreeEventQuery(IJSONBuf* q, IJSONBuf** r, DWORD, DWORD) override {
        return Event(q, r);
    }
    // The reply is written within its length only; the need of a too-small
    // answer comes from the input as well.
    DWORD BrowseSqlNode(IJSONBuf* q, IJSONBuf** pp, DWORD, DWORD) override {
        // The library has to bring a reply buffer of its own: *pp must already point to one, as
        // the pack does not allocate any.
        if (!q || !pp || !*pp) std::abort();
        CheckRoom(q->GetData(), static_cast<size_t>(q->GetLength()));
        return AnswerJsonReply(pp);
    }
    DWORD BrowseSqlImageOp296(const void* q, IJSONBuf** pp, DWORD, DWORD, DWORD) override {
        // The request's length is not known to this slot, so only its presence is checked.
        if (!q) std::abort();
        return AnswerJsonReply(pp);
    }
    DWORD BrowseSqlImageOp297(IJSONBuf** pp, DWORD, DWORD, DWORD) override {
        return AnswerJsonReply(pp);
    }
    DWORD BrowseSqlImageOp298(DWORD, DWORD) override { return NextCode(); }
    DWORD StartSqlBackup(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD SaveSqlBackupTask(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD StartSqlRestore(DWORD, const void* p, DWORD cb, DWORD) override { return Read(p, cb); }
    DWORD SqlRestoreOp302(DWORD, const void* q, DWORD) override { return Read(q, 664); }
    DWORD ScheduleOp303(const void* q, void* r, DWORD, DWORD) override {
        CheckRoom(q, 20);
        // One record of 36 bytes, the same size that ScheduleOp304 uses for each entry of its
        // list.
        return Answer(r, 36);
    }
    DWORD ScheduleOp304(DWORD* pCapacity, void* r, DWORD, DWORD) override {
        // The capacity is checked to be readable before it is used. The reply is a 4-byte field
        // followed by that many records of 36 bytes: a capacity of 10 needs 4 + 360 = 364 bytes.
        CheckRoom(pCapacity, sizeof(DWORD));
        return Answer(r, 4 + size_t{*pCapacity} * 36);
    }
    DWORD FolderTreeOp305(DWORD, const void* h, const void* q, void* r, DWORD, DWORD) override {
        CheckRoom(q, 1216);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD FolderTreeOp306(DWORD, const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 568);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD FolderTreeOp307(DWORD, DWORD, const void* q, DWORD) override { return Read(q, 544); }
    DWORD FolderTreeOp308(DWORD, const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 1216);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD FolderTreeOp309(DWORD, const void* h, const void* q, void* r, DWORD) override {
        CheckRoom(q, 568);
        return Answer(r, RoomOf(static_cast<const CommandHeader*>(h)));
    }
    DWORD FolderTreeOp310(DWORD, DWORD, const void* q, DWORD) override { return Read(q, 544); }
    DWORD QueryEngineValueA() override { return NextCode(); }
    DWORD QueryEngineValueB() override { return NextCode(); }
    DWORD ScheduleOp315(void*, void*) override { return NextCode(); }
    DWORD FileSearchOp316(DWORD, const void* q, DWORD cbq, void* r, DWORD cbr) override {
        // Either buffer may be missing. Without a request the check is skipped, and without a
        // reply only a code is drawn, no length.
        if (q) CheckRoom(q, cbq);
        return r ? Answer(r, cbr) : NextCode();
    }

private:
    // A JSON reply into the library's buffer: its whole room is touched, and
    // half the answers are "too small" (619) with bytes of the input as the
    // need, so the second call is reached.
    static DWORD AnswerJsonReply(IJSONBuf** pp) {
        if (!pp || !*pp) std::abort();
        IJSONBuf* r = *pp;
        const size_t room = static_cast<size_t>(r->GetLength());
        CheckRoom(r->GetData(), room);
        // One byte decides: an odd value gives the "too small" code, an even one lets NextCode
        // draw again and choose. 0x0051726B is 0x00517000 + 619, just as 0x00517008 above is
        // 0x00517000 + 8.
        const DWORD code = (TheInput().Number(1) & 1) ? 0x0051726Bu : NextCode();
        // The length has four bytes here, not two as in Answer, so a reply above 64 KiB can be
        // filled too. It is cut to the room, and the same bytes serve as JSON text or as the
        // stated need, depending on the code.
        const size_t cb = std::min<size_t>(TheInput().Number(4), room);
        if (cb) TheInput().Bytes(r->GetData(), cb);
        return code;
    }
    // For slots that only take data in: the request must be readable over its full size, then the
    // input picks the code. A size of 0 accepts a null pointer.
    static DWORD Read(const void* p, size_t cb) {
        CheckRoom(p, cb);
        return NextCode();
    }
    // The request is read whole; the reply buffer is filled from the input
    // within its length.
    static DWORD Event(IJSONBuf* pRequest, IJSONBuf** ppReply) {
        if (!pRequest || !ppReply || !*ppReply) std::abort();
        // The request is checked over the length it reports itself, so a buffer object that claims
        // more than it holds is caught here.
        CheckRoom(pRequest->GetData(), static_cast<size_t>(pRequest->GetLength()));
        IJSONBuf* pReply = *ppReply;
        return Answer(pReply->GetData(), static_cast<size_t>(pReply->GetLength()));
    }
    static DWORD Image(const void* pHeader, const void* pRequest, size_t cbRequest, void* pReply) {
        // The request is checked before the header is read and the reply is filled, so a short
        // request aborts before any answer is drawn.
        CheckRoom(pRequest, cbRequest);
        return Answer(pReply, RoomOf(static_cast<const _QM_REQ_HEADER*>(pHeader)));
    }
    static DWORD Disk(const void* pHeader, const void* pRequest, size_t cbRequest, void* pReply) {
        // With size 0 the request pointer is not looked at, which lets slots without a request
        // pass null.
        if (cbRequest) CheckRoom(pRequest, cbRequest);
        return Answer(pReply, RoomOf(static_cast<const CommandHeader*>(pHeader)));
    }
    // The destination lists: a call without a reply names size 0; a new
    // entry's GUID is read whole; a list reply is filled within its size.
    static DWORD Sized(const void* pHeader) {
        // These calls offer no reply buffer, so any other size in the header would promise room
        // that does not exist.
        if (RoomOf(static_cast<const CommandHeader*>(pHeader)) != 0) std::abort();
        return NextCode();
    }
    static DWORD NewEntry(const void* pHeader, const void* pGuid) {
        // Checks the GUID first, then leaves the header and the answer to Sized, so creating an
        // entry follows the same rule of size 0.
        CheckRoom(pGuid, sizeof(GUID));
        return Sized(pHeader);
    }
    static DWORD ListAnswer(const void* pHeader, void* pReply) {
        // Uses the header's room as it is: count and list replies take the same way, and the
        // caller's size decides how much can come back.
        return Answer(pReply, RoomOf(static_cast<const CommandHeader*>(pHeader)));
    }
};

// Formats every line with the library's arguments, as the logger module
// does, so that a line whose arguments do not match its format is caught.
class FormattingLog : public ILog {
public:
    // The logger is a static object, so there is nothing to count or delete here.
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void**) override { return 0x00517002; }
    DWORD Reserved4() override { return 0; }
    DWORD Reserved5() override { return 0; }
    DWORD Write(DWORD, DWORD, const WCHAR* pRecord, ...) override {
        va_list ap;
        // The arguments are taken up behind pRecord, the last named parameter, and are fetched
        // only as the format asks for them. A format that wants more or other arguments than were
        // passed thus goes wrong here, where the sanitizer can see it.
        va_start(ap, pRecord);
        std::u16string text = FormatWideStringV(pRecord, ap);
        va_end(ap);
        // The text is dropped on return. Only whether there was one is reported: 1 for an empty
        // result, otherwise 0.
        return text.empty() ? 1 : 0;
    }
};

}  // namespace fuzz_backend

// Returns the same object on every call and not null, so callers can log at any time without
// setting anything up.
ILog* GetCodeLog() {
    static fuzz_backend::FormattingLog log;
    return &log;
}

void BuildLogRecord(WCHAR* pRecord, const WCHAR* pszFormat) {
    // A null format counts as empty, so the record is then just the prefix. The format is copied
    // unformatted: its arguments come in only when the record goes through FormattingLog::Write.
    const std::u16string record = std::u16string(u"KR:") + (pszFormat ? pszFormat : u"");
    // One character is kept back for the terminator written below, so pRecord needs room for
    // QM_LOG_RECORD_CHARS characters. Longer formats are cut, not refused.
    const size_t n = std::min(record.size(), QM_LOG_RECORD_CHARS - 1);
    std::memcpy(pRecord, record.data(), n * sizeof(WCHAR));
    pRecord[n] = 0;
}
