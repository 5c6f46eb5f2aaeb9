/*
 * A preload for the tests (LD_PRELOAD, Linux): holds one call of the program
 * it is loaded into, at a point inside a file write that the test picks, so
 * that a test can stop the program there with a signal, change what the
 * program is about to meet, or let it go on.
 *
 *   HOLD_CALL=fsync|fdatasync|write|open
 *                                    the call to hold; nothing is held
 *                                    without it
 *   HOLD_WHEN=before|after           the hold before the real call or after
 *                                    it; unset or empty: the call's own
 *                                    (below); any other text: nothing held
 *   HOLD_PATH=<text>                 held only on a file whose path holds
 *                                    this text; unset or empty: any
 *   HOLD_REPORT_FD=<n>               an inherited pipe: one byte 'H' is
 *                                    written there once the hold begins,
 *                                    and one byte 'h' each time a signal's
 *                                    handler interrupted it and it holds on
 *   HOLD_RELEASE_FD=<n>              an inherited pipe: one byte or its end
 *                                    lets the held call go on; unset: held
 *                                    until a signal ends the process
 *
 * fsync and fdatasync are held before the real call unless told otherwise,
 * and so is an open. A write is held after the real one unless told
 * otherwise, so that its data is in the file: a write() call (whatever it
 * returned), or a stdio call (fwrite, fputs, fputc, putc, fprintf, vfprintf,
 * fflush, fclose) that passed bytes on to the descriptor. Held before, a
 * write is held at the first of these calls on the descriptor, with nothing
 * of it written yet. stdio has to be watched itself: glibc's streams reach
 * the kernel through an internal write that no preload sees. Held after, an
 * open has made its file and its descriptor is open (or the call failed,
 * with its errno).
 *
 * The opens are every form a program calls: open, open64, openat, openat64
 * and the forms that _FORTIFY_SOURCE builds call (__open_2, __open64_2,
 * __openat_2, __openat64_2). For them HOLD_PATH is matched against the name
 * that the call opens, made absolute: a relative name of openat is taken in
 * the directory of its descriptor (the readlink of /proc/self/fd/N), one of
 * open or of openat with AT_FDCWD in the working directory. An open with
 * O_PATH is never held: a walk along a path opens its directories so, and
 * the test means the open that makes or writes the file. The other calls
 * are matched against their descriptor's path (readlink of
 * /proc/self/fd/N).
 *
 * Only the first call that matches is held, and what the shim looks at on
 * the way leaves errno as the program's calls set it.
 *
 * While held, the process waits in a loop that a signal interrupts without
 * ending it: the signal's handler runs, and its default action (or a handler
 * that ends the process) can end the program right there. The signals that
 * the program lets through are taken only inside that wait, so a report
 * ('H' or 'h') means that a signal sent after it is taken there, never on
 * the way in. Everything from the start of the hold to its end is
 * async-signal-safe and goes to the kernel directly, never through these
 * wrappers or a sanitizer's; so is the look at a call's path before it.
 *
 * The variables are taken out of the environment at load, so that nothing
 * the program starts holds a call of its own.
 */
#define _GNU_SOURCE
/* The shim defines open and its kin itself: no inline forms in the way. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum held_call { HOLD_NOTHING, HOLD_FSYNC, HOLD_FDATASYNC, HOLD_WRITE, HOLD_OPEN };

static enum held_call hold_call = HOLD_NOTHING;
/* 1: the hold comes before the real call; 0: after it. */
static int hold_before;
static char hold_path[4096];
static int report_fd = -1;
static int release_fd = -1;
/* Set by the call that is held, before it holds: later calls go straight on. */
static int held;
/* Depth of this thread's calls into the wrappers: a real function that came
 * back into one (a sanitizer's interceptor, say) is never held, so a hold
 * never sits inside a stream's lock. */
static _Thread_local int depth;

static ssize_t (*real_write)(int, const void *, size_t);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

/* The opens, in four shapes: each is kept as a function of no particular
 * type and called through its own. */
