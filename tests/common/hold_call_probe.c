/*
 * The program that the hold shim's own test holds: writes "one\n" and then
 * "two\n" to the file it is given, each with one write(), syncs it with
 * fdatasync and then fsync, and says "done" on standard output. SIGUSR1 has
 * a handler that says "handled" and returns.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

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

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGUSR1, &sa, NULL) != 0)
        return 2;
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 2;
    if (write(fd, "one\n", 4) != 4 || write(fd, "two\n", 4) != 4 || fdatasync(fd) != 0 ||
        fsync(fd) != 0 || close(fd) != 0)
        return 1;
    say("done\n");
    return 0;
}
