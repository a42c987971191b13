// The update service's rules over WinINet, against a raw service on 127.0.0.1: the transport gives each
// response back as it came, and the rules refuse what they refuse on Linux.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/internet.h"
#include "raw_reply_service.h"
#include "response_body.h"
#include "update/service_response.h"

namespace {

std::string Answer(const std::string& status, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

TEST(WindowsTransportTest, GivesBackARedirectAndARepeatedHeaderAsTheyCame)
{
    RawReplyService service;
    service.Answer("/moved", Answer("302 Found", "Location: /elsewhere\r\nContent-Length: 5\r\n", "moved"));
    service.Answer("/twice", Answer("200 OK", "Content-Length: 5\r\nContent-Length: 5\r\n", "hello"));
    CInternetSession session;
    const struct {
        const char* pszPath;
        const char* pszStatus;
        std::optional<std::string> location;
        std::string strLength;
        std::string strBody;
    } cases[] = {
        {"/moved", "302", "/elsewhere", "5", "moved"},
        {"/twice", "200", std::nullopt, "5, 5", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPath);
        std::unique_ptr<CStdioFile> pFile(Must(session.OpenURL(service.Url(c.pszPath).c_str(), 1, INTERNET_FLAG_NO_AUTO_REDIRECT)));
        CString strValue;
        EXPECT_TRUE(pFile->QueryInfo(HTTP_QUERY_STATUS_CODE, strValue));
        EXPECT_EQ(strValue, c.pszStatus);
        EXPECT_EQ(pFile->QueryInfo(HTTP_QUERY_LOCATION, strValue), c.location ? TRUE : FALSE);
        EXPECT_EQ(strValue.str(), c.location.value_or(""));
        EXPECT_TRUE(pFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strValue));
        EXPECT_EQ(strValue.str(), c.strLength);
        EXPECT_EQ(ReadAll(*pFile), c.strBody);
    }
    // Nothing was followed.
    EXPECT_EQ(service.Asked(), (std::vector<std::string>{"/moved", "/twice"}));
}

TEST(WindowsServiceTest, RefusesWhatItRefusesOnEverySystem)
{
    RawReplyService service;
    const std::string ftp = "ftp://127.0.0.1:1/x";
    const std::string far = "/x/" + std::string(1000, 'f');
    std::string lengths;
    for (int i = 0; i < 100; ++i)
        lengths += "Content-Length: 5\r\n";
    struct Case {
        const char* pszName;
        std::string strAnswer;
        std::optional<std::string> body;              // what is read when the response is taken
        std::optional<CInternetRefusal> refusal;  // why it is not
    };
    const Case cases[] = {
        {"a plain answer", Answer("200 OK", "Content-Length: 5\r\n", "hello"), "hello", std::nullopt},
        {"one length repeated", Answer("200 OK", "Content-Length: 5, 5\r\n", "hello"), "hello", std::nullopt},
        {"a relative redirect", Answer("302 Found", "Location: ../x/plain\r\nContent-Length: 0\r\n", ""), "hello",
         std::nullopt},
        {"a redirect of a thousand bytes", Answer("308 Moved", "Location: " + far + "\r\n", ""), "hello", std::nullopt},
        {"a length with letters", Answer("200 OK", "Content-Length: 5abc\r\n", "hello"), std::nullopt,
         CInternetRefusal::invalidResponse},
        {"a length with a sign", Answer("200 OK", "Content-Length: +5\r\n", "hello"), std::nullopt,
         CInternetRefusal::invalidResponse},
        {"a negative length", Answer("200 OK", "Content-Length: -1\r\n", "hello"), std::nullopt,
         CInternetRefusal::invalidResponse},
        {"two lengths in one line", Answer("200 OK", "Content-Length: 5, 6\r\n", "hello!"), std::nullopt,
         CInternetRefusal::invalidResponse},
        {"two lengths in two lines", Answer("200 OK", "Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"),
         std::nullopt, CInternetRefusal::invalidResponse},
        {"a hundred lengths and one other", Answer("200 OK", lengths + "Content-Length: 6\r\n", "hello!"), std::nullopt,
         CInternetRefusal::invalidResponse},
        {"a hundred lengths that agree", Answer("200 OK", lengths, "hello"), "hello", std::nullopt},
        {"a body short of its length", Answer("200 OK", "Content-Length: 10\r\n", "hello"), std::nullopt,
         CInternetRefusal::partialBody},
        {"a redirect to ftp", Answer("302 Found", "Location: " + ftp + "\r\n", ""), std::nullopt,
         CInternetRefusal::unsupportedScheme},
        {"a redirect to a file", Answer("301 Moved", "Location: file:///C:/windows/win.ini\r\n", ""), std::nullopt,
         CInternetRefusal::unsupportedScheme},
        {"a redirect to itself", Answer("307 Again", "Location: /x/loop\r\n", ""), std::nullopt,
         CInternetRefusal::tooManyRedirects},
    };
    service.Answer("/x/plain", cases[0].strAnswer);
    service.Answer(far, cases[0].strAnswer);
    service.Answer("/x/loop", Answer("307 Again", "Location: /x/loop\r\n", ""));
    CInternetSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        service.Answer("/x/case", c.strAnswer);
        const size_t nBefore = service.Asked().size();
        std::optional<std::string> body;
        const std::optional<DWORD_PTR> error = ErrorOf([&] {
            const auto pFile = Must(CServiceResponse::Open(session, service.Url("/x/case").c_str(), INTERNET_FLAG_TRANSFER_BINARY));
            body = ReadAll(*pFile);
        });
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(error, c.refusal ? std::optional<DWORD_PTR>(AfxGetInternetError(*c.refusal)) : std::nullopt);
        if (c.refusal == CInternetRefusal::tooManyRedirects) {
            EXPECT_EQ(service.Asked().size() - nBefore, static_cast<size_t>(kMaxRedirects) + 1);
        }
    }
}

}  // namespace
