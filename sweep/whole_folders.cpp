// WHOLEFOLDERS: a subfolder of the entry's folder judged as a whole, then swept whole or left as it is.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ctime.h"
#include "platform/filefind.h"
#include "sweep/deleters.h"
#include "sweep/tree_walk.h"
#include "ui/brushwick_dlg.h"

namespace {

// An entry as the judgement saw it: its path and, where the listing gives one, its identity. A file
// that arrives after the judgement, or is put in the place of one judged, has another key.
uint64_t JudgedKey(const CFileFind& finder)
{
    const CString& strPath = finder.GetFilePath();
    const uint64_t nPath = std::hash<std::string_view>()(std::string_view(strPath.GetString(), strPath.GetLength()));
    return nPath ^ (finder.GetListedFile().nId * 0x9E3779B97F4A7C15u);
}

}  // namespace

bool CBrushwickDlg::SweepWholeFolder(CFileFind& parent, const CTakeTerms& terms, CSweepStream& stream)
{
    // A folder that could not be opened keeps what is in it unlooked at, unless it is simply not there
    // to walk (gone, a link put in its place, another mount).
    struct Unwalked {
        static void Report(CBrushwickDlg& dlg, const CFileFind& parent, long nError)
        {
            if (IsUnwalkedFolderLost(nError))
                dlg.ReportMissingFolder(parent.GetFilePath() + ": " + AfxGetFileErrorText(nError));
        }
    };
    // Everything in the folder would go: each file selected and old enough, each folder old enough
    // and not skipped, nothing the walk keeps (a special file, another mount, what it cannot open).
    // The first thing that stays ends the judgement.
    class Judgement : public CTreeVisitor {
    public:
        Judgement(CBrushwickDlg& dlg, const CTakeTerms& terms) : m_dlg(dlg), m_terms(terms) {}
        bool OnFile(const CFileFind& finder) override
        {
            bWhole = bWhole && m_dlg.IsFileSelected(finder.GetFileName()) && IsOldEnough(finder) &&
                     (m_dlg.m_pCurFolder->m_bDeleteReadOnly || !finder.IsReadOnly());
            if (bWhole)
                keys.push_back(JudgedKey(finder));
            return bWhole;
        }
        bool OnFolder(const CFileFind& finder) override
        {
            bWhole = bWhole && !m_dlg.IsFolderSkipped(finder.GetFileName()) && m_dlg.IsOldEnough(finder);
            if (bWhole)
                keys.push_back(JudgedKey(finder));
            return bWhole;
        }
        bool OnUnopened(const CFileFind& parent, long nError) override
        {
            Unwalked::Report(m_dlg, parent, nError);
            bWhole = false;
            return false;
        }
        bool OnLeft(const CFileFind&, bool bComplete) override
        {
            bWhole = bWhole && bComplete;
            return bWhole;
        }

        bool bWhole = true;
        std::vector<uint64_t> keys;

    private:
        // As the last look before a deletion judges it; a file that cannot be looked at stays, and
        // is said so unless it has gone.
        bool IsOldEnough(const CFileFind& finder) const
        {
            if (!m_terms.newestWrite)
                return true;
            const CErrorOr<FILETIME> age = finder.GetAgeTime(m_terms.ageBy);
            if (!age) {
                const long nError = age.GetError().value();
                if (!AfxIsEntryGone(nError))
                    m_dlg.ReportMissingFolder(finder.GetFilePath() + ": " + AfxGetFileErrorText(nError));
                return false;
            }
            return AfxFileTimeTicks(*age) <= *m_terms.newestWrite;
        }

        CBrushwickDlg& m_dlg;
        const CTakeTerms& m_terms;
    } judgement(*this, terms);

    // What was judged is handed over, each file to its last look, each folder removed once nothing of
    // it stayed; anything the judgement did not see stays, and so does every folder it is in.
    class Sweeping : public CTreeVisitor {
    public:
        Sweeping(CBrushwickDlg& dlg, const CTakeTerms& terms, const std::vector<uint64_t>& keys, CSweepStream& stream)
            : m_dlg(dlg), m_terms(terms), m_keys(keys), m_stream(stream)
        {
        }
        bool OnFile(const CFileFind& finder) override
        {
            if (IsJudged(finder) && m_dlg.IsFileSelected(finder.GetFileName()))
                m_dlg.m_pDeleters->Add(m_stream, finder, m_terms, levels.back().pFailures);
            else
                levels.back().bLeftEmpty = false;
            return true;
        }
        bool OnFolder(const CFileFind& finder) override
        {
            m_dlg.m_pDeleters->Cut(m_stream);
            if (!IsJudged(finder) || m_dlg.IsFolderSkipped(finder.GetFileName())) {
                levels.back().bLeftEmpty = false;
                return false;
            }
            levels.emplace_back();
            return true;
        }
        bool OnUnopened(const CFileFind& parent, long nError) override
        {
            Unwalked::Report(m_dlg, parent, nError);
            levels.pop_back();
            levels.back().bLeftEmpty = false;
            return true;
        }
        bool OnLeft(const CFileFind& parent, bool bComplete) override
        {
            const Level left = std::move(levels.back());
            levels.pop_back();
            if (bComplete && left.bLeftEmpty)
                m_dlg.m_pDeleters->AddFolder(m_stream, parent, left.pFailures, levels.back().pFailures);
            else
                levels.back().bLeftEmpty = false;
            return true;
        }

        struct Level {
            bool bLeftEmpty = true;
            CDeleters::FailureCount pFailures = std::make_shared<std::atomic<uint32_t>>(0);
        };
        // The judged folder's own first, then one for each folder below it being walked.
        std::vector<Level> levels{1};

    private:
        bool IsJudged(const CFileFind& finder) const
        {
            return std::binary_search(m_keys.begin(), m_keys.end(), JudgedKey(finder));
        }

        CBrushwickDlg& m_dlg;
        const CTakeTerms& m_terms;
        const std::vector<uint64_t>& m_keys;
        CSweepStream& m_stream;
    };

    if (!IsOldEnough(parent))
        return true;
    CFileFind folder;
    if (!OpenSubfolder(folder, parent, &stream)) {
        Unwalked::Report(*this, parent, folder.GetLastError());
        return true;
    }
    const bool bWhole = WalkTree(folder, judgement, true, &stream) && judgement.bWhole;
    folder.Close();
    if (!ReenterFolder(parent, &stream))
        return false;
    if (!bWhole)
        return true;
    std::sort(judgement.keys.begin(), judgement.keys.end());
    Sweeping sweeping(*this, terms, judgement.keys, stream);
    // Opened again, not kept open: any depth is judged within the walk's bound on open folders.
    CFileFind again;
    if (!OpenSubfolder(again, parent, &stream)) {
        Unwalked::Report(*this, parent, again.GetLastError());
        return true;
    }
    const bool bComplete = WalkTree(again, sweeping, true, &stream);
    again.Close();
    if (!ReenterFolder(parent, &stream))
        return false;
    if (bComplete && sweeping.levels.back().bLeftEmpty)
        m_pDeleters->AddFolder(stream, parent, sweeping.levels.back().pFailures, nullptr);
    return true;
}
