// The application's profile without a toolkit: the INI file QSettings keeps on Linux for the
// organisation (the registry key) and the application (the executable's name), one group per
// section, read and written in QSettings' own format. Profiles written by earlier versions through
// QSettings read the same here, and what is written here reads the same through QSettings.
//
// Unlike QSettings, a write changes only the line of its key: every other group, key, comment and
// line this reader does not understand stays as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/module.h"
#include "platform/posix/retry.h"
#include "platform/posix/trusted_path.h"

namespace {

// Texts as QSettings compares and unescapes them: in UTF-16 units, so that an escape such as \xd83d
// (half of a pair) means what it means to QSettings.
using Text = std::u16string;

constexpr char32_t kReplacement = 0xFFFD;

// ---- UTF-8 -----------------------------------------------------------------------------------

// The code point that starts at p, p moved past it. A broken sequence gives U+FFFD for its longest
// well-formed start, as Qt's decoder and Unicode's recommended practice do.
char32_t NextCodePoint(const char*& p, const char* pEnd)
{
    const unsigned char c = static_cast<unsigned char>(*p++);
    if (c < 0x80)
        return c;
    int nMore = 0;
    char32_t ch = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        nMore = 1;
        ch = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        nMore = 2;
        ch = c & 0x0F;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        nMore = 3;
        ch = c & 0x07;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < nMore; ++i) {
        if (p == pEnd)
            return kReplacement;
        const unsigned char next = static_cast<unsigned char>(*p);
        if (next < lo || next > hi)
            return kReplacement;
        lo = 0x80;
        hi = 0xBF;
        ch = (ch << 6) | (next & 0x3F);
        ++p;
    }
    return ch;
}

void AppendUnits(Text& str, char32_t ch)
{
    if (ch < 0x10000) {
        str += static_cast<char16_t>(ch);
        return;
    }
    ch -= 0x10000;
    str += static_cast<char16_t>(0xD800 + (ch >> 10));
    str += static_cast<char16_t>(0xDC00 + (ch & 0x3FF));
}

