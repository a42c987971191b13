// CTreeVisitor: what a walk below one folder meets, for the looks an entry takes besides its sweep.
#pragma once

#include "platform/filefind.h"

/// The walk (CBrushwickDlg::WalkTree) goes depth first, never through a link and never into another
/// mount, handing each entry to these. Each OnFolder that returns TRUE is followed by exactly one
/// OnUnopened or, once that folder is walked, one OnLeft.
class CTreeVisitor {
public:
    virtual ~CTreeVisitor() = default;
    /// A file or a link of the folder being walked; FALSE ends the walk.
    virtual bool OnFile(const CFileFind& finder) = 0;
    /// A subfolder; TRUE to walk into it.
    virtual bool OnFolder(const CFileFind& finder) = 0;
    /// The subfolder at parent's entry, which OnFolder let in, could not be opened for nError
    /// (EXDEV: another mount); FALSE ends the walk.
    virtual bool OnUnopened(const CFileFind& parent, long nError) = 0;
    /// The subfolder at parent's entry has been walked: bComplete when every entry of it was fetched
    /// and it holds nothing the walk never fetches (a FIFO, a socket, a device node), and parent was
    /// taken up again after it. FALSE ends the walk.
    virtual bool OnLeft(const CFileFind& parent, bool bComplete) = 0;
};
