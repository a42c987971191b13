// brushwick-sign: makes the publisher's Ed25519 key pair, signs release files and checks them.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "update/signature.h"
#include "update/version.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr size_t kSecretKeyHexDigits = 2 * crypto_sign_SECRETKEYBYTES;
constexpr size_t kPublicKeyHexDigits = 2 * crypto_sign_PUBLICKEYBYTES;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

int Usage()
{
    fputs("usage: brushwick-sign keygen SECRET_KEY_FILE\n"
          "       brushwick-sign sign --version VERSION SECRET_KEY_FILE IN OUT\n"
          "       brushwick-sign verify PUBLIC_KEY_HEX FILE\n"
          "keygen writes a new secret key file (mode 0600) and prints the public key;\n"
          "sign writes OUT = IN followed by VERSION and a signature over both (VERSION is the\n"
          "release's dotted decimal version, such as 1.3.0.0, exactly as the version service\n"
          "will offer it); verify checks a signed FILE and prints the version it was signed for.\n",
          stderr);
    return kExitUsage;
}

int Fail(const std::string& strPath, int nError)
{
    fprintf(stderr, "brushwick-sign: %s: %s\n", strPath.c_str(), strerror(nError));
    return kExitFailure;
}

int Refuse(const std::string& strPath, const char* pszWhy)
{
    fprintf(stderr, "brushwick-sign: %s: %s\n", strPath.c_str(), pszWhy);
    return kExitFailure;
}

/// true when every byte was written; false with errno set otherwise.
bool WriteAll(int fd, const void* pData, size_t nSize)
{
    const char* p = static_cast<const char*>(pData);
    while (nSize > 0) {
        const ssize_t n = write(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        p += n;
        nSize -= static_cast<size_t>(n);
    }
    return true;
}

/// The number of bytes read, at most nSize (fewer only at the end of the file); -1 with errno set on failure.
ssize_t ReadUpTo(int fd, void* pBuffer, size_t nSize)
{
    size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = read(fd, static_cast<char*>(pBuffer) + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(nDone);
}

// Closes a descriptor only read from, where a failing close loses nothing.
class ReadDescriptor {
public:
    explicit ReadDescriptor(int fd) : m_fd(fd) {}
    ~ReadDescriptor() { close(m_fd); }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;

private:
    int m_fd;
};

/// 0 with the whole regular file in data and its permission bits in mode; an exit code after a message
/// otherwise.
int ReadInput(const std::string& strPath, std::vector<unsigned char>& data, mode_t& mode)
{
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(strPath, errno);
    const ReadDescriptor file(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return Fail(strPath, errno);
    if (!S_ISREG(st.st_mode))
        return Refuse(strPath, "not a regular file");
    mode = st.st_mode & kPermissionBits;
    data.clear();
    data.reserve(static_cast<size_t>(st.st_size) + kMaxReleaseVersionLength + kSignatureTrailerBytes);
    unsigned char chunk[65536];
    ssize_t n = 0;
    while ((n = ReadUpTo(fd, chunk, sizeof chunk)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    return n < 0 ? Fail(strPath, errno) : 0;
}

/// TRUE when fd, given mode, holds all the bytes on disk and closed cleanly; fd is closed either way,
/// and nError holds the cause of a failure.
bool FinishFile(int fd, mode_t mode, const void* pData, size_t nSize, int& nError)
{
    bool bDone = fchmod(fd, mode) == 0 && WriteAll(fd, pData, nSize) && fsync(fd) == 0;
    nError = errno;
    if (close(fd) != 0 && bDone) {
        bDone = false;
        nError = errno;
    }
    return bDone;
}

/// 0 after the new file holds exactly the given bytes with mode 0600; an exit code after a message otherwise.
int WriteNewSecretFile(const std::string& strPath, const char* pText, size_t nSize)
{
    // O_EXCL: an existing key is never replaced, since whatever it signed would stop verifying.
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        return Refuse(strPath, "already exists; a key file is never overwritten");
    if (fd < 0)
        return Fail(strPath, errno);
    // The umask may have left fewer bits than asked; the owner must still be able to read the key.
    int nError = 0;
    if (FinishFile(fd, S_IRUSR | S_IWUSR, pText, nSize, nError))
        return 0;
    unlink(strPath.c_str());
    return Fail(strPath, nError);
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
        return Fail("standard output", errno);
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
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(strPath, errno);
    const ReadDescriptor file(fd);
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        fprintf(stderr, "brushwick-sign: warning: %s is open to other users (mode %03o); chmod 600 it\n",
                strPath.c_str(), static_cast<unsigned>(st.st_mode & kPermissionBits));
    char text[kSecretKeyHexDigits + 2];
    const ssize_t n = ReadUpTo(fd, text, sizeof text);
    if (n < 0)
        return Fail(strPath, errno);
    const bool bParsed = ParseSecretKey(text, static_cast<size_t>(n), pSecretKey);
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

/// 0 after strPath holds the bytes with the given mode, replaced in one rename so no reader sees half a
/// file; an exit code after a message otherwise.
int WriteReplacing(const std::string& strPath, const std::vector<unsigned char>& data, mode_t mode)
{
    const size_t nSlash = strPath.rfind('/');
    const std::string strFolder = nSlash == std::string::npos ? "./" : strPath.substr(0, nSlash + 1);
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // Beside OUT, so that the rename stays on one file system.
    std::string strTemporary = strFolder + "." + strName + ".XXXXXX";
    const int fd = mkostemp(strTemporary.data(), O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "brushwick-sign: %s: cannot create a temporary file in %s: %s\n", strPath.c_str(),
                strFolder.c_str(), strerror(errno));
        return kExitFailure;
    }
    int nError = 0;
    bool bDone = FinishFile(fd, mode, data.data(), data.size(), nError);
    if (bDone && rename(strTemporary.c_str(), strPath.c_str()) != 0) {
        bDone = false;
        nError = errno;
    }
    if (bDone)
        return 0;
    unlink(strTemporary.c_str());
    return Fail(strPath, nError);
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
    mode_t mode = 0;
    if (const int nResult = ReadInput(strInPath, data, mode); nResult != 0)
        return nResult;
    // A second trailer would be signed as payload, and the file would carry two signatures.
    if (EndsWithTrailer(data))
        return Refuse(strInPath, "already ends with a signature; sign the unsigned file instead");
    if (const int nResult = AppendSignature(strKeyPath, strVersion, data); nResult != 0)
        return nResult;
    return WriteReplacing(strOutPath, data, mode);
}

int Verify(const std::string& strPublicKeyHex, const std::string& strPath)
{
    std::vector<unsigned char> data;
    mode_t mode = 0;
    if (const int nResult = ReadInput(strPath, data, mode); nResult != 0)
        return nResult;
    CString strVersion;
    if (!VerifySignedDownload(data.data(), data.size(), CString(strPublicKeyHex), strVersion)) {
        fputs("bad signature\n", stderr);
        return kExitFailure;
    }
    if (printf("good signature for version %s\n", strVersion.GetString()) < 0 || fflush(stdout) != 0)
        return Fail("standard output", errno);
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
