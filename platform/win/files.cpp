// The platform layer on Windows: files, the checked opener of what the
// client reads, the writers' pieces with their owner-only access list, and
// the final path of a link.
#include "platform_impl.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace plat {

// ---- files the client trusts ----------------------------------------------

int detail::open_to_read(const char *path)
{
    return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Windows files carry no owner or mode bits here: any disk file counts as
// trusted and readable by no one else, and anything else (a pipe, a
// console, a device) as not regular.
file_trust detail::check_trusted_fd(int fd, bool *readable_by_others)
{
    // Privacy of a profile's files comes from the profile directory's access
    // list, not from bits on the file.
    if (readable_by_others != nullptr)
        *readable_by_others = false;
    const intptr_t h = ::_get_osfhandle(fd);
    if (h == -1) {
        errno = EBADF;
        return file_trust::unknown;
    }
    if (GetFileType(reinterpret_cast<HANDLE>(h)) != FILE_TYPE_DISK)
        return file_trust::not_regular;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(h), &size)) {
        errno = EIO;
        return file_trust::unknown;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > max_trusted_file_size)
        return file_trust::too_large;
    return file_trust::trusted;
}

std::FILE *detail::stream_of(int fd, const char *mode) { return ::_fdopen(fd, mode); }

void detail::close_fd(int fd) { ::_close(fd); }

// ---- files the client writes -------------------------------------------

namespace {
// Why a file the client keeps for the user may not be written, as an errno
// value (0: it may): only a disk file that is no reparse point, no
// directory and has one name.
int private_refusal(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return EINVAL;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ELOOP;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EINVAL;
    if (info.nNumberOfLinks != 1)
        return EMLINK;
    return 0;
}

} // namespace

bool may_replace_private_file(const char *path)
{
    // No access asked, and the link itself rather than what it leads to;
    // backup semantics let a directory be opened too.
    HANDLE h = CreateFileA(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return true;
        errno = EACCES;
        return false;
    }
    const int refused = private_refusal(h);
    CloseHandle(h);
    errno = refused;
    return refused == 0;
}

int detail::open_to_append(const char *path)
{
    // A reparse point is opened as itself, not followed, and then refused
    // by the check.
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_DATA,
                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EINVAL;
    }
    return fd;
}

int detail::check_private_fd(int fd, long long *size)
{
    const intptr_t h = ::_get_osfhandle(fd);
    if (h == -1)
        return EBADF;
    const int refused = private_refusal(reinterpret_cast<HANDLE>(h));
    if (refused != 0)
        return refused;
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(h), &length))
        return EACCES;
    *size = length.QuadPart;
    return 0;
}

bool detail::cut_to(std::FILE *f, long long size) { return ::_chsize_s(::_fileno(f), size) == 0; }

int detail::create_exclusive(const char *path)
{
    // The CRT's fopen ignores the "x" mode; _O_EXCL is the exclusive create.
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}

namespace {
// The Windows form of mode 0600: a protected access list (nothing inherited
// from the folder) whose only entry gives the current user full access.
// A file outside the profile, say in a shared folder, would otherwise be
// open to whoever that folder admits.
// The access list that entry alone makes, or nullptr; LocalFree it.
PACL owner_only_acl()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD len = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    std::vector<unsigned char> user(len);
    const bool got = len > 0 && GetTokenInformation(token, TokenUser, user.data(), len, &len);
    CloseHandle(token);
    if (!got)
        return nullptr;
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName =
        static_cast<LPSTR>(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclA(1, &entry, nullptr, &acl) != ERROR_SUCCESS)
        return nullptr;
    return acl;
}

constexpr SECURITY_INFORMATION owner_only_info =
    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

} // namespace

bool detail::make_owner_only(int, const char *path)
{
    PACL acl = owner_only_acl();
    bool done = false;
    if (acl != nullptr) {
        std::string name = path;
        done = SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, owner_only_info, nullptr, nullptr,
                                     acl, nullptr) == ERROR_SUCCESS;
        LocalFree(acl);
    }
    // The security calls leave errno alone.
    if (!done)
        errno = EACCES;
    return done;
}

bool detail::sync_to_disk(std::FILE *f) { return ::_commit(::_fileno(f)) == 0; }

bool detail::move_into_place(const char *from, const char *to, bool replace)
{
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(from, to, flags))
        return true;
    const DWORD e = GetLastError();
    errno = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
}

// ---- the file a path names in the end ----------------------------------

bool final_path(const char *path, std::string &out, foreign_link *refused)
{
    // Windows keeps its own rules on who may make a link: no owner is looked
    // at here.
    (void)refused;
    const DWORD attrs = GetFileAttributesA(path);
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        out = path;
        return true;
    }
    // The client's paths are in the ANSI code page; the final path comes
    // back in UTF-16 and must go back to that form, character for character.
    int wlen = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (wlen <= 0)
        return false;
    std::wstring wpath(static_cast<std::size_t>(wlen), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wpath.data(), wlen) <= 0)
        return false;
    // No access asked: enough to learn the name, and it never blocks a
    // writer. Backup semantics let a directory be opened too.
    HANDLE h = CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::wstring final_name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, final_name.data(), static_cast<DWORD>(final_name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= final_name.size()) {
        final_name.resize(n);
        n = GetFinalPathNameByHandleW(h, final_name.data(), static_cast<DWORD>(final_name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= final_name.size())
        return false;
    final_name.resize(n);
    const std::wstring unc = L"\\\\?\\UNC\\";
    const std::wstring local = L"\\\\?\\";
    if (final_name.compare(0, unc.size(), unc) == 0)
        final_name = L"\\\\" + final_name.substr(unc.size());
    else if (final_name.compare(0, local.size(), local) == 0)
        final_name = final_name.substr(local.size());
    BOOL lossy = FALSE;
    int len = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, final_name.c_str(), -1, nullptr, 0,
                                  nullptr, &lossy);
    if (len <= 0 || lossy)
        return false;
    std::string narrow(static_cast<std::size_t>(len), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, final_name.c_str(), -1, narrow.data(),
                            len, nullptr, &lossy) <= 0 ||
        lossy)
        return false;
    narrow.resize(static_cast<std::size_t>(len - 1));
    out = narrow;
    return true;
}

} // namespace plat
