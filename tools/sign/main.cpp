// brushwick-sign: makes the publisher's Ed25519 key pair, signs release files and checks them.
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "update/signature.h"
#include "update/version.h"

namespace {

constexpr int kExitUsage = 2;
constexpr size_t kSecretKeyHexDigits = 2 * crypto_sign_SECRETKEYBYTES;
constexpr size_t kPublicKeyHexDigits = 2 * crypto_sign_PUBLICKEYBYTES;

int Usage()
{
    fputs("usage: brushwick-sign keygen SECRET_KEY_FILE\n"
          "       brushwick-sign sign --version VERSION SECRET_KEY_FILE IN OUT\n"
          "       brushwick-sign verify PUBLIC_KEY_HEX FILE\n"
          "keygen writes a new secret key file (mode 0600) and prints the public key;\n"
          "sign writes OUT = IN followed by VERSION and a signature over both (VERSION is the\n"
          "release's dotted decimal version, such as 1.3.0.0, exactly as the version service\n"
          "will offer it); verify checks that a signed FILE is a release Brushwick would install (a\n"
          "good signature, a dotted decimal version, an ELF executable for Linux or an MZ executable\n"
          "for Windows) and prints the version, quoted, and which kind of executable it is.\n",
          stderr);
    return kExitUsage;
}

int FailOutput()
{
    fprintf(stderr, "brushwick-sign: standard output: %s\n", strerror(errno));
    return kExitFailure;
}

int Keygen(const std::string& strKeyPath)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    char secretHex[kSecretKeyHexDigits + 1];
    crypto_sign_keypair(publicKey, secretKey);
    sodium_bin2hex(secretHex, sizeof secretHex, secretKey, sizeof secretKey);
    secretHex[kSecretKeyHexDigits] = '\n';
    const int nResult = WriteNewSecretFile(strKeyPath, secretHex, sizeof secretHex);
    sodium_memzero(secretKey, sizeof secretKey);
    sodium_memzero(secretHex, sizeof secretHex);
    if (nResult != 0)
        return nResult;
    char publicHex[kPublicKeyHexDigits + 1];
    sodium_bin2hex(publicHex, sizeof publicHex, publicKey, sizeof publicKey);
    if (printf("%s\n", publicHex) < 0 || fflush(stdout) != 0)
        return FailOutput();
    return 0;
}

/// true when text is 128 hex digits (and one line feed) of a secret key whose two halves belong together.
bool ParseSecretKey(const char* pText, size_t nSize, unsigned char* pSecretKey)
{
    if (nSize == kSecretKeyHexDigits + 1 && pText[kSecretKeyHexDigits] == '\n')
        --nSize;
    size_t nBytes = 0;
    const char* pEnd = nullptr;
    if (nSize != kSecretKeyHexDigits ||
        sodium_hex2bin(pSecretKey, crypto_sign_SECRETKEYBYTES, pText, nSize, nullptr, &nBytes, &pEnd) != 0 ||
        nBytes != crypto_sign_SECRETKEYBYTES || pEnd != pText + nSize)
        return false;
    // A damaged file would still sign, but nothing it signed would verify against the published key.
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char derived[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, derived, pSecretKey);
    const bool bMatches = sodium_memcmp(derived, pSecretKey, sizeof derived) == 0;
    sodium_memzero(derived, sizeof derived);
    return bMatches;
}

/// 0 with the key in pSecretKey; an exit code after a message otherwise.
int LoadSecretKey(const std::string& strPath, unsigned char* pSecretKey)
{
    char text[kSecretKeyHexDigits + 2];
    size_t nRead = 0;
    if (const int nResult = ReadSecretText(strPath, text, sizeof text, nRead); nResult != 0)
        return nResult;
    const bool bParsed = ParseSecretKey(text, nRead, pSecretKey);
    sodium_memzero(text, sizeof text);
    return bParsed ? 0 : Refuse(strPath, "not a secret key made by brushwick-sign keygen");
}

/// true when data ends with the marker of a signature trailer of any format ("BWSIGv", one byte, a line feed).
bool EndsWithTrailer(const std::vector<unsigned char>& data)
{
    constexpr size_t nFormatAt = kSignatureMarkerBytes - 2;
    const size_t nSize = data.size();
    return nSize >= kSignatureMarkerBytes &&
           memcmp(data.data() + nSize - kSignatureMarkerBytes, kSignatureMarker, nFormatAt) == 0 &&
           data[nSize - 1] == '\n';
}

