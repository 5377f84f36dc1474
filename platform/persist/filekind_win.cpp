#include "platform/persist/filekind.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>

namespace persist {

namespace {

const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens for its attributes alone, with every sharing, so that no one else is kept out meanwhile.
HANDLE openForAttributes(const QString& path, DWORD flags)
{
    return CreateFileW(wide(QDir::toNativeSeparators(path)), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

bool isPlainFile(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    return GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
           !(info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

bool writeAll(HANDLE h, const QByteArray& content)
{
    qsizetype done = 0;
    while (done < content.size()) {
        DWORD n = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(content.size() - done, 1 << 20));
        if (!WriteFile(h, content.constData() + done, chunk, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

FileKind fileKind(const QString& path)
{
    // The reparse point itself (a symbolic link, a junction), not what it leads to. The user's
    // profile folders are the user's own by their access rights.
    const Handle h(openForAttributes(path, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Missing : FileKind::Other;
    }
    return isPlainFile(h.h) ? FileKind::OwnFile : FileKind::Other;
}

bool isThereButNoFile(const QString& path)
{
    const Handle h(openForAttributes(path, 0));
    return h.valid() && !isPlainFile(h.h);
}

bool replaceFile(const QString& path, const QByteArray& content)
{
    const QString target = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // In the same folder, so that the replace is a rename within one volume.
    QString temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder + QStringLiteral("\\~%1.tmp").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        out = CreateFileW(wide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (out == INVALID_HANDLE_VALUE)
        return false;
    bool ok = writeAll(out, content) && FlushFileBuffers(out);
    ok = CloseHandle(out) && ok;
    // The name is replaced, a link there too, never followed; the write-through makes the
    // rename itself reach the disk before this returns.
    ok = ok && MoveFileExW(wide(temporary), wide(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(wide(temporary));
    return ok;
}

} // namespace persist