enum open_form { OPEN, OPEN64, OPENAT, OPENAT64, OPEN_2, OPEN64_2, OPENAT_2, OPENAT64_2 };
#define OPEN_FORMS 8
static const char *const open_names[OPEN_FORMS] = {
    "open", "open64", "openat", "openat64", "__open_2", "__open64_2", "__openat_2", "__openat64_2",
};
typedef void (*any_function)(void);
typedef int (*open_by_name)(const char *, int, ...);
typedef int (*open_in_dir)(int, const char *, int, ...);
typedef int (*fortified_open_by_name)(const char *, int);
typedef int (*fortified_open_in_dir)(int, const char *, int);
static any_function real_opens[OPEN_FORMS];
static size_t (*real_fwrite)(const void *, size_t, size_t, FILE *);
static int (*real_fputs)(const char *, FILE *);
static int (*real_fputc)(int, FILE *);
static int (*real_putc)(int, FILE *);
static int (*real_vfprintf)(FILE *, const char *, va_list);
static int (*real_vfprintf_chk)(FILE *, int, const char *, va_list);
static int (*real_fflush)(FILE *);
static int (*real_fclose)(FILE *);

/* Through a pointer to object: ISO C has no cast from void * to a function. */
#define RESOLVE(var, name)                                                                         \
    do {                                                                                           \
        if ((var) == NULL)                                                                         \
            *(void **)(&(var)) = dlsym(RTLD_NEXT, (name));                                         \
    } while (0)

static void resolve_all(void)
{
    RESOLVE(real_write, "write");
    RESOLVE(real_fsync, "fsync");
    RESOLVE(real_fdatasync, "fdatasync");
    for (int form = 0; form < OPEN_FORMS; ++form)
        RESOLVE(real_opens[form], open_names[form]);
    RESOLVE(real_fwrite, "fwrite");
    RESOLVE(real_fputs, "fputs");
    RESOLVE(real_fputc, "fputc");
    RESOLVE(real_putc, "putc");
    RESOLVE(real_vfprintf, "vfprintf");
    RESOLVE(real_vfprintf_chk, "__vfprintf_chk");
    RESOLVE(real_fflush, "fflush");
    RESOLVE(real_fclose, "fclose");
}

static int fd_from_env(const char *name)
{
    const char *v = getenv(name);
    if (v == NULL || *v == '\0')
        return -1;
    char *end = NULL;
    long n = strtol(v, &end, 10);
    if (*end != '\0' || n < 0 || n > 65535)
        return -1;
    /* The program's own children get neither pipe. */
    if (fcntl((int)n, F_SETFD, FD_CLOEXEC) != 0)
        return -1;
    return (int)n;
}

__attribute__((constructor)) static void hold_call_init(void)
{
    resolve_all();
    const char *call = getenv("HOLD_CALL");
    if (call != NULL) {
        if (strcmp(call, "fsync") == 0)
            hold_call = HOLD_FSYNC;
        else if (strcmp(call, "fdatasync") == 0)
            hold_call = HOLD_FDATASYNC;
        else if (strcmp(call, "write") == 0)
            hold_call = HOLD_WRITE;
        else if (strcmp(call, "open") == 0)
            hold_call = HOLD_OPEN;
    }
    const char *when = getenv("HOLD_WHEN");
    if (when == NULL || *when == '\0')
        hold_before = hold_call != HOLD_WRITE;
    else if (strcmp(when, "before") == 0)
        hold_before = 1;
    else if (strcmp(when, "after") == 0)
        hold_before = 0;
    else
        hold_call = HOLD_NOTHING;
    const char *path = getenv("HOLD_PATH");
    if (path != NULL) {
        strncpy(hold_path, path, sizeof hold_path - 1);
        hold_path[sizeof hold_path - 1] = '\0';
    }
    report_fd = fd_from_env("HOLD_REPORT_FD");
    release_fd = fd_from_env("HOLD_RELEASE_FD");
    unsetenv("HOLD_CALL");
    unsetenv("HOLD_WHEN");
    unsetenv("HOLD_PATH");
    unsetenv("HOLD_REPORT_FD");
    unsetenv("HOLD_RELEASE_FD");
}

