// Fuzzes VerifySignedDownload: arbitrary files under a fixed key and under key text from the input, and
// what each one is signed for.
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "update/signature.h"

namespace {

// A fixed seed gives the same key pair, and so the same signed sample, in every run; the sample in
// corpus/fuzz_signature/ is this one, so that the fuzzer starts from a file that verifies.
constexpr unsigned char kSeed[crypto_sign_SEEDBYTES] = {
    'b', 'r', 'u', 's', 'h', 'w', 'i', 'c', 'k', ' ', 'f', 'u', 'z', 'z', ' ', 's',
    'e', 'e', 'd', ' ', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '!', '\n'};
constexpr char kPayload[] = "brushwick fuzz sample ";
constexpr char kStatement[] = "program=brushwick\nmachine=linux-x86_64\nversion=1.3.0.0\n";

std::string g_strKeyHex;
std::string g_strSample;

void Require(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

// The file in a heap block of exactly its size: AddressSanitizer reports a read before or past it.
// A verified file always names what the sample is signed for, a refused one nothing.
BOOL VerifyExact(std::string_view file, const CString& strKeyHex)
{
    const std::unique_ptr<unsigned char[]> pCopy(new unsigned char[file.size()]);
    std::copy(file.begin(), file.end(), pCopy.get());
    CSignedRelease release{"stale", "stale", "stale"};
    const BOOL bVerified = VerifySignedDownload(pCopy.get(), file.size(), strKeyHex, release);
    const std::string strNamed = release.strProgram.str() + "|" + release.strMachine.str() + "|" + release.strVersion.str();
    Require(strNamed == (bVerified ? "brushwick|linux-x86_64|1.3.0.0" : "||"));
    return bVerified;
}

bool IsFixedKey(std::string_view keyText)
{
    return keyText.size() == g_strKeyHex.size() &&
           std::equal(keyText.begin(), keyText.end(), g_strKeyHex.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Require(sodium_init() >= 0);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, secretKey, kSeed);
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    g_strKeyHex = sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);

    const std::string strSigned = std::string(kPayload, sizeof kPayload - 1) + kStatement + '\0' +
                                  static_cast<char>(sizeof kStatement - 1);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(strSigned.data()),
                         strSigned.size(), secretKey);
    g_strSample = strSigned + std::string(reinterpret_cast<const char*>(signature), sizeof signature) +
                  kSignatureMarker;
    Require(VerifyExact(g_strSample, g_strKeyHex.c_str()) == TRUE);
    return 0;
}

// The whole input is checked under the fixed key; then the text before its first line feed is taken
// as the key and the rest as the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static unsigned nRuns = 0;
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    // Only a signature made with the fixed key's secret can verify under it, and only the sample has one.
    Require(VerifyExact(input, g_strKeyHex.c_str()) == (input == g_strSample ? TRUE : FALSE));

    const size_t nKeyEnd = input.find('\n');
    if (nKeyEnd != std::string_view::npos) {
        const std::string_view keyText = input.substr(0, nKeyEnd);
        const std::string_view file = input.substr(nKeyEnd + 1);
        const bool bExpected = file == g_strSample && IsFixedKey(keyText);
        Require(VerifyExact(file, CString(keyText)) == (bExpected ? TRUE : FALSE));
    }

    // Whatever the inputs did, the sample still verifies.
    if (++nRuns % 1024 == 0)
        Require(VerifyExact(g_strSample, g_strKeyHex.c_str()) == TRUE);
    return 0;
}
