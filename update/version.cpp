// Release version texts: the signed version's form, and dotted decimal comparison.
#include "update/version.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

constexpr char kReplySeparator = ';';

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// The fields of a dotted decimal number with their leading zeros dropped, so that fields of any
// length compare as numbers: first by length, then digit by digit.
std::vector<std::string_view> Fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t nStart = 0;
    for (;;) {
        const size_t nDot = std::min(text.find('.', nStart), text.size());
        std::string_view field = text.substr(nStart, nDot - nStart);
        while (field.size() > 1 && field.front() == '0')
            field.remove_prefix(1);
        fields.push_back(field);
        if (nDot == text.size())
            return fields;
        nStart = nDot + 1;
    }
}

// Negative, zero or positive as field a is below, equal to or above field b.
int CompareFields(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

BOOL IsReleaseVersion(const CString& strVersion)
{
    const std::string& text = strVersion.str();
    if (text.empty() || text.size() > static_cast<size_t>(kMaxReleaseVersionLength))
        return FALSE;
    for (const char ch : text) {
        if (ch < 0x20 || ch > 0x7E || ch == kReplySeparator)
            return FALSE;
    }
    return TRUE;
}

BOOL IsDottedDecimal(const CString& strVersion)
{
    const std::string& text = strVersion.str();
    bool bFieldHasDigit = false;
    for (const char ch : text) {
        if (IsDigit(ch)) {
            bFieldHasDigit = true;
        } else if (ch == '.' && bFieldHasDigit) {
            bFieldHasDigit = false;
        } else {
            return FALSE;
        }
    }
    return bFieldHasDigit ? TRUE : FALSE;
}

BOOL IsNewerVersion(const CString& strOffered, const CString& strOwn)
{
    if (!IsDottedDecimal(strOffered) || !IsDottedDecimal(strOwn))
        return FALSE;
    const std::vector<std::string_view> offered = Fields(strOffered.str());
    const std::vector<std::string_view> own = Fields(strOwn.str());
    for (size_t i = 0; i < std::max(offered.size(), own.size()); ++i) {
        const int nOrder = CompareFields(i < offered.size() ? offered[i] : "0", i < own.size() ? own[i] : "0");
        if (nOrder != 0)
            return nOrder > 0 ? TRUE : FALSE;
    }
    return FALSE;
}