/* Whether a call of this kind may still be the one to hold. */
static int may_hold(enum held_call call)
{
    return hold_call == call && !__atomic_load_n(&held, __ATOMIC_SEQ_CST) && depth <= 1;
}

/* "/proc/self/fd/<fd>" into buf (room for 32 bytes), without stdio. */
static void fd_link(int fd, char *buf)
{
    static const char prefix[] = "/proc/self/fd/";
    memcpy(buf, prefix, sizeof prefix - 1);
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    char *at = buf + sizeof prefix - 1;
    while (n > 0)
        *at++ = digits[--n];
    *at = '\0';
}

/* The path of descriptor fd into out (size bytes), or false. */
static int path_of_fd(int fd, char *out, size_t size)
{
    char link[32];
    fd_link(fd, link);
    ssize_t n = readlink(link, out, size - 1);
    if (n < 0)
        return 0;
    out[n] = '\0';
    return 1;
}

/* Whether a call of this kind on fd is the one to hold (not yet decided). */
static int is_candidate(enum held_call call, int fd)
{
    if (!may_hold(call) || fd < 0)
        return 0;
    if (hold_path[0] == '\0')
        return 1;
    const int saved = errno;
    char target[4096];
    const int known = path_of_fd(fd, target, sizeof target);
    errno = saved;
    return known && strstr(target, hold_path) != NULL;
}

/* Whether an open of name, relative to dirfd, is the one to hold: matched
 * against the name made absolute. */
static int is_open_candidate(int dirfd, const char *name, int flags)
{
    if (!may_hold(HOLD_OPEN) || name == NULL || (flags & O_PATH) != 0)
        return 0;
    if (hold_path[0] == '\0')
        return 1;
    const int saved = errno;
    char full[2 * 4096 + 2];
    size_t at = 0;
    int known = 1;
    if (name[0] != '/') {
        if (dirfd == AT_FDCWD)
            known = syscall(SYS_getcwd, full, (size_t)4096) > 0;
        else
            known = path_of_fd(dirfd, full, 4096);
        at = known ? strlen(full) : 0;
        if (at > 0 && full[at - 1] != '/')
            full[at++] = '/';
    }
    errno = saved;
    if (!known)
        return 0;
    const size_t n = strnlen(name, sizeof full - 1 - at);
    memcpy(full + at, name, n);
    full[at + n] = '\0';
    return strstr(full, hold_path) != NULL;
}

static void report(char mark)
{
    if (report_fd >= 0)
        while (syscall(SYS_write, report_fd, &mark, 1) < 0 && errno == EINTR)
            ;
}

/* The kernel's signal set: the first _NSIG bits of a sigset_t. */
#define KERNEL_SIGSET_SIZE (_NSIG / 8)

/* The hold itself: async-signal-safe, and errno is the call's own after.
 * Signals stay blocked except in the wait, which lets through the ones that
 * the program had let through. */
static void hold(void)
{
    if (__atomic_exchange_n(&held, 1, __ATOMIC_SEQ_CST))
        return;
    const int saved = errno;
    sigset_t all, program;
    sigfillset(&all); /* glibc's own signals stay out */
    sigemptyset(&program);
    syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &program, KERNEL_SIGSET_SIZE);
    report('H');
    for (;;) {
        if (release_fd < 0) {
            /* Returns only once a handler has run. */
            syscall(SYS_rt_sigsuspend, &program, KERNEL_SIGSET_SIZE);
        } else {
            struct pollfd p = {release_fd, POLLIN, 0};
            long ready = syscall(SYS_ppoll, &p, 1, NULL, &program, KERNEL_SIGSET_SIZE);
            if (ready >= 0 || errno != EINTR) {
                /* A byte or the end (ready), or a pipe that cannot tell. */
                char byte;
                if (ready > 0 && (p.revents & POLLIN))
                    syscall(SYS_read, release_fd, &byte, 1);
                break;
            }
        }
        report('h');
    }
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &program, NULL, KERNEL_SIGSET_SIZE);
    errno = saved;
}

/* The hold of a candidate, on its side of the real call. */
static void hold_before_call(int candidate)
{
    if (candidate && hold_before)
        hold();
}

static void hold_after_call(int candidate)
{
    if (candidate && !hold_before)
        hold();
}

