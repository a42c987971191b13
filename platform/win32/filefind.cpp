// CFileFind on folder handles: each subfolder opened relative to its parent without following a
// reparse point and kept only when it is a plain folder, listed through its handle, its files deleted
// relative to it. Paths past MAX_PATH are reached through the "\\?\" form.
#include "platform/filefind.h"

#include <vector>

#include "platform/file.h"
#include "platform/filefind_impl.h"
#include "platform/win32/sys.h"
#include "platform/win32/text.h"

// An open folder handle, closed when the walk and every deletion queued in it are done with it.
struct CFolderHandle::Folder {
    explicit Folder(win32::Handle hHandle) : hFolder(hHandle) {}
    ~Folder() { win32::CloseHandle(hFolder); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    win32::Handle hFolder;
};

// The path text that a folder and the subfolders opened from it share.
struct CFileFind::Walk {
    CString strPath;
};

struct CFileFind::Impl {
    std::shared_ptr<Walk> pWalk;
    win32::Handle hFolder = win32::kNoHandle;  // owned by folder
    CFolderHandle folder;
    std::vector<win32::Entry> listing;  // the entries read from the system and not fetched yet
    size_t nNext = 0;
    win32::Entry current;               // the entry fetched last, its name as the system gave it
    CString strFileName;
    long nError = 0;
    int nRootLength = 0;  // bytes of the path before the current name

