// VerifySignedDownload: the Ed25519 check of the signature a release file carries at its end.
#include "update/signature.h"

#include <sodium.h>

#include <cstring>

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

}  // namespace

BOOL VerifySignedDownload(const unsigned char* pData, size_t nSize, const CString& strPublicKeyHex)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (!SodiumReady() || !ParsePublicKey(strPublicKeyHex, publicKey))
        return FALSE;
    if (pData == nullptr || nSize < kSignatureTrailerBytes)
        return FALSE;
    const size_t nPayload = nSize - kSignatureTrailerBytes;
    const unsigned char* pSignature = pData + nPayload;
    if (memcmp(pSignature + kSignatureBytes, kSignatureMarker, kSignatureMarkerBytes) != 0)
        return FALSE;
    return crypto_sign_verify_detached(pSignature, pData, nPayload, publicKey) == 0 ? TRUE : FALSE;
}
