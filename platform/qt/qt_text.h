// Texts between the program's byte strings and Qt's, in the system's 8-bit encoding.
#pragma once

#include <QString>

#include "platform/cstring.h"

inline QString ToQString(const CString& str)
{
    return QString::fromLocal8Bit(str.GetString(), str.GetLength());
}

inline CString FromQString(const QString& str)
{
    const QByteArray bytes = str.toLocal8Bit();
    return CString(bytes.constData(), static_cast<int>(bytes.size()));
}
