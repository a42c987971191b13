// Fuzzes the mask matcher behind MatchMask: name and mask from one input, each in a heap block of exactly
// its own size, and the answer compared with plain wildcard matching wherever the two languages agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "sweep/mask_matcher.h"

namespace {

// A block of exactly the text and its terminator: AddressSanitizer reports any read past either.
std::unique_ptr<char[]> ExactCopy(std::string_view text)
{
    std::unique_ptr<char[]> pCopy(new char[text.size() + 1]);
    std::copy(text.begin(), text.end(), pCopy.get());
    pCopy[text.size()] = '\0';
    return pCopy;
}

// Wildcard matching by dynamic programming over (name prefix, mask prefix): slow but plainly right,
// and polynomial, so that a mask of many stars cannot make the check itself time out.
bool WildcardMatches(std::string_view name, std::string_view mask)
{
    std::vector<char> row(mask.size() + 1, 0);  // row[j]: mask[0, j) fits the name's prefix so far
    row[0] = 1;
    for (size_t j = 1; j <= mask.size(); ++j)
        row[j] = row[j - 1] && mask[j - 1] == '*';
    for (const char ch : name) {
        char diagonal = row[0];
        row[0] = 0;
        for (size_t j = 1; j <= mask.size(); ++j) {
            const char above = row[j];
            row[j] = mask[j - 1] == '*' ? (row[j - 1] || above) : (diagonal && mask[j - 1] == ch);
            diagonal = above;
        }
    }
    return row[mask.size()] != 0;
}

bool ReferenceMatches(std::string_view name, std::string_view mask)
{
    return !name.empty() && !mask.empty() && WildcardMatches(name, mask);
}

// A star in the name and a pair of stars in the mask follow MatchMask's own rules, not wildcard ones.
bool ReferenceApplies(std::string_view name, std::string_view mask)
{
    return name.find('*') == std::string_view::npos && mask.find("**") == std::string_view::npos;
}

}  // namespace

// The name runs to the first NUL byte, the mask from there to the next one or the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    const size_t nNameEnd = std::min(input.find('\0'), input.size());
    const std::string_view name = input.substr(0, nNameEnd);
    std::string_view mask = nNameEnd < input.size() ? input.substr(nNameEnd + 1) : std::string_view();
    mask = mask.substr(0, std::min(mask.find('\0'), mask.size()));

    const std::unique_ptr<char[]> pName = ExactCopy(name);
    const std::unique_ptr<char[]> pMask = ExactCopy(mask);
    const bool bMatch = NameMatchesMask(pName.get(), pMask.get());
    if (ReferenceApplies(name, mask) && bMatch != ReferenceMatches(name, mask))
        std::abort();
    return 0;
}
