// The application's profile over QSettings in the native format: organisation = the registry key,
// application = the executable's name, one group per section.
#include <QFileInfo>
#include <QSettings>

#include "platform/app.h"
#include "platform/module.h"
#include "platform/posix/trusted_path.h"
#include "platform/qt/qt_text.h"

namespace {

// A settings object per call: each thread that touches the profile gets its own, and every write
// reaches the file before the call returns.
QSettings Profile(const CString& strRegistryKey)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, ToQString(strRegistryKey),
                     ToQString(AfxGetAppName()));
}

QString Key(LPCTSTR lpszSection, LPCTSTR lpszEntry)
{
    return QString::fromLocal8Bit(lpszSection) + "/" + QString::fromLocal8Bit(lpszEntry);
}

BOOL WriteValue(const CString& strRegistryKey, LPCTSTR lpszSection, LPCTSTR lpszEntry, const QVariant& value)
{
    QSettings settings = Profile(strRegistryKey);
    settings.setValue(Key(lpszSection, lpszEntry), value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault)
{
    bool bOk = false;
    const int nValue = Profile(m_strRegistryKey).value(Key(lpszSection, lpszEntry)).toInt(&bOk);
    return static_cast<UINT>(bOk ? nValue : nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue)
{
    return WriteValue(m_strRegistryKey, lpszSection, lpszEntry, nValue);
}

BOOL CWinApp::WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue)
{
    return WriteValue(m_strRegistryKey, lpszSection, lpszEntry, QString::fromLocal8Bit(lpszValue));
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault)
{
    const QVariant value = Profile(m_strRegistryKey).value(Key(lpszSection, lpszEntry));
    if (!value.isValid())
        return CString(lpszDefault);
    // QSettings reads an unquoted value holding commas as a list, whose text would be empty: the
    // value is the list joined again. Qt's reader has dropped blanks next to those commas.
    if (value.typeId() == QMetaType::QStringList)
        return FromQString(value.toStringList().join(','));
    return FromQString(value.toString());
}

BOOL CWinApp::IsProfileTrusted(CString& strReason)
{
    // The file QSettings reads and writes, judged by its path before any of it is read.
    const QString strFile = QFileInfo(Profile(m_strRegistryKey).fileName()).absoluteFilePath();
    return AfxIsPathTrusted(FromQString(strFile), strReason);
}
