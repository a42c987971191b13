// The update service's rules as tables, the same on every system: lengths, addresses, redirects.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "update/service_response.h"

namespace {

TEST(ServiceRulesTest, AContentLengthIsDigitsOrOneNumberRepeated)
{
    const struct {
        const char* pszText;
        int64_t nLength;
    } cases[] = {
        {"0", 0},
        {"3000", 3000},
        {"003000", 3000},
        {"3000, 3000", 3000},
        {"3000,3000", 3000},
        {" 7\t", 7},
        {"5 ,\t5 , 5", 5},
        {"99999999999999999999999999", INT64_MAX},
        {"", -1},
        {" ", -1},
        {"-1", -1},
        {"+5", -1},
        {"12abc", -1},
        {"0x10", -1},
        {"1e3", -1},
        {"1 2", -1},
        {"5, 6", -1},
        {"5\r\nContent-Length: 6", -1},
        {",5", -1},
        {"5,", -1},
        {"5,,5", -1},
        {"\xD9\xA3", -1},  // a digit of another script
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(ParseContentLength(c.pszText), c.nLength);
    }
}

TEST(ServiceRulesTest, TheBodyLengthFollowsTheStatusAndTheAnnouncedText)
{
    const struct {
        long nStatus;
        std::optional<std::string> contentLength;
        std::optional<int64_t> nLength;
    } cases[] = {
        {200, "10", 10},
        {404, "12", 12},
        {200, std::nullopt, -1},
        {500, std::nullopt, -1},
        {200, "ten", std::nullopt},
        {200, "10, 11", std::nullopt},
        {200, "", std::nullopt},
        {204, "10", 0},
        {304, "10", 0},
        {304, "ten", 0},
        {204, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nStatus) + " " + c.contentLength.value_or("(none)"));
        EXPECT_EQ(BodyLength(c.nStatus, c.contentLength), c.nLength);
    }
}

TEST(ServiceRulesTest, OnlyTheRedirectingStatusesRedirect)
{
    for (long nStatus = 100; nStatus < 600; ++nStatus) {
        const bool bRedirect = nStatus == 301 || nStatus == 302 || nStatus == 303 || nStatus == 307 || nStatus == 308;
        EXPECT_EQ(IsRedirectStatus(nStatus), bRedirect) << nStatus;
    }
}

// The examples of RFC 3986, section 5.4, resolved against its base; the fragment is never kept.
TEST(ServiceRulesTest, ALocationResolvesAsTheWebsOwnAddressesDo)
{
    const std::string base = "http://a/b/c/d;p?q";
    const struct {
        const char* pszReference;
        const char* pszAddress;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"http:g", "http:g"},
        {"HTTPS://A/B", "HTTPS://A/B"},
        {"  /g  ", "http://a/g"},
        {"/a b", "http://a/a%20b"},
        {"/\xC3\xA9t\xC3\xA9", "http://a/%C3%A9t%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszReference);
        EXPECT_EQ(ResolveAddress(base, c.pszReference), c.pszAddress);
    }
}

TEST(ServiceRulesTest, NoAddressComesOfAControlCharacterOrARelativeBase)
{
    const struct {
        const char* pszBase;
        const char* pszReference;
    } cases[] = {
        {"http://a/b", "/x\r\nX-Injected: yes"},
        {"http://a/b", "/x\ty"},
        {"http://a/b", "/x\x7F"},
        {"/b/c", "g"},
        {"a/b", "http://a/"},
        {"file:/etc/passwd", "g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszReference);
        EXPECT_EQ(ResolveAddress(c.pszBase, c.pszReference), std::nullopt);
    }
}

TEST(ServiceRulesTest, ARequestGoesOutOnlyOverTheWebsSchemesNeverLeavingHttpsAndSoManyRedirects)
{
    const struct {
        const char* pszFrom;
        const char* pszTo;
        int nRedirects;
        std::optional<CInternetRefusal> refusal;
    } cases[] = {
        {"", "http://127.0.0.1:8080/ver?app=x", 0, std::nullopt},
        {"", "https://update.example/ver", 0, std::nullopt},
        {"", "HTTP://update.example/ver", 0, std::nullopt},
        {"", "ftp://127.0.0.1/x", 0, CInternetRefusal::unsupportedScheme},
        {"", "file:///etc/passwd", 0, CInternetRefusal::unsupportedScheme},
        {"", "file://localhost/etc/passwd", 0, CInternetRefusal::unsupportedScheme},
        {"", "127.0.0.1/x", 0, CInternetRefusal::unsupportedScheme},
        {"", "localhost:8080/x", 0, CInternetRefusal::unsupportedScheme},
        {"", "http:/x", 0, CInternetRefusal::unsupportedScheme},
        {"", "http:///x", 0, CInternetRefusal::unsupportedScheme},
        {"", "", 0, CInternetRefusal::unsupportedScheme},
        {"http://a/", "https://a/x", 1, std::nullopt},
        {"http://a/", "http://b/x", 1, std::nullopt},
        {"https://a/", "https://b/x", 1, std::nullopt},
        {"https://a/", "http://a/x", 1, CInternetRefusal::leavesHttps},
        {"https://a/", "HTTP://a/x", 1, CInternetRefusal::leavesHttps},
        {"HTTPS://a/", "http://a/x", 1, CInternetRefusal::leavesHttps},
        {"https://a/", "ftp://a/x", 1, CInternetRefusal::unsupportedScheme},
        {"http://a/", "file:///bin/sh", 1, CInternetRefusal::unsupportedScheme},
        {"http://a/", "http://a/", kMaxRedirects, std::nullopt},
        {"http://a/", "http://a/", kMaxRedirects + 1, CInternetRefusal::tooManyRedirects},
        {"https://a/", "http://a/", kMaxRedirects + 1, CInternetRefusal::tooManyRedirects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszFrom) + " -> " + c.pszTo + " after " + std::to_string(c.nRedirects));
        EXPECT_EQ(WhyRefused(c.pszFrom, c.pszTo, c.nRedirects), c.refusal);
    }
}

// Each refusal tells its reason apart in the number the transport gives it.
TEST(ServiceRulesTest, EachRefusalHasANumberOfItsOwn)
{
    std::set<DWORD_PTR> numbers;
    for (const CInternetRefusal refusal :
         {CInternetRefusal::unsupportedScheme, CInternetRefusal::tooManyRedirects, CInternetRefusal::leavesHttps,
          CInternetRefusal::invalidResponse, CInternetRefusal::partialBody}) {
        const DWORD_PTR nError = AfxGetInternetError(refusal);
        EXPECT_NE(nError, 0u);
        numbers.insert(nError);
    }
    EXPECT_EQ(numbers.size(), 5u);
}

}  // namespace
