// brushwick-sign: makes the publisher's Ed25519 key pair, signs release files and checks them.
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/version.h"
#include "files.h"
#include "platform/module.h"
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
          "sign writes OUT = IN followed by what it is a release of (the program and version IN names\n"
          "itself, the machine its header names) and a signature over all of it; VERSION is the\n"
          "release's dotted decimal version, such as 1.3.0.0, exactly as the version service will\n"
          "offer it, and must be the version IN reports; verify checks that a signed FILE is a\n"
          "release Brushwick would install (a good signature, a program for the machine it is signed\n"
          "for, a dotted decimal version) and prints the version, quoted, the program and the machine.\n",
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

int AppendSignature(const std::string& strKeyPath, const std::string& strStatement, std::vector<unsigned char>& data)
{
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    const int nResult = LoadSecretKey(strKeyPath, secretKey);
    // The statement and its length are signed with the payload, so a release cannot be offered as
    // another program, for another machine or as another version.
    data.insert(data.end(), strStatement.begin(), strStatement.end());
    data.push_back(static_cast<unsigned char>(strStatement.size() >> 8));
    data.push_back(static_cast<unsigned char>(strStatement.size() & 0xFF));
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

/// The program's name and version that the executable's release identity names, every copy of it
/// alike (a debugging section may hold one more); false when it holds none, or copies that differ.
bool ReadReleaseIdentity(const std::vector<unsigned char>& data, std::string& strProgram, std::string& strVersion)
{
    constexpr std::string_view kPrefix = BRUSHWICK_RELEASE_IDENTITY_PREFIX;
    constexpr std::string_view kVersionField = " version=";
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    std::string strFound;
    for (size_t nAt = bytes.find(kPrefix); nAt != std::string_view::npos; nAt = bytes.find(kPrefix, nAt + 1)) {
        const size_t nEnd = bytes.find('\0', nAt);
        if (nEnd == std::string_view::npos)
            return false;
        const std::string strIdentity(bytes.substr(nAt + kPrefix.size(), nEnd - nAt - kPrefix.size()));
        if (!strFound.empty() && strIdentity != strFound)
            return false;
        strFound = strIdentity;
    }
    const size_t nVersion = strFound.find(kVersionField);
    if (nVersion == std::string::npos)
        return false;
    strProgram = strFound.substr(0, nVersion);
    strVersion = strFound.substr(nVersion + kVersionField.size());
    return !strProgram.empty() && !strVersion.empty();
}

/// 0 with what data is a release of: the machine its header names and the program and version it
/// names itself; an exit code after a message otherwise.
int IdentifyRelease(const std::string& strPath, const std::vector<unsigned char>& data, CSignedRelease& release)
{
    release.strMachine = AfxGetImageMachine(data.data(), data.size());
    if (release.strMachine.IsEmpty())
        return Refuse(strPath, "not an executable Brushwick installs: neither an ELF (Linux) nor a PE (Windows) program");
    std::string strProgram;
    std::string strVersion;
    if (!ReadReleaseIdentity(data, strProgram, strVersion))
        return Refuse(strPath, "names no program and version of its own (" BRUSHWICK_RELEASE_IDENTITY_PREFIX
                               "...): not a build of Brushwick");
    release.strProgram = CString(strProgram);
    release.strVersion = CString(strVersion);
    return 0;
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
    CSignedRelease release;
    if (const int nResult = IdentifyRelease(strInPath, data, release); nResult != 0)
        return nResult;
    // A release that reports another version than it is offered as would be offered to itself again
    // once installed, and install itself at every start.
    if (release.strVersion.str() != strVersion) {
        const std::string strWhy = "is version " + release.strVersion.str() + ", not " + strVersion +
                                   ": sign it for the version it reports, or build it with that version";
        return Refuse(strInPath, strWhy.c_str());
    }
    const std::string strStatement = SignedStatement(release);
    if (strStatement.empty())
        return Refuse(strInPath, "names a program or machine that cannot be signed (1 to 64 printable bytes, no ';')");
    if (const int nResult = AppendSignature(strKeyPath, strStatement, data); nResult != 0)
        return nResult;
    return WriteReplacing(strOutPath, data, nMode);
}

/// A person's name for a machine as AfxGetImageMachine gives it.
std::string KindOf(const CString& strMachine)
{
    return strMachine.str().starts_with("windows-") ? "Windows PE executable" : "Linux ELF executable";
}

/// true when data ends with the trailer of the format that named a version only.
bool EndsWithVersionOnlyTrailer(const std::vector<unsigned char>& data)
{
    const size_t nMarker = sizeof kVersionOnlyMarker - 1;
    return data.size() >= nMarker && memcmp(data.data() + data.size() - nMarker, kVersionOnlyMarker, nMarker) == 0;
}

int Verify(const std::string& strPublicKeyHex, const std::string& strPath)
{
    std::vector<unsigned char> data;
    unsigned nMode = 0;
    if (const int nResult = ReadInput(strPath, data, nMode); nResult != 0)
        return nResult;
    if (EndsWithVersionOnlyTrailer(data))
        return Refuse(strPath, "signed in the BWSIGv2 format, which names no program or machine: Brushwick no "
                               "longer installs it; sign the unsigned file again");
    CSignedRelease release;
    if (!VerifySignedDownload(data.data(), data.size(), CString(strPublicKeyHex), release)) {
        fputs("bad signature\n", stderr);
        return kExitFailure;
    }
    // A good signature is not yet a release: the installer also wants a program whose own header
    // names the machine it is signed for, and a version it can compare; a file it would never install
    // must not pass as good. The version is quoted, since a blank in it would otherwise not show.
    const CString strHeaderMachine = AfxGetImageMachine(data.data(), data.size());
    const bool bMachine = !strHeaderMachine.IsEmpty() && strHeaderMachine == release.strMachine;
    const bool bDottedDecimal = IsDottedDecimal(release.strVersion) != FALSE;
    if (strHeaderMachine.IsEmpty()) {
        Refuse(strPath, "signed, but not an executable Brushwick installs: neither an ELF (Linux) nor a PE (Windows) "
                        "program");
    } else if (!bMachine) {
        const std::string strWhy = "signed for " + release.strMachine.str() + ", but its header is a program for " +
                                   strHeaderMachine.str();
        Refuse(strPath, strWhy.c_str());
    }
    if (!bDottedDecimal) {
        const std::string strWhy = "signed for version \"" + release.strVersion.str() +
                                   "\", which is not a dotted decimal version such as 1.3.0.0";
        Refuse(strPath, strWhy.c_str());
    }
    if (!bMachine || !bDottedDecimal)
        return kExitFailure;
    if (printf("good signature for version \"%s\" of %s for %s (%s)\n", release.strVersion.GetString(),
               release.strProgram.GetString(), release.strMachine.GetString(), KindOf(release.strMachine).c_str()) < 0 ||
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
