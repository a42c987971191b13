// MatchMask: the file-name mask language, where "*" alone is special; in place, no allocation.
#include "ui/brushwick_dlg.h"

BOOL CBrushwickDlg::MatchMask(LPCTSTR pszName, LPCTSTR pszMask)
{
    const char* const name = pszName;
    const char* const mask = pszMask;
    if (mask[0] == '\0' || name[0] == '\0')
        return FALSE;

    // The literal head must stand at the start of the name.
    size_t i = 0;
    while (mask[i] != '*' && name[i] != '\0' && mask[i] != '\0') {
        if (mask[i] != name[i])
            return FALSE;
        ++i;
    }
    if (mask[i] == '*' && mask[i + 1] == '\0')
        return TRUE;
    if (name[i] == '\0')
        return mask[i] == '\0';
    if (mask[i] == '\0')
        return FALSE;

    // Each piece after a star is fixed at its first occurrence and never moved again; only the
    // piece after the last star is retried, one name position at a time, until it ends the name.
    size_t p = i + 1;
    size_t q = i;
    for (;;) {
        if (mask[p] == '\0' || name[q] == '\0')
            return mask[p] == '\0' && name[q] == '\0';
        if (mask[p] != name[q]) {
            ++q;
            continue;
        }
        size_t k = 0;
        while (mask[p + k] != '\0' && mask[p + k] == name[q + k])
            ++k;
        if (name[q + k] == '\0')
            return mask[p + k] == '\0' || (mask[p + k] == '*' && mask[p + k + 1] == '\0');
        if (mask[p + k] != '*') {
            ++q;
            continue;
        }
        p += k + 1;
        q += k;
        if (mask[p] == '\0')
            return TRUE;
    }
}
