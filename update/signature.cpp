// VerifySignedDownload: the Ed25519 check of the statement and signature a release file carries at its end.
#include "update/signature.h"

#include <sodium.h>

#include <cstring>
#include <string_view>

#include "update/version.h"

static_assert(kSignatureBytes == crypto_sign_BYTES);

namespace {

constexpr const char* kFieldNames[] = {"program=", "machine=", "version="};

// The update thread may be the first to verify while another part of the program starts up; a
// function-local static runs sodium_init exactly once and remembers a failure instead of retrying it.
bool SodiumReady()
{
    static const bool bReady = sodium_init() >= 0;
    return bReady;
}

bool ParsePublicKey(const CString& strHex, unsigned char* pKey)
{
    const size_t nLength = static_cast<size_t>(strHex.GetLength());
    if (nLength != 2 * crypto_sign_PUBLICKEYBYTES)
        return false;
    size_t nBytes = 0;
    const char* pEnd = nullptr;
    // sodium_hex2bin stops quietly at the first non-digit when given pEnd, so a key is only taken
    // when every character was consumed as a digit.
    return sodium_hex2bin(pKey, crypto_sign_PUBLICKEYBYTES, strHex.GetString(), nLength, nullptr, &nBytes,
                          &pEnd) == 0 &&
           nBytes == crypto_sign_PUBLICKEYBYTES && pEnd == strHex.GetString() + nLength;
}

/// The three fields of a statement, in their order; FALSE when it is anything else.
bool ParseStatement(std::string_view statement, CSignedRelease& release)
{
    CString* fields[] = {&release.strProgram, &release.strMachine, &release.strVersion};
    for (size_t i = 0; i < std::size(kFieldNames); ++i) {
        const std::string_view name = kFieldNames[i];
        const size_t nEnd = statement.find('\n');
        if (!statement.starts_with(name) || nEnd == std::string_view::npos)
            return false;
        *fields[i] = CString(std::string(statement.substr(name.size(), nEnd - name.size())));
        if (!IsReleaseVersion(*fields[i]))
            return false;
        statement.remove_prefix(nEnd + 1);
    }
    return statement.empty();
}

}  // namespace

std::string SignedStatement(const CSignedRelease& release)
{
    const CString* fields[] = {&release.strProgram, &release.strMachine, &release.strVersion};
    std::string statement;
    for (size_t i = 0; i < std::size(kFieldNames); ++i) {
        // The rule the version's text follows keeps every field on its one line.
        if (!IsReleaseVersion(*fields[i]))
            return {};
        statement += kFieldNames[i] + fields[i]->str() + "\n";
    }
    return statement;
}

BOOL VerifySignedDownload(const unsigned char* pData, size_t nSize, const CString& strPublicKeyHex,
                          CSignedRelease& release)
{
    release = {};
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (!SodiumReady() || !ParsePublicKey(strPublicKeyHex, publicKey) || pData == nullptr ||
        nSize < kSignatureTrailerBytes)
        return FALSE;
    const unsigned char* pTrailer = pData + nSize - kSignatureTrailerBytes;
    if (std::memcmp(pTrailer + 2 + kSignatureBytes, kSignatureMarker, kSignatureMarkerBytes) != 0)
        return FALSE;
    const size_t nStatement = static_cast<size_t>(pTrailer[0]) << 8 | pTrailer[1];
    if (nStatement > nSize - kSignatureTrailerBytes)
        return FALSE;
    CSignedRelease signedFor;
    if (!ParseStatement(std::string_view(reinterpret_cast<const char*>(pTrailer) - nStatement, nStatement), signedFor))
        return FALSE;
    // The signature covers the payload, the statement and its length.
    const size_t nSigned = nSize - kSignatureTrailerBytes + 2;
    if (crypto_sign_verify_detached(pTrailer + 2, pData, nSigned, publicKey) != 0)
        return FALSE;
    release = signedFor;
    return TRUE;
}
