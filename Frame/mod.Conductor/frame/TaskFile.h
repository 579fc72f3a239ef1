// The task extra-info file: one small file per stored task, named after the
// task's GUID in the "Schedule" folder of the installation, holding a record
// of the GUI's own (CTaskFileT<_QM_TASK_EXTRA_INFO>). A global named mutex,
// held from before a file is opened until after it is closed, serialises
// every read and write across threads and processes. An object serves one
// read or one write on one thread; objects on different threads exclude
// each other through the mutex.
#pragma once

#include <cstring>

#include "Platform.h"
#include "TaskRecords.h"

constexpr WCHAR QM_TASK_FILE_MUTEX[] = u"Excigy\\RH_WMHD_BSHSQ_JQZP_872658837";
constexpr DWORD QM_TASK_FILE_LOCK_WAIT_MS = 120000;

// The task file's path: the host executable's folder, "Schedule\" and the
// GUID's 32 lower-case hexadecimal digits with ".ext". False when the folder
// cannot be had or the path does not fit 259 characters (nothing is cut).
bool BuildTaskFilePath(const GUID& taskId, WCHAR* pszPath, size_t cchPath);
// The record held in a file's bytes: a whole uncompressed record, or a
// record compressed by the installation's compression library that expands
// to exactly `cbRecord` bytes (without the library, every file counts as
// uncompressed). `pRecord` is written only on success.
bool ExpandTaskFileBytes(const BYTE* pData, size_t cbData, BYTE* pRecord, size_t cbRecord);

template <class T>
class CTaskFileT {
public:
    // Creates the global mutex, not owned, or opens it when it exists.
    CTaskFileT() {
        m_hMutex = CreateGlobalMutex(QM_TASK_FILE_MUTEX);
        if (!m_hMutex) m_hMutex = OpenGlobalMutex(QM_TASK_FILE_MUTEX);
    }
    virtual ~CTaskFileT() {
        Close();
        if (m_hMutex) CloseGlobalMutex(m_hMutex);
    }
    CTaskFileT(const CTaskFileT&) = delete;
    CTaskFileT& operator=(const CTaskFileT&) = delete;

    // The task's record; false, with the caller's record unchanged, when the
    // mutex cannot be had within 120 s, the file is missing, or it holds no
    // whole record.
    bool Read(const GUID* pTaskId, T* pRecord) {
        if (!pTaskId || !pRecord || !Lock(QM_TASK_FILE_LOCK_WAIT_MS)) return false;
        bool bRead = false;
        if (Open(pTaskId, false)) {
            // One byte more than a record, so that a longer file is seen.
            BYTE data[sizeof(T) + 1];
            DWORD cbRead = 0;
            bRead = QMReadFile(m_hFile, data, sizeof data, &cbRead) &&
                    ExpandTaskFileBytes(data, cbRead, reinterpret_cast<BYTE*>(pRecord), sizeof(T));
            Close();
        }
        Unlock();
        return bRead;
    }

    // Replaces the task's file with the record, uncompressed. The old file
    // stays as it was unless the whole new one was written and flushed.
    bool Write(const GUID* pTaskId, const T* pRecord) {
        if (!pTaskId || !pRecord || !Lock(QM_TASK_FILE_LOCK_WAIT_MS)) return false;
        bool bWritten = false;
        if (Open(pTaskId, true)) {
            bWritten = QMWriteFile(m_hFile, pRecord, sizeof(T)) && QMFlushFile(m_hFile) &&
                       QMCommitReplacement(m_hFile);
            Close();
        }
        Unlock();
        return bWritten;
    }

    // Waits for the mutex; false when it cannot be had in time or there is
    // no mutex (a save without it could not be serialised).
    bool Lock(DWORD dwMilliseconds) {
        return m_hMutex && WaitForGlobalMutex(m_hMutex, dwMilliseconds) == WAIT_OBJECT_0;
    }
    void Unlock() {
        if (m_hMutex) ReleaseGlobalMutex(m_hMutex);
    }

    // Opens the task's file for reading (it must exist) or starts its
    // replacement for writing. The "Schedule" folder is never created.
    bool Open(const GUID* pTaskId, bool bForWriting) {
        Close();
        WCHAR szPath[MAX_PATH];
        if (!pTaskId || !BuildTaskFilePath(*pTaskId, szPath, MAX_PATH)) return false;
        m_hFile = bForWriting ? QMCreateReplacement(szPath) : QMOpenFileForRead(szPath);
        return m_hFile != nullptr;
    }
    // Closes the file; a replacement not yet committed is dropped.
    void Close() {
        QMCloseFile(m_hFile);
        m_hFile = nullptr;
    }

private:
    QMFILE m_hFile = nullptr;
    HANDLE m_hMutex = nullptr;
};

using CTaskExtraInfoFile = CTaskFileT<_QM_TASK_EXTRA_INFO>;
