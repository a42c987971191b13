// The file-name mask language behind MatchMask, where "*" alone is special; in place, no allocation.
#include "sweep/mask_matcher.h"

#include <cstddef>

bool NameMatchesMask(const char* pszName, const char* pszMask)
{
    const char* const name = pszName;
    const char* const mask = pszMask;
    if (mask[0] == '\0' || name[0] == '\0')
        return false;

    // The literal head must stand at the start of the name.
    size_t i = 0;
    while (mask[i] != '*' && name[i] != '\0' && mask[i] != '\0') {
        if (mask[i] != name[i])
            return false;
        ++i;
    }
    if (mask[i] == '*' && mask[i + 1] == '\0')
        return true;
    if (name[i] == '\0')
        return mask[i] == '\0';
    if (mask[i] == '\0')
        return false;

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
            return true;
    }
}