ssize_t write(int fd, const void *buf, size_t count)
{
    RESOLVE(real_write, "write");
    ++depth;
    const int candidate = is_candidate(HOLD_WRITE, fd);
    hold_before_call(candidate);
    ssize_t n = real_write(fd, buf, count);
    hold_after_call(candidate);
    --depth;
    return n;
}

int fsync(int fd)
{
    RESOLVE(real_fsync, "fsync");
    ++depth;
    const int candidate = is_candidate(HOLD_FSYNC, fd);
    hold_before_call(candidate);
    int rv = real_fsync(fd);
    hold_after_call(candidate);
    --depth;
    return rv;
}

int fdatasync(int fd)
{
    RESOLVE(real_fdatasync, "fdatasync");
    ++depth;
    const int candidate = is_candidate(HOLD_FDATASYNC, fd);
    hold_before_call(candidate);
    int rv = real_fdatasync(fd);
    hold_after_call(candidate);
    --depth;
    return rv;
}

/* ---- the opens: every form, matched by the name they open ---- */

static int real_open_call(enum open_form form, int dirfd, const char *name, int flags, int mode)
{
    RESOLVE(real_opens[form], open_names[form]);
    const any_function real = real_opens[form];
    switch (form) {
    case OPEN:
    case OPEN64: return ((open_by_name)real)(name, flags, mode);
    case OPENAT:
    case OPENAT64: return ((open_in_dir)real)(dirfd, name, flags, mode);
    case OPEN_2:
    case OPEN64_2: return ((fortified_open_by_name)real)(name, flags);
    case OPENAT_2:
    case OPENAT64_2: return ((fortified_open_in_dir)real)(dirfd, name, flags);
    }
    errno = ENOSYS;
    return -1;
}

static int held_open(enum open_form form, int dirfd, const char *name, int flags, int mode)
{
    ++depth;
    const int candidate = is_open_candidate(dirfd, name, flags);
    hold_before_call(candidate);
    const int fd = real_open_call(form, dirfd, name, flags, mode);
    hold_after_call(candidate);
    --depth;
    return fd;
}

/* The mode argument is there only when the flags make a file. */
#define OPEN_MODE(flags, last, mode)                                                               \
    do {                                                                                           \
        if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {                      \
            va_list ap;                                                                            \
            va_start(ap, last);                                                                    \
            (mode) = va_arg(ap, int);                                                              \
            va_end(ap);                                                                            \
        }                                                                                          \
    } while (0)

int open(const char *name, int flags, ...)
{
    int mode = 0;
    OPEN_MODE(flags, flags, mode);
    return held_open(OPEN, AT_FDCWD, name, flags, mode);
}

int open64(const char *name, int flags, ...)
{
    int mode = 0;
    OPEN_MODE(flags, flags, mode);
    return held_open(OPEN64, AT_FDCWD, name, flags, mode);
}

int openat(int dirfd, const char *name, int flags, ...)
{
    int mode = 0;
    OPEN_MODE(flags, flags, mode);
    return held_open(OPENAT, dirfd, name, flags, mode);
}

int openat64(int dirfd, const char *name, int flags, ...)
{
    int mode = 0;
    OPEN_MODE(flags, flags, mode);
    return held_open(OPENAT64, dirfd, name, flags, mode);
}

int __open_2(const char *name, int flags) { return held_open(OPEN_2, AT_FDCWD, name, flags, 0); }

int __open64_2(const char *name, int flags)
{
    return held_open(OPEN64_2, AT_FDCWD, name, flags, 0);
}

int __openat_2(int dirfd, const char *name, int flags)
{
    return held_open(OPENAT_2, dirfd, name, flags, 0);
}

int __openat64_2(int dirfd, const char *name, int flags)
{
    return held_open(OPENAT64_2, dirfd, name, flags, 0);
}

/* ---- stdio: held before the call, or once a call passed bytes on to the
 * descriptor ---- */

struct stream_probe {
    int candidate;
    int fd;
    off_t offset;   /* the descriptor's offset before the call, or -1 */
    size_t pending; /* bytes in the stream's buffer before the call */
};