int AppendSignature(const std::string& strKeyPath, const std::string& strVersion, std::vector<unsigned char>& data)
{
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    const int nResult = LoadSecretKey(strKeyPath, secretKey);
    // The version and its length byte are signed with the payload, so a release cannot be offered
    // as another version.
    data.insert(data.end(), strVersion.begin(), strVersion.end());
    data.push_back(static_cast<unsigned char>(strVersion.size()));
    if (nResult == 0)
        crypto_sign_detached(signature, nullptr, data.data(), data.size(), secretKey);
    // A key file that did not parse may still have left part of a key behind.
    sodium_memzero(secretKey, sizeof secretKey);
    if (nResult != 0)
        return nResult;
    data.insert(data.end(), signature, signature + sizeof signature);
    data.insert(data.end(), kSignatureMarker, kSignatureMarker + kSignatureMarkerBytes);
    return 0;
}

/// 0 when strVersion can be signed into a release that Brushwick would install; exit code 2 after a message otherwise.
int CheckVersion(const std::string& strVersion)
{
    if (IsReleaseVersion(strVersion) && IsDottedDecimal(strVersion))
        return 0;
    fprintf(stderr,
            "brushwick-sign: '%s' is not a release version: digits in fields joined by dots, such as 1.3.0.0, "
            "at most %d characters\n",
            strVersion.c_str(), kMaxReleaseVersionLength);
    return kExitUsage;
}

int Sign(const std::string& strVersion, const std::string& strKeyPath, const std::string& strInPath,
         const std::string& strOutPath)
{
    if (const int nResult = CheckVersion(strVersion); nResult != 0)
        return nResult;
    std::vector<unsigned char> data;
    unsigned nMode = 0;
    if (const int nResult = ReadInput(strInPath, data, nMode); nResult != 0)
        return nResult;
    // A second trailer would be signed as payload, and the file would carry two signatures.
    if (EndsWithTrailer(data))
        return Refuse(strInPath, "already ends with a signature; sign the unsigned file instead");
    if (const int nResult = AppendSignature(strKeyPath, strVersion, data); nResult != 0)
        return nResult;
    return WriteReplacing(strOutPath, data, nMode);
}

// The executables Brushwick installs, by the bytes they begin with: the test its installer makes
// (AfxIsExecutableImage) on each platform. A release for either may be signed and checked on either.
struct ExecutableKind {
    const char* pszMagic;
    size_t nMagicBytes;
    const char* pszName;
};
constexpr ExecutableKind kExecutableKinds[] = {
    {"\x7f" "ELF", 4, "Linux ELF executable"},
    {"MZ", 2, "Windows MZ executable"},
};

/// The kind of executable data begins as, or nullptr when it is neither.
const ExecutableKind* FindExecutableKind(const std::vector<unsigned char>& data)
{
    for (const ExecutableKind& kind : kExecutableKinds) {
        if (data.size() >= kind.nMagicBytes && memcmp(data.data(), kind.pszMagic, kind.nMagicBytes) == 0)
            return &kind;
    }
    return nullptr;
}

int Verify(const std::string& strPublicKeyHex, const std::string& strPath)
{
    std::vector<unsigned char> data;
    unsigned nMode = 0;
    if (const int nResult = ReadInput(strPath, data, nMode); nResult != 0)
        return nResult;
    CString strVersion;
    if (!VerifySignedDownload(data.data(), data.size(), CString(strPublicKeyHex), strVersion)) {
        fputs("bad signature\n", stderr);
        return kExitFailure;
    }
    // A good signature is not yet a release: the installer also wants an executable of its platform
    // and a version it can compare, and a file it would never install must not pass as good. The
    // version is quoted, since a blank in it would otherwise not show.
    const ExecutableKind* pKind = FindExecutableKind(data);
    const bool bDottedDecimal = IsDottedDecimal(strVersion) != FALSE;
    if (pKind == nullptr)
        Refuse(strPath, "signed, but not an executable Brushwick installs: neither ELF (Linux) nor MZ (Windows)");
    if (!bDottedDecimal) {
        const std::string strWhy = "signed for version \"" + strVersion.str() +
                                   "\", which is not a dotted decimal version such as 1.3.0.0";
        Refuse(strPath, strWhy.c_str());
    }
    if (pKind == nullptr || !bDottedDecimal)
        return kExitFailure;
    if (printf("good signature for version \"%s\" (%s)\n", strVersion.GetString(), pKind->pszName) < 0 ||
        fflush(stdout) != 0)
        return FailOutput();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string strCommand = argc > 1 ? argv[1] : "";
    const bool bKnown = (strCommand == "keygen" && argc == 3) ||
                        (strCommand == "sign" && argc == 7 && std::string(argv[2]) == "--version") ||
                        (strCommand == "verify" && argc == 4);
    if (!bKnown)
        return Usage();
    if (sodium_init() < 0) {
        fputs("brushwick-sign: libsodium could not be initialised\n", stderr);
        return kExitFailure;
    }
    if (strCommand == "keygen")
        return Keygen(argv[2]);
    if (strCommand == "sign")
        return Sign(argv[3], argv[4], argv[5], argv[6]);
    return Verify(argv[2], argv[3]);
}