    bool HasNext() const { return nNext < listing.size(); }
    /// Takes hHandle, which may be none, as the folder to enumerate.
    void Adopt(win32::Handle hHandle);
    /// Reads the next part of the listing once the part in hand is used up.
    void Refill();
    void CloseHandle();
};

void CFileFind::Impl::Refill()
{
    if (HasNext())
        return;
    listing.clear();
    nNext = 0;
    uint32_t nReadError = 0;
    // A failure to read on ends this folder, as the end of the listing does, and is kept: the walk
    // tells that the rest of the folder was never fetched.
    if (!win32::ReadListing(hFolder, listing, nReadError) && nReadError != 0)
        nError = static_cast<long>(nReadError);
}

void CFileFind::Impl::Adopt(win32::Handle hHandle)
{
    hFolder = hHandle;
    folder = hHandle == win32::kNoHandle ? CFolderHandle()
                                         : CFolderHandle(std::make_shared<const CFolderHandle::Folder>(hHandle));
}

void CFileFind::Impl::CloseHandle()
{
    folder = CFolderHandle();
    hFolder = win32::kNoHandle;
}

namespace {

// The folder as GetFilePath shows it: absolute, in the form a person reads, without a closing
// backslash (a drive's root "C:\" is "C:", so that its entries read "C:\name").
CString DisplayPath(const std::wstring& longPath)
{
    std::wstring path = ShortForm(longPath);
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return Narrow(path);
}

}  // namespace

CFileFind::CFileFind() : m_pImpl(std::make_unique<Impl>()) {}

CFileFind::~CFileFind()
{
    Close();
}

BOOL CFileFind::FindFile(const CString& strFolder, UINT /*nWalks: handles are no scarce resource here*/)
{
    Close();
    Impl& impl = *m_pImpl;
    impl.nError = win32::kErrorPathNotFound;
    if (strFolder.IsEmpty())
        return FALSE;
    // A name that is not UTF-8 would be converted into another one: it names nothing.
    if (!IsExactText(strFolder.str())) {
        impl.nError = win32::kErrorNoUnicodeTranslation;
        return FALSE;
    }
    const std::wstring path = LongPath(Widen(strFolder.str()));
    if (path.empty())
        return FALSE;
    impl.pWalk = std::make_shared<Walk>();
    impl.pWalk->strPath = DisplayPath(path);
    uint32_t nError = 0;
    impl.Adopt(win32::OpenFolder(path, nError));
    impl.nError = static_cast<long>(nError);
    return Start();
}

BOOL CFileFind::FindFile(CFileFind& parent)
{
    return FindFile(parent, 0);
}

BOOL CFileFind::FindFile(CFileFind& parent, UINT nFlags)
{
    Close();
    Impl& impl = *m_pImpl;
    const Impl& parentImpl = *parent.m_pImpl;
    impl.nError = win32::kErrorInvalidHandle;
    if (parentImpl.hFolder == win32::kNoHandle || parentImpl.pWalk == nullptr)
        return FALSE;
    // A separate walk has its own path text, which another thread may extend while the parent's goes on.
    impl.pWalk = (nFlags & kSeparateWalk) != 0 ? std::make_shared<Walk>(*parentImpl.pWalk) : parentImpl.pWalk;
    uint32_t nError = 0;
    impl.Adopt(win32::OpenSubfolder(parentImpl.hFolder, parentImpl.current.name, nError));
    impl.nError = static_cast<long>(nError);
    return Start();
}

BOOL CFileFind::Start()
{
    Impl& impl = *m_pImpl;
    if (impl.hFolder == win32::kNoHandle)
        return FALSE;
    uint32_t nError = 0;
    if (!win32::ReadListing(impl.hFolder, impl.listing, nError) || impl.listing.empty()) {
        // A folder lists "." and ".." at least; only a drive's empty root lists nothing at all.
        impl.nError = static_cast<long>(nError != 0 ? nError : win32::kErrorFileNotFound);
        impl.CloseHandle();
        return FALSE;
    }
    impl.nError = 0;
    Walk& walk = *impl.pWalk;
    walk.strPath += '\\';
    impl.nRootLength = walk.strPath.GetLength();
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    Impl& impl = *m_pImpl;
    if (!impl.HasNext())
        return FALSE;
    impl.current = std::move(impl.listing[impl.nNext++]);
    impl.strFileName = Narrow(impl.current.name);
    CString& strPath = impl.pWalk->strPath;
    strPath.Truncate(impl.nRootLength);
    strPath.Append(impl.strFileName, impl.strFileName.GetLength());
    impl.Refill();
    return impl.HasNext();
}

void CFileFind::Close()
{
    Impl& impl = *m_pImpl;
    if (impl.pWalk != nullptr && impl.nRootLength > 0)
        impl.pWalk->strPath.Truncate(impl.nRootLength - 1);
    impl.CloseHandle();
    impl.listing.clear();
    impl.nNext = 0;
    impl.nRootLength = 0;
}

BOOL CFileFind::Reenter()
{
    // Every level keeps its handle here: there is never a folder to take up again.
    return m_pImpl->hFolder != win32::kNoHandle ? TRUE : FALSE;
}

CString CFileFind::GetRoot() const
{
    const Impl& impl = *m_pImpl;
    if (impl.pWalk == nullptr || impl.nRootLength == 0)
        return CString();
    return CString(impl.pWalk->strPath.GetString(), impl.nRootLength - 1);
}

BOOL CFileFind::IsDots() const
{
    const std::wstring& name = m_pImpl->current.name;
    return name == L"." || name == L"..";
}

BOOL CFileFind::IsDirectory() const
{
    // A junction or a link to a folder is no folder of the tree: it is an entry like a file.
    return win32::IsPlainFolder(m_pImpl->current.nAttributes);
}

const CString& CFileFind::GetFilePath() const
{
    static const CString strNone;
    return m_pImpl->pWalk != nullptr ? m_pImpl->pWalk->strPath : strNone;
}

long CFileFind::GetLastError() const
{
    return m_pImpl->nError;
}

CString CFileFind::GetLastErrorReason() const
{
    return AfxGetFileErrorText(m_pImpl->nError);
}

const CString& CFileFind::GetFileName() const
{
    return m_pImpl->strFileName;
}

CErrorOr<FILETIME> CFileFind::GetAgeTime(EAgeBy ageBy) const
{
    // The listing carries the times, so asking for them cannot fail.
    const win32::Entry& current = m_pImpl->current;
    const uint64_t nTicks = AfxAgeTime(ageBy, current.nLastWrite, current.nChanged, current.nLastAccess,
                                       win32::IsPlainFolder(current.nAttributes));
    return FILETIME{static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}

uint64_t CFileFind::GetLength() const
{
    return m_pImpl->current.nSize;
}

BOOL CFileFind::IsReadOnly() const
{
    return (m_pImpl->current.nAttributes & win32::kAttributeReadOnly) != 0 ? TRUE : FALSE;
}

const CFolderHandle& CFileFind::GetFolder() const
{
    return m_pImpl->folder;
}

BOOL CFileFind::HoldsUnfetchedEntries() const
{
    // Every entry of a Windows folder is a file or a folder, and each is fetched.
    return FALSE;
}

CListedFile CFileFind::GetListedFile() const
{
    // The listing carries each file's time, so its age needs no look of its own; it lists no identity.
    const win32::Entry& current = m_pImpl->current;
    return {0, current.nLastWrite, current.nChanged, current.nLastAccess, current.nSize};
}

CTaking CFolderHandle::TakeFile(LPCTSTR pszName, const CListedFile& listed, const CTakeTerms& terms) const
{
    CTaking taking;
    if (terms.newestWrite && !AfxIsOldEnough(terms, AfxAgeTime(terms.ageBy, listed.nLastWrite, listed.nChanged,
                                                                listed.nAccessed),
                                             listed.nId, listed.nSize)) {
        taking.eFound = CTaking::kLeft;
        return taking;
    }
    taking.nSize = listed.nSize;
    if ((terms.flags & CTakeTerms::kDelete) == 0)
        return taking;
    const win32::Handle hFolder = m_pFolder != nullptr ? m_pFolder->hFolder : win32::kNoHandle;
    const uint32_t nError =
        win32::DeleteEntry(hFolder, Widen(pszName), (terms.flags & CTakeTerms::kDeleteReadOnly) != 0);
    if (nError != 0)
        taking.error = std::error_code(static_cast<int>(nError), std::system_category());
    return taking;
}

CErrorOr<bool> CFolderHandle::RemoveFolder(LPCTSTR pszName) const
{
    const win32::Handle hFolder = m_pFolder != nullptr ? m_pFolder->hFolder : win32::kNoHandle;
    const uint32_t nError = hFolder == win32::kNoHandle ? win32::kErrorInvalidHandle
                                                        : win32::RemoveSubfolder(hFolder, Widen(pszName));
    if (nError == 0)
        return true;
    // Refilled since the walk, or no longer the plain folder that was walked: it stays, silently.
    if (nError == win32::kErrorDirNotEmpty || AfxIsEntryGone(static_cast<long>(nError)))
        return false;
    return AfxFileError(static_cast<long>(nError));
}

// The walking thread deletes by itself here: deleting beside the walk has been measured to gain only
// on Linux, and the Windows walk keeps its one thread until it is shown to gain there too.
UINT AfxSystemDeleterCount()
{
    return 0;
}

UINT AfxGetFolderBudget()
{
    // Folder handles count against no per-process limit as descriptors do.
    return 1024;
}

BOOL AfxIsEntryGone(long lOsError)
{
    // kErrorDirectory: a link or junction met where the folder was, which the walk never enters.
    const auto nError = static_cast<uint32_t>(lOsError);
    return nError == win32::kErrorFileNotFound || nError == win32::kErrorPathNotFound ||
                   nError == win32::kErrorDirectory
               ? TRUE
               : FALSE;
}

// Windows knows no lock that a program takes on a folder to keep cleaners out: a folder handle opened
// without sharing only keeps the folder itself from being removed or renamed, which the removal
// already meets as a failure.
BOOL AfxIsFolderLocked(long)
{
    return FALSE;
}
