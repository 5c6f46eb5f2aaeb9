/*
 * The program that the hold shim's own test holds: writes "one\n" and then
 * "two\n" to the file it is given, each with one write(), syncs it with
 * fdatasync and then fsync, and says "done" on standard output. SIGUSR1 has
 * a handler that says "handled" and returns.
 *
 *   probe FILE [FORM]
 *
 * FORM names the call that opens FILE for those writes (default: open with
 * FILE as given):
 *   open, open64, __open_2, __open64_2   FILE as given
 *   openat, openat64, __openat_2, __openat64_2
 *                                        FILE's name, relative to a
 *                                        descriptor of its directory
 *   open-cwd, openat-cwd                 FILE's name after a change into its
 *                                        directory (openat with AT_FDCWD)
 * With a FORM, the directory (and FILE, when it is there) is first opened
 * with O_PATH, an open that the shim never holds. The __*_2 forms take no
 * mode: they make no file, so FILE must be there. When the open fails the
 * probe says "open: " and the errno's number, and ends with status 1.
 */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* What _FORTIFY_SOURCE builds call; glibc exports them. */
int __open_2(const char *name, int flags);
int __open64_2(const char *name, int flags);
int __openat_2(int dirfd, const char *name, int flags);
int __openat64_2(int dirfd, const char *name, int flags);

static void say(const char *text)
{
    /* A pipe to the test: short texts go out whole. */
    if (write(STDOUT_FILENO, text, strlen(text)) < 0)
        _exit(3);
}

static void on_usr1(int sig)
{
    (void)sig;
    say("handled\n");
}

/* FILE opened for the writes through form, or -1 (errno set; -2: no such
 * form). */
static int open_by(const char *file, const char *form)
{
    const int make = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int keep = O_WRONLY | O_TRUNC | O_CLOEXEC;
    if (form == NULL || strcmp(form, "open") == 0)
        return open(file, make, 0600);
    char dir_copy[4096], name_copy[4096];
    snprintf(dir_copy, sizeof dir_copy, "%s", file);
    snprintf(name_copy, sizeof name_copy, "%s", file);
    const char *dir = dirname(dir_copy);
    const char *name = basename(name_copy);
    const int dirfd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return -1;
    const int path_only = open(file, O_PATH | O_CLOEXEC);
    if (path_only >= 0)
        close(path_only);
    if (strcmp(form, "open64") == 0)
        return open64(file, make, 0600);
    if (strcmp(form, "__open_2") == 0)
        return __open_2(file, keep);
    if (strcmp(form, "__open64_2") == 0)
        return __open64_2(file, keep);
    if (strcmp(form, "openat") == 0)
        return openat(dirfd, name, make, 0600);
    if (strcmp(form, "openat64") == 0)
        return openat64(dirfd, name, make, 0600);
    if (strcmp(form, "__openat_2") == 0)
        return __openat_2(dirfd, name, keep);
    if (strcmp(form, "__openat64_2") == 0)
        return __openat64_2(dirfd, name, keep);
    if (chdir(dir) != 0)
        return -1;
    if (strcmp(form, "open-cwd") == 0)
        return open(name, make, 0600);
    if (strcmp(form, "openat-cwd") == 0)
        return openat(AT_FDCWD, name, make, 0600);
    return -2;
}

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGUSR1, &sa, NULL) != 0)
        return 2;
    int fd = open_by(argv[1], argc == 3 ? argv[2] : NULL);
    if (fd == -2)
        return 2;
    if (fd < 0) {
        const int err = errno;
        char why[32];
        snprintf(why, sizeof why, "open: %d\n", err);
        say(why);
        return 1;
    }
    if (write(fd, "one\n", 4) != 4 || write(fd, "two\n", 4) != 4 || fdatasync(fd) != 0 ||
        fsync(fd) != 0 || close(fd) != 0)
        return 1;
    say("done\n");
    return 0;
}
