/*
 * A preload for the tests (LD_PRELOAD, Linux): holds one call of the program
 * it is loaded into, at a point inside a file write that the test picks, so
 * that a test can stop the program there with a signal, or let it go on.
 *
 *   HOLD_CALL=fsync|fdatasync|write  the call to hold; nothing is held
 *                                    without it
 *   HOLD_PATH=<text>                 held only on a descriptor whose path
 *                                    (readlink of /proc/self/fd/N) holds
 *                                    this text; unset or empty: any
 *   HOLD_REPORT_FD=<n>               an inherited pipe: one byte 'H' is
 *                                    written there once the hold begins,
 *                                    and one byte 'h' each time a signal's
 *                                    handler interrupted it and it holds on
 *   HOLD_RELEASE_FD=<n>              an inherited pipe: one byte or its end
 *                                    lets the held call go on; unset: held
 *                                    until a signal ends the process
 *
 * fsync and fdatasync are held before the real call. A write is held after
 * the real one, so that its data is in the file: a write() call (whatever it
 * returned), or a stdio call (fwrite, fputs, fputc, putc, fprintf, vfprintf,
 * fflush, fclose) that passed bytes on to the descriptor. stdio has to be
 * watched itself: glibc's streams reach the kernel through an internal write
 * that no preload sees. Only the first call that matches is held, and what
 * the shim looks at on the way leaves errno as the program's calls set it.
 *
 * While held, the process waits in a loop that a signal interrupts without
 * ending it: the signal's handler runs, and its default action (or a handler
 * that ends the process) can end the program right there. The signals that
 * the program lets through are taken only inside that wait, so a report
 * ('H' or 'h') means that a signal sent after it is taken there, never on
 * the way in. Everything from the start of the hold to its end is
 * async-signal-safe and goes to the kernel directly, never through these
 * wrappers or a sanitizer's.
 *
 * The variables are taken out of the environment at load, so that nothing
 * the program starts holds a call of its own.
 */
#define _GNU_SOURCE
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

enum held_call { HOLD_NOTHING, HOLD_FSYNC, HOLD_FDATASYNC, HOLD_WRITE };

static enum held_call hold_call = HOLD_NOTHING;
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
    }
    const char *path = getenv("HOLD_PATH");
    if (path != NULL) {
        strncpy(hold_path, path, sizeof hold_path - 1);
        hold_path[sizeof hold_path - 1] = '\0';
    }
    report_fd = fd_from_env("HOLD_REPORT_FD");
    release_fd = fd_from_env("HOLD_RELEASE_FD");
    unsetenv("HOLD_CALL");
    unsetenv("HOLD_PATH");
    unsetenv("HOLD_REPORT_FD");
    unsetenv("HOLD_RELEASE_FD");
}

/* Whether a call of this kind on fd is the one to hold (not yet decided). */
static int is_candidate(enum held_call call, int fd)
{
    if (hold_call != call || __atomic_load_n(&held, __ATOMIC_SEQ_CST) || depth > 1 || fd < 0)
        return 0;
    if (hold_path[0] == '\0')
        return 1;
    const int saved = errno;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    errno = saved;
    if (n < 0)
        return 0;
    target[n] = '\0';
    return strstr(target, hold_path) != NULL;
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

ssize_t write(int fd, const void *buf, size_t count)
{
    RESOLVE(real_write, "write");
    ++depth;
    const int candidate = is_candidate(HOLD_WRITE, fd);
    ssize_t n = real_write(fd, buf, count);
    if (candidate)
        hold();
    --depth;
    return n;
}

int fsync(int fd)
{
    RESOLVE(real_fsync, "fsync");
    ++depth;
    if (is_candidate(HOLD_FSYNC, fd))
        hold();
    int rv = real_fsync(fd);
    --depth;
    return rv;
}

int fdatasync(int fd)
{
    RESOLVE(real_fdatasync, "fdatasync");
    ++depth;
    if (is_candidate(HOLD_FDATASYNC, fd))
        hold();
    int rv = real_fdatasync(fd);
    --depth;
    return rv;
}

/* ---- stdio: held once a call passed bytes on to the descriptor ---- */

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
