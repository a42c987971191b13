// MAXSIZE: the line through an entry's selected files, oldest first, past which the rest fit the cap.
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/ctime.h"
#include "platform/filefind.h"
#include "sweep/tree_walk.h"
#include "ui/brushwick_dlg.h"

namespace {

// What the cap needs of a selected file: no name, since the sweep that follows finds the files again
// by the line drawn through these.
struct SizedFile {
    uint64_t nAge;   // its age time, ticks since 1601
    uint64_t nId;    // its identity in the listing, 0 where none is listed
    uint64_t nSize;  // bytes
    bool operator<(const SizedFile& other) const
    {
        return std::tie(nAge, nId, nSize) < std::tie(other.nAge, other.nId, other.nSize);
    }
};

}  // namespace

bool CBrushwickDlg::CapToSize(const CString& strPath, CTakeTerms& terms)
{
    const uint64_t nMaxSize = m_pCurFolder->m_nMaxSize;
    if (nMaxSize == CFolder::kNoMaxSize)
        return true;
    terms.ageBy = m_pCurFolder->m_ageBy;
    // Every file the entry selects, with what tells its turn; silent, since the sweep that follows
    // looks at the same files and says what it cannot look at.
    class Gathering : public CTreeVisitor {
    public:
        Gathering(CBrushwickDlg& dlg, const CTakeTerms& terms) : m_dlg(dlg), m_terms(terms) {}
        bool OnFile(const CFileFind& finder) override
        {
            if (!m_dlg.IsFileSelected(finder.GetFileName()))
                return true;
            const CErrorOr<FILETIME> age = finder.GetAgeTime(m_terms.ageBy);
            if (!age)
                return true;
            const uint64_t nAge = AfxFileTimeTicks(*age);
            if (m_terms.newestWrite && nAge > *m_terms.newestWrite)
                return true;
            const uint64_t nSize = finder.GetLength();
            files.push_back({nAge, finder.GetListedFile().nId, nSize});
            nTotal = nSize > UINT64_MAX - nTotal ? UINT64_MAX : nTotal + nSize;
            return true;
        }
        bool OnFolder(const CFileFind& finder) override
        {
            return m_dlg.m_pCurFolder->m_bProcessSubfolders && !m_dlg.IsFolderSkipped(finder.GetFileName());
        }
        bool OnUnopened(const CFileFind&, long) override { return true; }
        bool OnLeft(const CFileFind&, bool) override { return true; }

        std::vector<SizedFile> files;
        // Held at its largest rather than wrapped: sparse files of vast apparent sizes then leave
        // more staying than the cap, never less.
        uint64_t nTotal = 0;

    private:
        CBrushwickDlg& m_dlg;
        const CTakeTerms& m_terms;
    } gathering(*this, terms);
    CFileFind top;
    // Nothing seen, nothing goes: the sweep then says why the folder could not be walked.
    if (!top.FindFile(strPath))
        return false;
    WalkTree(top, gathering, false, nullptr);
    top.Close();
    if (gathering.nTotal <= nMaxSize)
        return false;
    std::vector<SizedFile>& files = gathering.files;
    std::sort(files.begin(), files.end());
    uint64_t nStaying = gathering.nTotal;
    size_t nLast = 0;
    while (nStaying - files[nLast].nSize > nMaxSize)
        nStaying -= files[nLast++].nSize;
    terms.newestWrite = files[nLast].nAge;
    terms.lastOfAge = std::pair(files[nLast].nId, files[nLast].nSize);
    return true;
}
