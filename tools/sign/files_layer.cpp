// brushwick-sign's files through the platform layer, for the Windows build: CFile to read, CFolderWriter
// to put a file in place whole.
#include <cstdio>

#include "files.h"
#include "platform/file.h"
#include "platform/filefind.h"
#include "platform/folder_writer.h"
#include "platform/module.h"

namespace {

int FailWith(const std::string& strPath, long lOsError)
{
    return Refuse(strPath, AfxGetFileErrorText(lOsError).GetString());
}

/// The file open for reading, or an exit code after a message. The layer opens only a regular file:
/// a pipe or a device is refused without a wait.
int OpenForReading(const std::string& strPath, CFile& file)
{
    CFileException error;
    if (file.Open(strPath.c_str(), CFile::modeRead, &error))
        return 0;
    // The system refuses a folder as a file it may not read, which would send the user looking at
    // its permissions; said as the POSIX build says it instead.
    CFileFind folder;
    if (folder.FindFile(strPath.c_str()))
        return Refuse(strPath, "not a regular file but a folder");
    return FailWith(strPath, error.m_lOsError);
}

/// The folder part of a path, with its separator, and the name after it.
void SplitPath(const std::string& strPath, std::string& strFolder, std::string& strName)
{
    const size_t nSeparator = strPath.find_last_of("\\/");
    strFolder = nSeparator == std::string::npos ? "." : strPath.substr(0, nSeparator + 1);
    strName = nSeparator == std::string::npos ? strPath : strPath.substr(nSeparator + 1);
}

}  // namespace

int Refuse(const std::string& strPath, const char* pszWhy)
{
    fprintf(stderr, "brushwick-sign: %s: %s\n", strPath.c_str(), pszWhy);
    return kExitFailure;
}

int ReadInput(const std::string& strPath, std::vector<unsigned char>& data, unsigned& nMode)
{
    CFile file;
    if (const int nResult = OpenForReading(strPath, file); nResult != 0)
        return nResult;
    // Windows keeps no permission bits; a release is an executable there by its name alone.
    nMode = 0755;
    const CErrorOr<uint64_t> nLength = file.GetLength();
    if (!nLength)
        return FailWith(strPath, nLength.GetError().value());
    data.resize(static_cast<size_t>(*nLength));
    const CErrorOr<UINT> nRead = file.Read(data.data(), static_cast<UINT>(data.size()));
    if (!nRead)
        return FailWith(strPath, nRead.GetError().value());
    data.resize(*nRead);
    return 0;
}

int ReadSecretText(const std::string& strPath, char* pBuffer, size_t nSize, size_t& nRead)
{
    CFile file;
    if (const int nResult = OpenForReading(strPath, file); nResult != 0)
        return nResult;
    const CErrorOr<UINT> nReadNow = file.Read(pBuffer, static_cast<UINT>(nSize));
    if (!nReadNow)
        return FailWith(strPath, nReadNow.GetError().value());
    nRead = *nReadNow;
    return 0;
}

int WriteNewSecretFile(const std::string& strPath, const char* pText, size_t nSize)
{
    // An existing key is never replaced, since whatever it signed would stop verifying. The layer
    // replaces whole files only, so the name is tried first: a file made in the same instant by
    // another program could still be replaced, which the POSIX build's O_EXCL rules out.
    CFile existing;
    CFileException error;
    if (existing.Open(strPath.c_str(), CFile::modeRead, &error) || error.m_cause != CFileException::fileNotFound)
        return Refuse(strPath, "already exists; a key file is never overwritten");
    return WriteReplacing(strPath, std::vector<unsigned char>(pText, pText + nSize), 0600);
}

int WriteReplacing(const std::string& strPath, const std::vector<unsigned char>& data, unsigned nMode)
{
    std::string strFolder;
    std::string strName;
    SplitPath(strPath, strFolder, strName);
    CFolderWriter folder;
    if (folder.Open(strFolder.c_str()))
        return Refuse(strPath, "its folder cannot be written");
    if (folder.PutFile(strName.c_str(), data.data(), data.size(), nMode))
        return Refuse(strPath, "cannot be written");
    return 0;
}
