// CFileFind: enumerates one folder on an open folder handle, in the order the file system gives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/cstring.h"
#include "platform/error_or.h"
#include "platform/types.h"

/// Which of a file's times tell its age. A file is as young as its youngest time says by default: it
/// is old only when it has not been written, arrived (copied or unpacked with its old write time) or
/// been read for so long. On Windows, "changed" is the later of its creation and its NTFS change time.
enum class EAgeBy : int { kNewest, kModified, kChanged, kAccessed };

/// The time of the three (ticks since 1601) that ageBy takes as the entry's age. For a folder,
/// kNewest leaves the access time out: every listing sets it, a run's own walk too, so a folder
/// swept every night would never be old.
uint64_t AfxAgeTime(EAgeBy ageBy, uint64_t nModified, uint64_t nChanged, uint64_t nAccessed, bool bFolder = false);

/// A file as its folder's listing showed it, for the last look right before it is deleted.
struct CListedFile {
    uint64_t nId = 0;         // its identity in the listing (the inode); 0 where none is to be compared
    // Its times where the listing carries them (ticks since 1601), else 0: last write, change, access.
    uint64_t nLastWrite = 0;
    uint64_t nChanged = 0;
    uint64_t nAccessed = 0;
    uint64_t nSize = 0;  // its size in bytes where the listing carries it, else 0
};

/// What a deletion asks of the file it is about to delete, besides being the file listed.
struct CTakeTerms {
    enum : unsigned { kDelete = 1, kDeleteReadOnly = 2 };
    unsigned flags = 0;  // kDelete: deleted, not only looked at (Test Mode); kDeleteReadOnly: even without write permission
    std::optional<uint64_t> newestWrite;  // when an age is asked: the latest age time (ticks since 1601) old enough
    EAgeBy ageBy = EAgeBy::kNewest;       // which of the file's times is its age
    // With newestWrite, among the files exactly that old only those whose identity and size (in this
    // order) are at most these: a size cap's line through files of one age.
    std::optional<std::pair<uint64_t, uint64_t>> lastOfAge;
};

/// TRUE when a file of this age, listed identity and size is old enough for terms (which ask an age).
inline bool AfxIsOldEnough(const CTakeTerms& terms, uint64_t nAge, uint64_t nId, uint64_t nSize)
{
    if (nAge != *terms.newestWrite)
        return nAge < *terms.newestWrite;
    return !terms.lastOfAge || std::pair(nId, nSize) <= *terms.lastOfAge;
}

/// What the last look at a file found and what came of it.
struct CTaking {
    enum EFound {
        kTaken,       // the file listed, old enough: deleted or, without kDelete, only looked at; error: its deletion failed
        kLeft,        // not the file listed any more (another file renamed there, a socket, a folder), too young, or, with an age asked, gone: left alone
        kUnreadable,  // an age was asked and the file could not be looked at: error says why
    };
    EFound eFound = kTaken;
    std::error_code error;
    uint64_t nSize = 0;  // the size the last look saw, in bytes (0 where no look was needed)
};

/// A folder that a walk opened, kept open for as long as any copy of its handle lives, even after
/// the walk has moved on or let go of it: files can be deleted in it from another thread.
class CFolderHandle {
public:
    /// Looks at the file pszName of this folder once more, relative to it and never through a link,
    /// right before deleting it as terms ask: still listed's identity, still a file or a link, old
    /// enough. That one look serves every rule (the read-only mark, the age, a file this process
    /// holds open); a file that fails one is left alone. Without kDelete and without an age there
    /// is nothing to look at. Never throws.
    CTaking TakeFile(LPCTSTR pszName, const CListedFile& listed, const CTakeTerms& terms) const;
    /// Removes the empty subfolder pszName of this folder, relative to it and never through a link:
    /// true once it is gone; false, leaving it, when it is not empty or is no longer a plain folder of
    /// this one (removed, replaced by a link or a file); the error on any other failure (no access, a
    /// mount point, a read-only file system).
    CErrorOr<bool> RemoveFolder(LPCTSTR pszName) const;
    bool operator==(const CFolderHandle& other) const { return m_pFolder == other.m_pFolder; }
    /// Tells the folder apart from the others open now without keeping it open: a copy of the
    /// handle would, and a folder still open cannot be removed everywhere.
    const void* Identity() const { return m_pFolder.get(); }

    /// The platform's open folder, shared by every copy of the handle.
    struct Folder;
    explicit CFolderHandle(std::shared_ptr<const Folder> pFolder = nullptr) : m_pFolder(std::move(pFolder)) {}

private:
    friend class CFileFind;
    std::shared_ptr<const Folder> m_pFolder;
};

/// TRUE when lOsError, from opening or examining an entry the walk listed, says the entry is no
/// longer there as it was listed (removed, replaced by another kind) or, for a folder, lies on
/// another mount: nothing of the tree's was missed there.
BOOL AfxIsEntryGone(long lOsError);
/// TRUE when lOsError, from opening a folder or taking it up again, says that another program holds
/// a lock on it that keeps cleaners out (a BSD lock, on Linux): the folder is in use, and nothing of
/// it is the run's. Never on Windows, which has no such convention.
BOOL AfxIsFolderLocked(long lOsError);

