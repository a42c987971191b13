// VerifySignedDownload: the Ed25519 check of the signature and version a release file carries at its end.
#include "update/signature.h"

#include <sodium.h>

#include <cstring>

#include "update/version.h"

static_assert(kSignatureBytes == crypto_sign_BYTES);

namespace {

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

/// The version text the trailer of pData names; empty when the trailer is missing or malformed.
CString ReadTrailerVersion(const unsigned char* pData, size_t nSize)
{
    if (pData == nullptr || nSize < kSignatureTrailerBytes)
        return {};
    const unsigned char* pTrailer = pData + nSize - kSignatureTrailerBytes;
    if (std::memcmp(pTrailer + 1 + kSignatureBytes, kSignatureMarker, kSignatureMarkerBytes) != 0)
        return {};
    const size_t nVersion = pTrailer[0];
    if (nVersion > nSize - kSignatureTrailerBytes)
        return {};
    CString strVersion(reinterpret_cast<const char*>(pTrailer) - nVersion, static_cast<int>(nVersion));
    return IsReleaseVersion(strVersion) ? strVersion : CString();
}

}  // namespace

BOOL VerifySignedDownload(const unsigned char* pData, size_t nSize, const CString& strPublicKeyHex,
                          CString& strVersion)
{
    strVersion.Empty();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (!SodiumReady() || !ParsePublicKey(strPublicKeyHex, publicKey))
        return FALSE;
    const CString strSigned = ReadTrailerVersion(pData, nSize);
    if (strSigned.IsEmpty())
        return FALSE;
    // The signature covers the payload, the version and its length byte.
    const size_t nSigned = nSize - kSignatureTrailerBytes + 1;
    const unsigned char* pSignature = pData + nSigned;
    if (crypto_sign_verify_detached(pSignature, pData, nSigned, publicKey) != 0)
        return FALSE;
    strVersion = strSigned;
    return TRUE;
}
