// Tests of MatchMask: the table of known answers, a differential check and a guard-page bounds check.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "ui/brushwick_dlg.h"

namespace {

// Tests CBrushwickDlg::MatchMask in three ways: against known answers, against a small recursive
// matcher on random text, and with strings placed right before unreadable memory. The table serves
// the first and the last test, so a new row is checked both for its answer and for its reads. The
// random comparison needs input on which both matchers follow one rule, and its two generators
// provide it. The guard-page test takes the stars left out there and compares MatchMask with
// itself on ordinary memory.
struct MaskCase {
    const char* name;
    const char* mask;
    BOOL match;
    const char* why;
};

// Some rows pin answers that textbook wildcards would not give, such as "x.log" against "**" or
// "xa*yz" against "*a*", so ReferenceMatches cannot replace them.
const MaskCase kMaskCases[] = {
    {"report.txt", "*.txt", TRUE, "tail piece ends with the name"},
    {"report.TXT", "*.txt", FALSE, "case-sensitive"},
    {"a.txt.bak", "*.txt", FALSE, "tail piece must end where the name ends"},
    {"a.txt.txt", "*.txt", TRUE, "tail piece retried until it ends with the name"},
    {"readme", "*", TRUE, "a lone star fits any non-empty name"},
    {"", "*", FALSE, "empty name"},
    {"abc", "", FALSE, "empty mask"},
    {"abc", "abc", TRUE, "equal, no star"},
    {"abcd", "abc", FALSE, "mask without star ends before the name"},
    {"abc", "abcd", FALSE, "name ends first"},
    {"abc", "abc*", TRUE, "trailing star fits the empty run"},
    {"ab", "ab*c", FALSE, "name ends where the mask demands more"},
    {"abXcYc", "ab*c", TRUE, "tail retried at each position"},
    {"file1.tmp", "file?.tmp", FALSE, "? is a plain character"},
    {"a.b.c", "*.*", TRUE, "first dot fixed, the rest fits the last star"},
    {"abc", "*.*", FALSE, "no dot"},
    {"aXbXc", "a*b*c", TRUE, "pieces between stars"},
    {"abab", "*ab*ab", TRUE, "leading and middle star"},
    {"x.log", "**", FALSE, "double star"},
    {"a", "a**", FALSE, "double star after a literal head"},
    {"old.tmp.txt", "*.tmp*", TRUE, "piece in the middle of the name"},
    {"a.bak", " *.bak", FALSE, "the blank is a character of the mask"},
    {"Thumbs.db", "thumbs.db", FALSE, "case-sensitive, no star"},
    {"xa*yz", "*a*", FALSE, "run from a goes over the name's star, then the mask ends"},
    {"xa*", "*a**", TRUE, "second star of the pair met a literal star in the name"},
};

TEST(MatchMask, TableOfKnownAnswers)
{
    for (const MaskCase& c : kMaskCases)
        EXPECT_EQ(CBrushwickDlg::MatchMask(c.name, c.mask), c.match)
            << "name \"" << c.name << "\" mask \"" << c.mask << "\": " << c.why;
}

// Textbook wildcard matching, slow but plainly right, for masks without "**" and names without "*".
bool WildcardMatches(std::string_view name, std::string_view mask)
{
    // Has to come first, since mask[0] on an empty view is undefined.
    if (mask.empty())
        return name.empty();
    // A star is either dropped or takes one character and stays. For "ab" and "*b", dropping it
    // fails on 'a'; taking 'a' leaves "b" and "*b", where dropping it matches. Each call shortens
    // one of the two, so the recursion ends.
    if (mask[0] == '*')
        return WildcardMatches(name, mask.substr(1)) || (!name.empty() && WildcardMatches(name.substr(1), mask));
    return !name.empty() && name[0] == mask[0] && WildcardMatches(name.substr(1), mask.substr(1));
}

// Adds the rule that an empty name or mask never matches; WildcardMatches alone would accept ""
// against "*".
bool ReferenceMatches(std::string_view name, std::string_view mask)
{
    return !name.empty() && !mask.empty() && WildcardMatches(name, mask);
}

std::string RandomText(std::mt19937& rng, std::string_view alphabet, size_t nMaxLength)
{
    std::uniform_int_distribution<size_t> length(0, nMaxLength);
    // The alphabet must not be empty, or size() - 1 wraps round.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length(rng), '\0');
    for (char& ch : text)
        ch = alphabet[pick(rng)];
    return text;
}

// Stars are placed one at a time so that no two stand together: a pair follows its own rule.
std::string RandomMaskWithoutDoubleStar(std::mt19937& rng, std::string_view alphabet, size_t nMaxLength)
{
    std::uniform_int_distribution<size_t> length(0, nMaxLength);
    // The upper bound is one past the last letter, and that extra value means a star: with "ab.?",
    // 4 out of 0 to 4.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size());
    std::string mask;
    // Runs until the length is reached, because a refused star adds nothing and costs another
    // draw.
    for (size_t n = length(rng); mask.size() < n;) {
        const size_t k = pick(rng);
        if (k < alphabet.size())
            mask += alphabet[k];
        else if (mask.empty() || mask.back() != '*')
            mask += '*';
    }
    return mask;
}

TEST(MatchMask, AgreesWithReferenceWildcardMatching)
{
    // The fixed seed repeats the same pairs under the same standard library, so a failure can be
    // reproduced.
    std::mt19937 rng(20240611);
    for (int n = 0; n < 200000; ++n) {
        const std::string name = RandomText(rng, "ab.?", 9);
        const std::string mask = RandomMaskWithoutDoubleStar(rng, "ab.?", 7);
        ASSERT_EQ(CBrushwickDlg::MatchMask(name.c_str(), mask.c_str()), ReferenceMatches(name, mask) ? TRUE : FALSE)
            << "name \"" << name << "\" mask \"" << mask << "\"";
    }
}

// Two pages, the second inaccessible: a string copied to the end of the first has its terminator
// as the last readable byte, so any read past it faults.
class GuardedPage {
public:
    GuardedPage()
    {
        m_nPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void* p = ::mmap(nullptr, 2 * m_nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        m_pBase = static_cast<char*>(p);
        if (::mprotect(m_pBase + m_nPage, m_nPage, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~GuardedPage() { ::munmap(m_pBase, 2 * m_nPage); }
    // A copy would unmap the same pages a second time.
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // The text and its terminator must fit in one page, and the next call may overwrite them.
    const char* Place(const std::string& text)
    {
        // With a 4096-byte page, "ab" starts at offset 4093 and its terminator lies at 4095.
        char* pStart = m_pBase + m_nPage - text.size() - 1;
        std::memcpy(pStart, text.c_str(), text.size() + 1);
        return pStart;
    }

private:
    size_t m_nPage = 0;
    char* m_pBase = nullptr;
};

TEST(MatchMask, NeverReadsPastEitherTerminator)
{
    // Name and mask need a page each, as both must end at a boundary during the same call.
    GuardedPage namePage;
    GuardedPage maskPage;
    for (const MaskCase& c : kMaskCases)
        EXPECT_EQ(CBrushwickDlg::MatchMask(namePage.Place(c.name), maskPage.Place(c.mask)), c.match) << c.why;

    // Stars in names and double stars in masks take the matcher's less travelled branches.
    std::mt19937 rng(7);
    for (int n = 0; n < 200000; ++n) {
        const std::string name = RandomText(rng, "ab*", 8);
        const std::string mask = RandomText(rng, "ab*", 8);
        // Shows only that placement does not change the answer; a read too far ends the process
        // instead of failing the comparison.
        ASSERT_EQ(CBrushwickDlg::MatchMask(namePage.Place(name), maskPage.Place(mask)),
                  CBrushwickDlg::MatchMask(name.c_str(), mask.c_str()))
            << "name \"" << name << "\" mask \"" << mask << "\"";
    }
}

}  // namespace