static void stream_before(FILE *f, struct stream_probe *p)
{
    ++depth;
    p->candidate = 0;
    if (f == NULL || hold_call != HOLD_WRITE)
        return;
    p->fd = fileno(f);
    if (!is_candidate(HOLD_WRITE, p->fd))
        return;
    if (hold_before) {
        hold();
        return;
    }
    const int saved = errno;
    p->candidate = 1;
    p->offset = lseek(p->fd, 0, SEEK_CUR);
    p->pending = __fpending(f);
    errno = saved;
}

/* handed: the bytes the call gave the stream (-1 when it failed). */
static void stream_after(FILE *f, const struct stream_probe *p, long handed)
{
    if (p->candidate) {
        const int saved = errno;
        int passed_on;
        const off_t now = p->offset >= 0 ? lseek(p->fd, 0, SEEK_CUR) : -1;
        if (p->offset >= 0 && now >= 0)
            passed_on = now != p->offset;
        else /* a pipe or a socket: what left the buffer went out */
            passed_on = handed >= 0 && p->pending + (size_t)handed > __fpending(f);
        errno = saved;
        if (passed_on)
            hold();
    }
    --depth;
}

size_t fwrite(const void *ptr, size_t size, size_t n, FILE *f)
{
    RESOLVE(real_fwrite, "fwrite");
    struct stream_probe p;
    stream_before(f, &p);
    size_t rv = real_fwrite(ptr, size, n, f);
    stream_after(f, &p, (long)(rv * size));
    return rv;
}

int fputs(const char *s, FILE *f)
{
    RESOLVE(real_fputs, "fputs");
    struct stream_probe p;
    stream_before(f, &p);
    int rv = real_fputs(s, f);
    stream_after(f, &p, rv >= 0 ? (long)strlen(s) : -1);
    return rv;
}

int fputc(int c, FILE *f)
{
    RESOLVE(real_fputc, "fputc");
    struct stream_probe p;
    stream_before(f, &p);
    int rv = real_fputc(c, f);
    stream_after(f, &p, rv == EOF ? -1 : 1);
    return rv;
}

int putc(int c, FILE *f)
{
    RESOLVE(real_putc, "putc");
    struct stream_probe p;
    stream_before(f, &p);
    int rv = real_putc(c, f);
    stream_after(f, &p, rv == EOF ? -1 : 1);
    return rv;
}

int vfprintf(FILE *f, const char *format, va_list ap)
{
    RESOLVE(real_vfprintf, "vfprintf");
    struct stream_probe p;
    stream_before(f, &p);
    int rv = real_vfprintf(f, format, ap);
    stream_after(f, &p, rv);
    return rv;
}

int fprintf(FILE *f, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rv = vfprintf(f, format, ap);
    va_end(ap);
    return rv;
}

/* The forms that _FORTIFY_SOURCE builds call instead. */
int __vfprintf_chk(FILE *f, int flag, const char *format, va_list ap)
{
    RESOLVE(real_vfprintf_chk, "__vfprintf_chk");
    struct stream_probe p;
    stream_before(f, &p);
    int rv = real_vfprintf_chk(f, flag, format, ap);
    stream_after(f, &p, rv);
    return rv;
}

int __fprintf_chk(FILE *f, int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rv = __vfprintf_chk(f, flag, format, ap);
    va_end(ap);
    return rv;
}

int fflush(FILE *f)
{
    RESOLVE(real_fflush, "fflush");
    struct stream_probe p;
    stream_before(f, &p);
    int rv = real_fflush(f);
    stream_after(f, &p, rv == 0 ? 0 : -1);
    return rv;
}

/* The buffer goes out first, so the hold comes with the data in the file and
 * the descriptor still open; then the real close. */
int fclose(FILE *f)
{
    RESOLVE(real_fclose, "fclose");
    RESOLVE(real_fflush, "fflush");
    struct stream_probe p;
    stream_before(f, &p);
    if (p.candidate) {
        int rv = real_fflush(f);
        stream_after(f, &p, rv == 0 ? 0 : -1);
    } else {
        --depth;
    }
    return real_fclose(f);
}
