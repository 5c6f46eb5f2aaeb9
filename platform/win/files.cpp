// The platform layer on Windows: files, the checked opener of what the
// client reads, the writers' pieces with their owner-only access list and
// what a stop undoes of them, and the final path of a link.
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

namespace {

// The error that POSIX gives for the same failure on the same target, so
// that a message reads alike on every system. Access is denied on Windows
// where POSIX names what is there: a directory that a file was to replace
// or be opened as.
int errno_of(DWORD e, const char *path)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_NO_UNICODE_TRANSLATION: return EILSEQ;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_ACCESS_DENIED: {
        const DWORD attrs = path != nullptr ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return EISDIR;
        return EACCES;
    }
    default: return EACCES;
    }
}

// A handle on what is at path itself (a reparse point not followed, a
// directory too) that blocks no writer; access as asked.
HANDLE look_at(const char *path, DWORD access)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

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

int detail::open_to_read_at(const held_dir &dir, const char *name)
{
    // Windows keeps the walk by name: the file is opened as it is found
    // there, as open_to_read does.
    return detail::open_to_read(detail::native_name(dir, name).c_str());
}

std::FILE *detail::stream_of(int fd, const char *mode) { return ::_fdopen(fd, mode); }

bool detail::close_fd(int fd) { return ::_close(fd) == 0; }

// The directory is held by its text alone.
int detail::dup_dir(int) { return -1; }

std::string detail::native_name(const held_dir &dir, const std::string &name)
{
    return dir.text() + name;
}

long long detail::write_fd(int fd, const char *buf, std::size_t len)
{
    return ::_write(fd, buf, static_cast<unsigned>(len));
}

// Windows sets no file-size limit on a process.
int detail::short_write_error(int) { return ENOSPC; }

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

bool may_replace_private_file(const write_place &place)
{
    const std::string whole = detail::native_name(place.dir, place.name);
    const char *path = whole.c_str();
    // No access asked, and the link itself rather than what it leads to.
    HANDLE h = look_at(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return true;
        errno = errno_of(e, path);
        return false;
    }
    const int refused = private_refusal(h);
    CloseHandle(h);
    errno = refused;
    return refused == 0;
}

int detail::open_to_append(const held_dir &dir, const char *name, bool *created)
{
    const std::string whole = detail::native_name(dir, name);
    const char *path = whole.c_str();
    // A reparse point is opened as itself, not followed, and then refused
    // by the check. Removing is shared: a stop removes a file that this open
    // made while it is still open.
    HANDLE h =
        CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_DATA | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError(), path);
        return -1;
    }
    // OPEN_ALWAYS tells an existing file by this error, a made one by none.
    *created = GetLastError() != ERROR_ALREADY_EXISTS;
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

bool detail::make_owner_only(int fd, const held_dir &dir, const char *name)
{
    const std::string path = detail::native_name(dir, name);
    // On the open handle first: a process allowed to rename the file must
    // not be able to put another one at its name in between. Where the
    // handle is refused that change (wine, for a file it did not make with
    // an access list of ours), by its name.
    const intptr_t h = ::_get_osfhandle(fd);
    PACL acl = owner_only_acl();
    bool done = false;
    if (acl != nullptr) {
        done =
            h != -1 && SetSecurityInfo(reinterpret_cast<HANDLE>(h), SE_FILE_OBJECT, owner_only_info,
                                       nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
        if (!done) {
            std::string named = path;
            done = SetNamedSecurityInfoA(named.data(), SE_FILE_OBJECT, owner_only_info, nullptr,
                                         nullptr, acl, nullptr) == ERROR_SUCCESS;
        }
        LocalFree(acl);
    }
    // The security calls leave errno alone.
    if (!done)
        errno = EACCES;
    return done;
}

int detail::create_exclusive(const held_dir &dir, const char *name)
{
    const std::string whole = detail::native_name(dir, name);
    const char *path = whole.c_str();
    // CREATE_NEW is the exclusive create, owner-only from its first moment:
    // the access list goes with the create itself.
    // Removing is shared, so that the console's handler, on a thread of its
    // own, can take the file away while the writer still holds it open.
    PACL acl = owner_only_acl();
    SECURITY_DESCRIPTOR sd{};
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
    if (acl != nullptr && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        sa.lpSecurityDescriptor = &sd;
    if (sa.lpSecurityDescriptor == nullptr) {
        if (acl != nullptr)
            LocalFree(acl);
        errno = EACCES;
        return -1;
    }
    HANDLE h = CreateFileA(path, GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD e = GetLastError();
    LocalFree(acl);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(e, path);
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        errno = EMFILE;
    }
    return fd;
}

bool detail::sync_to_disk(std::FILE *f) { return ::_commit(::_fileno(f)) == 0; }

bool detail::move_into_place(const held_dir &dir, const char *from, const char *to, bool replace)
{
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const std::string source = detail::native_name(dir, from);
    const std::string target = detail::native_name(dir, to);
    if (MoveFileExA(source.c_str(), target.c_str(), flags))
        return true;
    errno = errno_of(GetLastError(), target.c_str());
    return false;
}

// ---- what a stop undoes, and the stamps of files -------------------------

namespace {

bool stamp_of_handle(HANDLE h, file_stamp &out)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        errno = errno_of(GetLastError(), nullptr);
        return false;
    }
    out.device = info.dwVolumeSerialNumber;
    out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // 100 ns steps since 1601.
    const std::uint64_t t =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    out.mtime_sec = static_cast<std::int64_t>(t / 10000000);
    out.mtime_nsec = static_cast<std::int64_t>(t % 10000000) * 100;
    return true;
}

} // namespace