void AppendUtf8(std::string& str, char32_t ch)
{
    if (ch < 0x80) {
        str += static_cast<char>(ch);
    } else if (ch < 0x800) {
        str += static_cast<char>(0xC0 | (ch >> 6));
        str += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        str += static_cast<char>(0xE0 | (ch >> 12));
        str += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        str += static_cast<char>(0xF0 | (ch >> 18));
        str += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        str += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

Text FromUtf8(std::string_view str)
{
    Text result;
    const char* p = str.data();
    const char* pEnd = p + str.size();
    while (p < pEnd)
        AppendUnits(result, NextCodePoint(p, pEnd));
    return result;
}

// Half of a pair alone becomes '?', as QString gives it to the program.
std::string ToUtf8(const Text& str)
{
    std::string result;
    for (size_t i = 0; i < str.size(); ++i) {
        const char16_t unit = str[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < str.size() && str[i + 1] >= 0xDC00 && str[i + 1] <= 0xDFFF) {
            AppendUtf8(result, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (str[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            result += '?';
        } else {
            AppendUtf8(result, unit);
        }
    }
    return result;
}

// ---- Where the profile lies --------------------------------------------------------------------

// As Qt's path cleaning: empty and "." names dropped, "name/.." removed by the text alone (a ".."
// above the root stays), no '/' at the end. strPath is absolute.
std::string CleanPath(const std::string& strPath)
{
    std::vector<std::string> names;
    size_t nBegin = 0;
    while (nBegin <= strPath.size()) {
        size_t nEnd = strPath.find('/', nBegin);
        if (nEnd == std::string::npos)
            nEnd = strPath.size();
        const std::string strName = strPath.substr(nBegin, nEnd - nBegin);
        if (strName == "..") {
            if (!names.empty() && names.back() != "..")
                names.pop_back();
            else
                names.push_back(strName);
        } else if (!strName.empty() && strName != ".") {
            names.push_back(strName);
        }
        nBegin = nEnd + 1;
    }
    std::string strClean;
    for (const std::string& strName : names)
        strClean += "/" + strName;
    return strClean.empty() ? "/" : strClean;
}

// The folder of users' settings as Qt 6 finds it: XDG_CONFIG_HOME when set and not empty (a relative
// one taken from the working folder, as Qt does), else $HOME/.config, with the root standing in for
// a home that is unset or empty. Read afresh each time, so that a changed environment counts.
std::string ConfigFolder()
{
    const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
    std::string strFolder;
    if (pszConfig != nullptr && *pszConfig != '\0') {
        strFolder = pszConfig;
    } else {
        const char* pszHome = std::getenv("HOME");
        strFolder = std::string(pszHome != nullptr && *pszHome != '\0' ? pszHome : "/") + "/.config";
    }
    if (strFolder[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return {};
        strFolder = std::string(cwd) + "/" + strFolder;
    }
    return strFolder;
}

// The file QSettings names for the organisation and this application, absolute and clean; empty when
// the working folder a relative configuration folder needs cannot be known.
std::string ProfileFile(const CString& strRegistryKey)
{
    const std::string strFolder = ConfigFolder();
    if (strFolder.empty())
        return {};
    // QSettings' own stand-ins for a missing organisation or application.
    const std::string strOrganisation = strRegistryKey.IsEmpty() ? "Unknown Organization" : strRegistryKey.str();
    const std::string strApplication = AfxGetAppName().str();
    std::string strFile = strFolder + "/" + strOrganisation;
    if (!strApplication.empty())
        strFile += "/" + strApplication;
    return CleanPath(strFile + ".conf");
}

// ---- The file's lines --------------------------------------------------------------------------

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

size_t SkipBlanks(std::string_view str, size_t i)
{
    while (i < str.size() && IsBlank(str[i]))
        ++i;
    return i;
}

std::string_view Trimmed(std::string_view str)
{
    const size_t nBegin = SkipBlanks(str, 0);
    size_t nEnd = str.size();
    while (nEnd > nBegin && IsBlank(str[nEnd - 1]))
        --nEnd;
    return str.substr(nBegin, nEnd - nBegin);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A key or group name as the file spells it: %XX is a character up to U+00FF, %UXXXX a UTF-16
// unit, and a backslash separates a group from the key under it, as '/' does.
Text DecodeKey(std::string_view str)
{
    Text result;
    size_t i = 0;
    while (i < str.size()) {
        const char c = str[i];
        if (c == '%' && i + 5 < str.size() && str[i + 1] == 'U' && HexDigit(str[i + 2]) >= 0 &&
            HexDigit(str[i + 3]) >= 0 && HexDigit(str[i + 4]) >= 0 && HexDigit(str[i + 5]) >= 0) {
            result += static_cast<char16_t>(HexDigit(str[i + 2]) << 12 | HexDigit(str[i + 3]) << 8 |
                                            HexDigit(str[i + 4]) << 4 | HexDigit(str[i + 5]));
            i += 6;
        } else if (c == '%' && i + 2 < str.size() && HexDigit(str[i + 1]) >= 0 && HexDigit(str[i + 2]) >= 0) {
            result += static_cast<char16_t>(HexDigit(str[i + 1]) << 4 | HexDigit(str[i + 2]));
            i += 3;
        } else if (c == '\\' || c == '/') {
            result += u'/';
            ++i;
        } else {
            const char* p = str.data() + i;
            AppendUnits(result, NextCodePoint(p, str.data() + str.size()));
            i = static_cast<size_t>(p - str.data());
        }
    }
    return result;
}

// The spelling QSettings writes: letters, digits, '-', '_' and '.' as they are, '/' as a backslash,
// everything else %XX up to U+00FF and %UXXXX above.
std::string EncodeKey(const Text& str)
{
    std::string result;
    for (const char16_t unit : str) {
        char buffer[8];
        if ((unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9') ||
            unit == '-' || unit == '_' || unit == '.') {
            result += static_cast<char>(unit);
        } else if (unit == '/') {
            result += '\\';
        } else if (unit <= 0xFF) {
            std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned>(unit));
            result += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer, "%%U%04X", static_cast<unsigned>(unit));
            result += buffer;
        }
    }
    return result;
}

struct Line {
    enum class Kind { Other, Header, Entry };

    size_t nBegin = 0;
    size_t nContentEnd = 0;    // where the line's end (or the file's) begins
    size_t nEnd = 0;           // past the line's end
    size_t nCommentBegin = 0;  // the ';' of a comment, or nContentEnd
    Kind kind = Kind::Other;
    bool bTopLevel = true;  // the group the line lies in: the keys without one, or strGroup
    Text strGroup;
    Text strKey;             // an entry's key within its group ('/' between the groups under it)
    size_t nValueBegin = 0;  // an entry's value: past its '=', up to nCommentBegin
};

// One line as QSettings reads it: a backslash before the line's end joins the next line to it, and
// a line's end within double quotes belongs to the text, but neither inside a comment (from a ';'
// outside quotes to the line's end).
Line ScanLine(std::string_view str, size_t nBegin)
{
    Line line;
    line.nBegin = nBegin;
    size_t i = nBegin;
    bool bQuoted = false;
    size_t nComment = std::string_view::npos;
    while (i < str.size()) {
        const char c = str[i];
        if (c == '\n' || c == '\r') {
            if (!bQuoted || nComment != std::string_view::npos)
                break;
            ++i;
        } else if (nComment != std::string_view::npos) {
            ++i;
        } else if (c == ';' && !bQuoted) {
            nComment = i++;
        } else if (c == '"') {
            bQuoted = !bQuoted;
            ++i;
        } else if (c == '\\' && i + 1 < str.size()) {
            i += str[i + 1] == '\r' && i + 2 < str.size() && str[i + 2] == '\n' ? 3 : 2;
        } else {
            ++i;
        }
    }
    line.nContentEnd = i;
    line.nCommentBegin = nComment != std::string_view::npos ? nComment : i;
    if (i < str.size())
        i += str[i] == '\r' && i + 1 < str.size() && str[i + 1] == '\n' ? 2 : 1;
    line.nEnd = i;
    return line;
}

// Past a UTF-8 byte order mark, which Qt's reader skips.
size_t BodyBegin(std::string_view str)
{
    return str.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// The file's lines, each with the group it lies in. Lines QSettings would not take (a '#' comment, a
// line without '=') are Other, and so kept as they are.
std::vector<Line> ParseLines(std::string_view str)
{
    std::vector<Line> lines;
    bool bTopLevel = true;
    Text strGroup;
    for (size_t i = BodyBegin(str); i < str.size();) {
        Line line = ScanLine(str, i);
        i = line.nEnd;
        const std::string_view effective = str.substr(line.nBegin, line.nCommentBegin - line.nBegin);
        const size_t p = SkipBlanks(effective, 0);
        if (p < effective.size() && effective[p] == '[') {
            const size_t nClose = effective.find(']', p + 1);
            const std::string_view name =
                Trimmed(effective.substr(p + 1, (nClose == std::string_view::npos ? effective.size() : nClose) - p - 1));
            line.kind = Line::Kind::Header;
            // [General] holds the keys without a group; %General is a group of that name.
            bTopLevel = EqualsNoCase(name, "general");
            const bool bEscapedGeneral = name.size() == 8 && name[0] == '%' && EqualsNoCase(name.substr(1), "general");
            strGroup = bTopLevel ? Text() : DecodeKey(bEscapedGeneral ? name.substr(1) : name);
        } else if (p < effective.size()) {
            bool bQuoted = false;
            size_t nEquals = std::string_view::npos;
            for (size_t j = p; j < effective.size() && nEquals == std::string_view::npos; ++j) {
                if (effective[j] == '"')
                    bQuoted = !bQuoted;
                else if (effective[j] == '=' && !bQuoted)
                    nEquals = j;
            }
            const std::string_view key =
                nEquals != std::string_view::npos ? Trimmed(effective.substr(p, nEquals - p)) : std::string_view();
            if (!key.empty()) {
                line.kind = Line::Kind::Entry;
                line.strKey = DecodeKey(key);
                line.nValueBegin = line.nBegin + nEquals + 1;
            }
        }
        line.bTopLevel = bTopLevel;
        line.strGroup = strGroup;
        lines.push_back(std::move(line));
    }
    return lines;
}

// ---- Values ------------------------------------------------------------------------------------

// The escape after a backslash at i, added to str; returns the index past it. As QSettings reads
// them: C's letters, \x with any number of hexadecimal digits and \ with octal ones (both kept to 16
// bits), a line's end joins lines, and an unknown escape is dropped with its character.
size_t Unescape(std::string_view str, size_t i, Text& strOut)
{
    if (i >= str.size())
        return i;
    const char c = str[i];
    switch (c) {
    case '\r':
        return i + 1 < str.size() && str[i + 1] == '\n' ? i + 2 : i + 1;
    case '\n':
        return i + 1;
    case 'a': strOut += u'\a'; return i + 1;
    case 'b': strOut += u'\b'; return i + 1;
    case 'f': strOut += u'\f'; return i + 1;
    case 'n': strOut += u'\n'; return i + 1;
    case 'r': strOut += u'\r'; return i + 1;
    case 't': strOut += u'\t'; return i + 1;
    case 'v': strOut += u'\v'; return i + 1;
    case '"':
    case '\\':
    case '\'':
    case '?':
        strOut += static_cast<char16_t>(c);
        return i + 1;
    case 'x': {
        ++i;
        const size_t nDigits = i;
        unsigned nUnit = 0;
        for (; i < str.size() && HexDigit(str[i]) >= 0; ++i)
            nUnit = (nUnit << 4 | static_cast<unsigned>(HexDigit(str[i]))) & 0xFFFF;
        if (i > nDigits)
            strOut += static_cast<char16_t>(nUnit);
        return i;
    }
    default:
        break;
    }
    if (c >= '0' && c <= '7') {
        unsigned nUnit = 0;
        for (; i < str.size() && str[i] >= '0' && str[i] <= '7'; ++i)
            nUnit = (nUnit << 3 | static_cast<unsigned>(str[i] - '0')) & 0xFFFF;
        strOut += static_cast<char16_t>(nUnit);
        return i;
    }
    const char* p = str.data() + i;
    NextCodePoint(p, str.data() + str.size());
    return static_cast<size_t>(p - str.data());
}

bool StartsWith(const Text& str, std::u16string_view prefix)
{
    return str.compare(0, prefix.size(), prefix) == 0;
}

// QSettings marks a value that is not a plain text with a leading '@' and doubles a text's own
// leading '@'. Of the marked values, byte arrays and texts are read as texts; every other kind
// (@Invalid(), @Variant(...), @Point(...) and the like) is no text, and reads as the default.
bool UnmarkText(Text& str)
{
    if (str.empty() || str[0] != u'@')
        return true;
    if (str.size() > 1 && str[1] == u'@') {
        str.erase(0, 1);
        return true;
    }
    if (str.back() != u')')
        return true;
    constexpr std::u16string_view kByteArray = u"@ByteArray(";
    constexpr std::u16string_view kString = u"@String(";
    if (StartsWith(str, kByteArray)) {
        // The bytes are the units up to U+00FF (others are '?'), read as UTF-8 as QVariant does.
        std::string bytes;
        for (size_t i = kByteArray.size(); i + 1 < str.size(); ++i)
            bytes += str[i] <= 0xFF ? static_cast<char>(str[i]) : '?';
        str = FromUtf8(bytes);
        return true;
    }
    if (StartsWith(str, kString)) {
        str = str.substr(kString.size(), str.size() - kString.size() - 1);
        return true;
    }
    if (str == u"@Invalid()")
        return false;
    for (const std::u16string_view prefix : {u"@Variant(", u"@DateTime(", u"@Rect(", u"@Size(", u"@Point("}) {
        if (StartsWith(str, prefix))
            return false;
    }
    return true;
}

struct Value {
    bool bFound = false;  // the key is there and holds a text
    bool bList = false;   // written without quotes around its commas: QSettings reads a list
    Text str;             // a list's items joined with ',' again
};

// A value as QSettings reads it: blanks around it and around unquoted commas dropped, double quotes
// keep what they hold (blanks, commas, ';') and are dropped themselves, backslash escapes anywhere.
Value ParseValue(std::string_view str)
{
    std::vector<Text> items;
    Text strItem;
    size_t nKeep = 0;  // strItem's length without the unquoted blanks at its end
    bool bQuoted = false;
    size_t i = SkipBlanks(str, 0);
    while (i < str.size()) {
        const char c = str[i];
        if (c == '"') {
            bQuoted = !bQuoted;
            nKeep = strItem.size();
            i = bQuoted ? i + 1 : SkipBlanks(str, i + 1);
        } else if (c == '\\') {
            i = Unescape(str, i + 1, strItem);
            nKeep = strItem.size();
        } else if (c == ',' && !bQuoted) {
            strItem.resize(nKeep);
            items.push_back(std::move(strItem));
            strItem.clear();
            nKeep = 0;
            i = SkipBlanks(str, i + 1);
        } else if (IsBlank(c) && !bQuoted) {
            strItem += static_cast<char16_t>(c);
            ++i;
        } else {
            const char* p = str.data() + i;
            AppendUnits(strItem, NextCodePoint(p, str.data() + str.size()));
            i = static_cast<size_t>(p - str.data());
            nKeep = strItem.size();
        }
    }
    strItem.resize(nKeep);
    items.push_back(std::move(strItem));

    Value value;
    value.bList = items.size() > 1;
    for (size_t n = 0; n < items.size(); ++n) {
        if (!UnmarkText(items[n]))
            return {};
        if (n > 0)
            value.str += u',';
        value.str += items[n];
    }
    value.bFound = true;
    return value;
}

// The escaped value QSettings writes for a text (valid UTF-8), which its reader and ParseValue read
// back whole: quoted when it holds a comma, ';' or '=' or has a blank at either end.
std::string EncodeValue(std::string_view str)
{
    std::string result;
    bool bQuote = !str.empty() && (str.front() == ' ' || str.back() == ' ');
    if (!str.empty() && str.front() == '@')
        result += '@';
    bool bAfterHexEscape = false;
    for (const char c : str) {
        char buffer[8];
        // A hexadecimal digit right after \x would be read as part of it.
        if (bAfterHexEscape && HexDigit(c) >= 0) {
            std::snprintf(buffer, sizeof buffer, "\\x%x", static_cast<unsigned>(c));
            result += buffer;
            continue;
        }
        bAfterHexEscape = false;
        switch (c) {
        case '\\': result += "\\\\"; break;
        case '"': result += "\\\""; break;
        case '\a': result += "\\a"; break;
        case '\b': result += "\\b"; break;
        case '\f': result += "\\f"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '\v': result += "\\v"; break;
        case ';':
        case ',':
        case '=':
            bQuote = true;
            result += c;
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                std::snprintf(buffer, sizeof buffer, "\\x%x", static_cast<unsigned>(c));
                result += buffer;
                bAfterHexEscape = true;
            } else {
                result += c;
            }
            break;
        }
    }
    return bQuote ? "\"" + result + "\"" : result;
}

// The key as QSettings names it: the section's groups and the entry's, without empty ones.
Text ProfileKey(LPCTSTR lpszSection, LPCTSTR lpszEntry)
{
    const Text str = FromUtf8(std::string(lpszSection != nullptr ? lpszSection : "") + "/" +
                              (lpszEntry != nullptr ? lpszEntry : ""));
    Text strKey;
    for (const char16_t unit : str) {
        if (unit == u'/' && (strKey.empty() || strKey.back() == u'/'))
            continue;
        strKey += unit;
    }
    if (!strKey.empty() && strKey.back() == u'/')
        strKey.pop_back();
    return strKey;
}

// The line QSettings reads for the key: its group is looked for from the longest to the shortest
// (a key a/b/c in [a\b] before b\c in [a]), and of a group's lines the last. A key without groups
// lies among the lines before any group or under [General], where a key holding '/' is never found.
// -1 when there is none.
int FindEntry(const std::vector<Line>& lines, const Text& strPath)
{
    const auto find = [&](bool bTopLevel, const Text& strGroup, const Text& strKey) {
        for (size_t i = lines.size(); i-- > 0;) {
            const Line& line = lines[i];
            if (line.kind == Line::Kind::Entry && line.bTopLevel == bTopLevel && line.strGroup == strGroup &&
                line.strKey == strKey)
                return static_cast<int>(i);
        }
        return -1;
    };
    for (size_t nSlash = strPath.rfind(u'/'); nSlash != Text::npos && nSlash > 0;
         nSlash = strPath.rfind(u'/', nSlash - 1)) {
        const int nLine = find(false, strPath.substr(0, nSlash), strPath.substr(nSlash + 1));
        if (nLine >= 0)
            return nLine;
    }
    return strPath.find(u'/') == Text::npos ? find(true, Text(), strPath) : -1;
}

Value Lookup(std::string_view str, const Text& strKey)
{
    const std::vector<Line> lines = ParseLines(str);
    const int nLine = FindEntry(lines, strKey);
    if (nLine < 0)
        return {};
    const Line& line = lines[static_cast<size_t>(nLine)];
    return ParseValue(str.substr(line.nValueBegin, line.nCommentBegin - line.nValueBegin));
}

// QString's whitespace, which its conversion to a number skips at both ends.
bool IsSpace(char16_t unit)
{
    return unit == u' ' || (unit >= 0x09 && unit <= 0x0D) || unit == 0x85 || unit == 0xA0 || unit == 0x1680 ||
           (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
           unit == 0x205F || unit == 0x3000;
}

// As QVariant turns a text into an int: a decimal number in 64 bits, blanks around it allowed, then
// cut to its low 32 bits.
bool ToInt(const Text& str, int& nValue)
{
    size_t i = 0;
    size_t nEnd = str.size();
    while (i < nEnd && IsSpace(str[i]))
        ++i;
    while (nEnd > i && IsSpace(str[nEnd - 1]))
        --nEnd;
    bool bNegative = false;
    if (i < nEnd && (str[i] == u'+' || str[i] == u'-'))
        bNegative = str[i++] == u'-';
    if (i == nEnd)
        return false;
    uint64_t nMagnitude = 0;
    const uint64_t nLimit = bNegative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < nEnd; ++i) {
        if (str[i] < u'0' || str[i] > u'9')
            return false;
        const uint64_t nDigit = str[i] - u'0';
        if (nMagnitude > (nLimit - nDigit) / 10)
            return false;
        nMagnitude = nMagnitude * 10 + nDigit;
    }
    const uint64_t nBits = bNegative ? ~nMagnitude + 1 : nMagnitude;
    nValue = static_cast<int>(static_cast<uint32_t>(nBits));
    return true;
}

// ---- Reading and writing the file ---------------------------------------------------------------

// The whole file; empty when it is missing, unreadable or not a regular file. Opened without waiting
// (a FIFO in its place must not hold the caller), and never locked: writers replace the file whole
// by renaming, so a reader sees one version or the other.
std::string ReadProfile(const std::string& strFile)
{
    if (strFile.empty())
        return {};
    const int fd = RetryAfterSignal(-1, ::open, strFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string strText;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = RetryAfterSignal(-1, [&] { return ::read(fd, buffer, sizeof buffer); });
            if (n <= 0) {
                if (n < 0)
                    strText.clear();
                break;
            }
            strText.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return strText;
}

bool WriteAll(int fd, std::string_view str)
{
    while (!str.empty()) {
        const ssize_t n = RetryAfterSignal(-1, ::write, fd, str.data(), str.size());
        if (n <= 0)
            return false;
        str.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReadAll(int fd, std::string& strText)
{
    strText.clear();
    char buffer[16384];
    for (off_t nOffset = 0;;) {
        const ssize_t n = RetryAfterSignal(-1, [&] { return ::pread(fd, buffer, sizeof buffer, nOffset); });
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        strText.append(buffer, static_cast<size_t>(n));
        nOffset += n;
    }
}

// Every missing folder on the way, made for this user alone (0700, as the XDG base directories ask
// for the configuration folder): the profile decides where updates come from.
bool MakeFolders(const std::string& strFolder)
{
    for (size_t nSlash = strFolder.find('/', 1);; nSlash = strFolder.find('/', nSlash + 1)) {
        const std::string strPart = strFolder.substr(0, nSlash);
        struct stat st {};
        if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST &&
            !(::stat(strPart.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return false;
        if (nSlash == std::string::npos)
            return true;
    }
}

std::string FreshName(const std::string& strName)
{
    unsigned char random[8];
    size_t nFilled = 0;
    while (nFilled < sizeof random) {
        const ssize_t n = RetryAfterSignal(-1, [&] { return ::getrandom(random + nFilled, sizeof random - nFilled, 0); });
        if (n <= 0)
            return {};
        nFilled += static_cast<size_t>(n);
    }
    std::string strFresh = strName + ".";
    for (const unsigned char c : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        strFresh += hex;
    }
    return strFresh;
}

int64_t Milliseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Gives the new version a modification time at least a millisecond past the old one's. QSettings
// (in a program of an earlier version, or anywhere else in a process) keeps what it read of the file
// and reads it again only when its size or its modification time to the millisecond has changed;
// two versions of the same size written within one tick of the file system's clock would look the
// same to it.
bool MakeNewer(int fd, const struct stat& old)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const int64_t nOld = Milliseconds(old.st_mtim);
    if (Milliseconds(st.st_mtim) > nOld)
        return true;
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>((nOld + 1) / 1000);
    times[1].tv_nsec = static_cast<long>((nOld + 1) % 1000 * 1000000);
    return ::futimens(fd, times) == 0;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Writers take turns by an exclusive flock on the profile itself. A writer that got the lock on a
// file another has since renamed over learns it from the inode at the name, and takes the new one.
// flock dies with its holder, so no lock is ever left behind (unlike QSettings' lock file).
constexpr int kLockTries = 1000;
constexpr int kFreshNameTries = 100;

// Changes the file by edit(text) under the lock, then puts the whole new text in its place through
// a fresh file in the same folder (opened O_EXCL|O_NOFOLLOW, so nothing planted at its name is
// followed), flushed to the disk and renamed over the profile with its permissions.
template <typename Edit>
bool ChangeProfile(const std::string& strProfile, const Edit& edit)
{
    if (strProfile.empty())
        return false;
    // A profile that is a link is written where it leads, as QSettings does, so the link stays.
    std::string strFile = strProfile;
    struct stat st {};
    if (::lstat(strProfile.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* pszTarget = ::realpath(strProfile.c_str(), nullptr);
        if (pszTarget == nullptr)
            return false;
        strFile = pszTarget;
        std::free(pszTarget);
    }
    const size_t nSlash = strFile.rfind('/');
    const std::string strFolder = nSlash == 0 ? "/" : strFile.substr(0, nSlash);
    const std::string strName = strFile.substr(nSlash + 1);
    if (!MakeFolders(strFolder))
        return false;
    const FileDescriptor folder(::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return false;

    FileDescriptor file;
    bool bCreated = false;
    struct stat locked {};
    for (int nTry = 0;; ++nTry) {
        if (nTry == kLockTries)
            return false;
        // Read and write, as a lock over NFS needs; without waiting, for a FIFO in the file's place.
        const int nFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
        bCreated = false;
        file.Reset(RetryAfterSignal(-1, ::openat, folder.Get(), strName.c_str(), nFlags));
        if (file.Get() < 0 && errno == ENOENT) {
            // A new profile is this user's alone: nobody else needs to read the installation's
            // identity or where it looks for updates, whatever the umask allows.
            file.Reset(RetryAfterSignal(-1, ::openat, folder.Get(), strName.c_str(), nFlags | O_CREAT | O_EXCL, 0600));
            bCreated = file.Get() >= 0;
            if (file.Get() < 0 && errno == EEXIST)
                continue;
        }
        if (file.Get() < 0 || ::fstat(file.Get(), &locked) != 0 || !S_ISREG(locked.st_mode))
            return false;
        if (RetryAfterSignal(-1, ::flock, file.Get(), LOCK_EX) != 0)
            return false;
        struct stat named {};
        if (::fstatat(folder.Get(), strName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino && ::fstat(file.Get(), &locked) == 0)
            break;
    }

    std::string strText;
    if (!ReadAll(file.Get(), strText))
        return false;
    edit(strText);
    std::string strFresh;
    bool bReady = false;
    for (int nTry = 0; nTry < kFreshNameTries && strFresh.empty(); ++nTry) {
        const std::string strCandidate = FreshName(strName);
        if (strCandidate.empty())
            break;
        FileDescriptor fresh(RetryAfterSignal(-1, ::openat, folder.Get(), strCandidate.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fresh.Get() < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        strFresh = strCandidate;
        // close() too can be where a write is found to have failed (a full disk over NFS).
        // Root writing a user's profile (sudo -E) leaves it the user's, or the user could no longer
        // change it; the owner first, since a change of owner clears set-id bits.
        if (::geteuid() == 0 && ::fchown(fresh.Get(), locked.st_uid, locked.st_gid) != 0)
            break;
        bReady = WriteAll(fresh.Get(), strText) && ::fchmod(fresh.Get(), locked.st_mode & 07777) == 0 &&
                 MakeNewer(fresh.Get(), locked) && ::fsync(fresh.Get()) == 0 && ::close(fresh.Release()) == 0;
    }
    const bool bRenamed =
        bReady && ::renameat(folder.Get(), strFresh.c_str(), folder.Get(), strName.c_str()) == 0;
    if (!bRenamed) {
        if (!strFresh.empty())
            ::unlinkat(folder.Get(), strFresh.c_str(), 0);
        // The empty file made only to be locked leaves no trace, unless another writer has already
        // put a profile in its place.
        struct stat named {};
        if (bCreated && ::fstatat(folder.Get(), strName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
            ::unlinkat(folder.Get(), strName.c_str(), 0);
        return false;
    }
    // The rename itself on the disk before the call returns.
    return ::fsync(folder.Get()) == 0;
}

// The line-end the file uses already, so that a line added matches its neighbours.
std::string LineEnd(std::string_view str)
{
    const size_t n = str.find_first_of("\r\n");
    if (n == std::string_view::npos || str[n] == '\n')
        return "\n";
    return n + 1 < str.size() && str[n + 1] == '\n' ? "\r\n" : "\r";
}

// Sets the key in the text: its last line (the one read) gets the new value and keeps its own key's
// spelling and any comment after it; a new key goes after the last line of its group, or into a new
// group at the end ([General] at the start for a key without a group, as QSettings puts it).
void SetEntry(std::string& str, const Text& strKey, const std::string& strValue)
{
    const std::vector<Line> lines = ParseLines(str);
    const int nLine = FindEntry(lines, strKey);
    if (nLine >= 0) {
        const Line& line = lines[static_cast<size_t>(nLine)];
        size_t nTail = line.nCommentBegin;
        if (nTail < line.nContentEnd) {
            while (nTail > line.nValueBegin && IsBlank(str[nTail - 1]))
                --nTail;
        }
        str.replace(line.nValueBegin, nTail - line.nValueBegin, strValue);
        return;
    }
    const std::string strEnd = LineEnd(str);
    const size_t nSlash = strKey.find(u'/');
    const bool bTopLevel = nSlash == Text::npos;
    const Text strGroup = bTopLevel ? Text() : strKey.substr(0, nSlash);
    const std::string strEntry = EncodeKey(bTopLevel ? strKey : strKey.substr(nSlash + 1)) + "=" + strValue;
    int nAfter = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind != Line::Kind::Other && line.bTopLevel == bTopLevel && line.strGroup == strGroup)
            nAfter = static_cast<int>(i);
    }
    if (nAfter >= 0) {
        const Line& line = lines[static_cast<size_t>(nAfter)];
        const bool bEnded = line.nEnd > line.nContentEnd;
        str.insert(line.nEnd, (bEnded ? "" : strEnd) + strEntry + strEnd);
        return;
    }
    if (bTopLevel) {
        const size_t nBody = BodyBegin(str);
        str.insert(nBody, "[General]" + strEnd + strEntry + strEnd + (str.size() > nBody ? strEnd : ""));
        return;
    }
    const std::string strName = EncodeKey(strGroup);
    std::string strAdded;
    if (str.size() > BodyBegin(str)) {
        if (str.back() != '\n' && str.back() != '\r')
            strAdded += strEnd;
        strAdded += strEnd;
    }
    strAdded += "[" + (EqualsNoCase(strName, "general") ? "%" + strName : strName) + "]" + strEnd + strEntry + strEnd;
    str += strAdded;
}

BOOL WriteText(const CString& strRegistryKey, LPCTSTR lpszSection, LPCTSTR lpszEntry, const std::string& strValue)
{
    const Text strKey = ProfileKey(lpszSection, lpszEntry);
    if (strKey.empty())
        return FALSE;
    return ChangeProfile(ProfileFile(strRegistryKey), [&](std::string& str) { SetEntry(str, strKey, strValue); })
               ? TRUE
               : FALSE;
}

Value ReadValue(const CString& strRegistryKey, LPCTSTR lpszSection, LPCTSTR lpszEntry)
{
    const Text strKey = ProfileKey(lpszSection, lpszEntry);
    if (strKey.empty())
        return {};
    return Lookup(ReadProfile(ProfileFile(strRegistryKey)), strKey);
}

}  // namespace

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault)
{
    const Value value = ReadValue(m_strRegistryKey, lpszSection, lpszEntry);
    int nValue = 0;
    // A list is no number, as QVariant has it.
    if (!value.bFound || value.bList || !ToInt(value.str, nValue))
        nValue = nDefault;
    return static_cast<UINT>(nValue);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue)
{
    return WriteText(m_strRegistryKey, lpszSection, lpszEntry, std::to_string(nValue));
}

BOOL CWinApp::WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue)
{
    return WriteText(m_strRegistryKey, lpszSection, lpszEntry,
                     EncodeValue(ToUtf8(FromUtf8(lpszValue != nullptr ? lpszValue : ""))));
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault)
{
    const Value value = ReadValue(m_strRegistryKey, lpszSection, lpszEntry);
    if (!value.bFound)
        return CString(lpszDefault);
    // A text QSettings reads as a list (commas without quotes) is the list joined again, as the
    // user wrote it but for the blanks next to those commas, which QSettings drops.
    return CString(ToUtf8(value.str));
}

CString CWinApp::GetProfilePath() const
{
    return CString(ProfileFile(m_strRegistryKey));
}

BOOL CWinApp::IsProfileTrusted(CString& strReason)
{
    // The file read and written, judged by its path before any of it is read.
    return AfxIsPathTrusted(CString(ProfileFile(m_strRegistryKey)), strReason);
}