/// How many threads should delete files and walk folders beside the thread that walks the configured
/// folder: as many as the CPUs the process may use (its affinity and its CPU quota), 0 where the
/// walking thread had best do it all (one CPU, or a platform that keeps one thread); no more than
/// the cap of AfxSetThreadLimit allows beside the walking thread; never fails.
UINT AfxGetDeleterCount();
/// Caps the threads that walk and delete, the walking thread among them, at nThreads (at least 1)
/// from now on, whatever the CPUs would allow; 0 lifts the cap.
void AfxSetThreadLimit(UINT nThreads);
/// The cap of AfxSetThreadLimit; 0 when there is none.
UINT AfxGetThreadLimit();
/// Makes AfxGetDeleterCount return nDeleters from now on, for tests and benchmarks; a negative
/// number gives the platform's own choice back.
void AfxSetDeleterCount(int nDeleters);
/// Folders a run's walks and the deletions queued behind them may hold open at once, in all: a share
/// of the descriptors the process may have, so that any limit leaves the rest of it its own.
UINT AfxGetFolderBudget();

class CFileFind {
public:
    CFileFind();
    ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    /// Opens the folder strFolder, made absolute and tidied as GetFilePath shows it; FALSE when there
    /// is nothing to walk: missing, not a folder, no access, empty path. On Linux the text is taken
    /// one name at a time, a link followed only where no other user could have put it there
    /// (GetLastErrorReason says which entry was refused and why); the walk never uses it again.
    /// No lock is asked of this folder: naming it is the decision of whoever configured the walk,
    /// which no program that can merely read the folder overrules. nWalks: the walks of its
    /// subfolders (kSeparateWalk) that may run at once, this one among them, which share
    /// AfxGetFolderBudget's folders.
    BOOL FindFile(const CString& strFolder, UINT nWalks = 1);
    /// Opens the folder named by parent's current entry, relative to parent's open folder and
    /// never through a link, so a folder swapped for a link cannot lead outside the tree. Any depth
    /// can be opened: past a bounded number of open levels the outermost ones let go of their
    /// handles and take them back when the walk returns to them. A folder another program holds a
    /// lock on is not opened (AfxIsFolderLocked); one that is opened is held locked by the walk until
    /// every handle to it is gone.
    BOOL FindFile(CFileFind& parent);
    /// Flags of FindFile(parent, nFlags). kSeparateWalk: the subfolder is a walk of its own, which
    /// another thread may go on with while parent goes on: its own path text and its own share of
    /// the folders parent's walk may hold; it keeps to parent's mount.
    enum : UINT { kSeparateWalk = 1 };
    /// As FindFile(parent), as nFlags ask. A separate walk does not let go of parent's outer
    /// folders when no descriptor is left: it fails, and the subfolder can still be opened as a
    /// level of parent's walk.
    BOOL FindFile(CFileFind& parent, UINT nFlags);
    /// The system's error number of the last FindFile that failed, 0 after one that succeeded: tells
    /// a folder that is not there from one that may not be read or one beyond the descriptors left,
    /// a subfolder on another mount (EXDEV on Linux), which is never entered, and a folder in use
    /// (AfxIsFolderLocked), which is not entered either. Once the folder is
    /// open, the error of a listing cut short or of a re-entry that failed (Reenter): some entries
    /// of the folder were then never fetched.
    long GetLastError() const;
    /// Why the last FindFile failed, as a person reads it: the system's text for GetLastError, or
    /// which entry on the way was refused, whose it is and why.
    CString GetLastErrorReason() const;
    /// Takes the folder up again after a subfolder's Close could not re-enter it (GetLastError says
    /// why: with no descriptor left, another try may succeed once some are given back); TRUE when
    /// the folder is open, FALSE when it is not: its remaining entries are then not fetched.
    BOOL Reenter();
    /// The folder being enumerated, as GetFilePath shows it without the last name; empty before a
    /// FindFile has succeeded.
    CString GetRoot() const;
    /// Fetches the next entry; FALSE when the entry just fetched is the last one (it is still valid).
    BOOL FindNextFile();
    /// Ends the enumeration; the parent's current entry is GetFilePath() again.
    void Close();

    BOOL IsDots() const;
    /// TRUE for a real folder; a link, even to a folder, is not one. Only files, links and folders
    /// are fetched: on Linux a FIFO, socket or device node is never an entry of the walk.
    BOOL IsDirectory() const;
    /// The folder made absolute, "/", the name. One text is shared by a folder and the subfolders
    /// opened from it: it stays valid until the next call on any of them.
    const CString& GetFilePath() const;
    const CString& GetFileName() const;
    /// The current entry's time that ageBy takes as its age (a link's own, never its target's); the
    /// error when the entry cannot be examined, such as one deleted since it was listed.
    CErrorOr<FILETIME> GetAgeTime(EAgeBy ageBy) const;
    /// The current entry's size in bytes (a link's own); 0 when it cannot be examined.
    uint64_t GetLength() const;
    /// TRUE for an entry with the read-only mark (no write permission bit, or the attribute), whose
    /// deletion fails unless asked for; FALSE also when it cannot be examined.
    BOOL IsReadOnly() const;
    /// TRUE when the folder holds entries that are never fetched (on Linux a FIFO, socket or device
    /// node), among those listed so far: it is not empty even when every entry fetched has gone.
    BOOL HoldsUnfetchedEntries() const;
    /// The folder being enumerated, for deleting its entries elsewhere; an empty handle when none is
    /// open.
    const CFolderHandle& GetFolder() const;
    /// The current entry as the listing showed it, for TakeFile.
    CListedFile GetListedFile() const;

private:
    BOOL Start();

    struct Walk;
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