bool detail::stamp_of_fd(int fd, file_stamp &out)
{
    const intptr_t h = ::_get_osfhandle(fd);
    if (h == -1) {
        errno = EBADF;
        return false;
    }
    return stamp_of_handle(reinterpret_cast<HANDLE>(h), out);
}

bool stamp_of(std::FILE *f, file_stamp &out) { return detail::stamp_of_fd(::_fileno(f), out); }

bool stamp_at(const write_place &place, file_stamp &out)
{
    HANDLE h = look_at(detail::native_name(place.dir, place.name).c_str(), FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError(), nullptr);
        return false;
    }
    const bool got = stamp_of_handle(h, out);
    CloseHandle(h);
    return got;
}

path_kind kind_at(const write_place &place)
{
    HANDLE h = look_at(detail::native_name(place.dir, place.name).c_str(), FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? path_kind::nothing
                                                                      : path_kind::unknown;
    }
    path_kind kind = path_kind::other;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            kind = path_kind::link;
        else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            kind = path_kind::directory;
        else
            kind = path_kind::regular;
    }
    CloseHandle(h);
    return kind;
}

// Both run on the console handler's thread while the writer may be in the
// middle of its write: only calls on handles of their own, or on the
// writer's handle.
bool detail::remove_if_same(int, const char *path, const file_stamp &stamp)
{
    HANDLE h = look_at(path, DELETE | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file_stamp now{};
    bool removed = false;
    if (stamp_of_handle(h, now) && now.same_file(stamp)) {
        // Gone from the directory's view once the last handle closes; the
        // writer's own is shared for removing.
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        removed = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof(gone)) != 0;
    }
    CloseHandle(h);
    return removed;
}

bool detail::cut_fd(int fd, long long size)
{
    const intptr_t h = ::_get_osfhandle(fd);
    if (h == -1)
        return false;
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return SetFilePointerEx(reinterpret_cast<HANDLE>(h), at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(reinterpret_cast<HANDLE>(h));
}

bool detail::position_and_size(int fd, long long *at, long long *size)
{
    const intptr_t h = ::_get_osfhandle(fd);
    if (h == -1)
        return false;
    // The handle's own position: the C runtime moves it to the end for each
    // write in append mode, and it stands there after the write.
    LARGE_INTEGER zero{};
    LARGE_INTEGER pos{};
    LARGE_INTEGER length{};
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(h), zero, &pos, FILE_CURRENT) ||
        !GetFileSizeEx(reinterpret_cast<HANDLE>(h), &length))
        return false;
    *at = pos.QuadPart;
    *size = length.QuadPart;
    return true;
}

// ---- the file a path names in the end ----------------------------------

namespace {

// The link's final path as final_path gives it, or false with errno saying
// why, as the POSIX walk leaves it: a save names that reason after the walk.
bool resolved_path(const char *path, std::string &out)
{
    const auto failed = [path](DWORD e) {
        errno = errno_of(e, path);
        return false;
    };
    const DWORD attrs = GetFileAttributesA(path);
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return failed(GetLastError());
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        out = path;
        return true;
    }
    // The client's paths are in the ANSI code page; the final path comes
    // back in UTF-16 and must go back to that form, character for character.
    int wlen = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (wlen <= 0)
        return failed(GetLastError());
    std::wstring wpath(static_cast<std::size_t>(wlen), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wpath.data(), wlen) <= 0)
        return failed(GetLastError());
    // No access asked: enough to learn the name, and it never blocks a
    // writer. Backup semantics let a directory be opened too.
    HANDLE h = CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    std::wstring final_name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, final_name.data(), static_cast<DWORD>(final_name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= final_name.size()) {
        final_name.resize(n);
        n = GetFinalPathNameByHandleW(h, final_name.data(), static_cast<DWORD>(final_name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    // Taken before the close, which may set an error of its own.
    const DWORD name_error = n == 0 ? GetLastError() : ERROR_SUCCESS;
    CloseHandle(h);
    if (n == 0)
        return failed(name_error);
    // Longer again at the second look, renamed meanwhile.
    if (n >= final_name.size())
        return failed(ERROR_FILENAME_EXCED_RANGE);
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
    if (len <= 0)
        return failed(GetLastError());
    // A final name that the code page cannot spell names no file the
    // client could open by it.
    if (lossy)
        return failed(ERROR_NO_UNICODE_TRANSLATION);
    std::string narrow(static_cast<std::size_t>(len), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, final_name.c_str(), -1, narrow.data(),
                            len, nullptr, &lossy) <= 0)
        return failed(GetLastError());
    if (lossy)
        return failed(ERROR_NO_UNICODE_TRANSLATION);
    narrow.resize(static_cast<std::size_t>(len - 1));
    out = narrow;
    return true;
}

} // namespace

bool final_path(const char *path, write_place &out, foreign_link *refused, bool follow_last)
{
    // Windows keeps its own rules on who may make a link: no owner is looked
    // at here.
    (void)refused;
    std::string whole = path;
    if (follow_last && !resolved_path(path, whole))
        return false;
    const std::size_t sep = whole.find_last_of("\\/:");
    const std::size_t name_at = sep == std::string::npos ? 0 : sep + 1;
    out.dir.reset(-1, whole.substr(0, name_at));
    out.name = whole.substr(name_at);
    out.path = whole;
    return true;
}

} // namespace plat
