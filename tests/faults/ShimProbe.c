/* A small program for testing the fault shim itself: it allocates, opens and forks from its own
 * code, with libc allocating behind the scenes too, and prints what each of its calls returned.
 * With the argument "keep" it leaves a block and a descriptor behind, in itself and in its
 * child. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int keep = argc > 1 && strcmp(argv[1], "keep") == 0;
    FILE* hidden = fopen("/dev/null", "r"); /* libc's own allocation: never counted */
    if (hidden != NULL)
        fclose(hidden);
    for (int i = 1; i <= 3; i++) {
        void* block = malloc(16);
        printf("malloc %d %s %d\n", i, block != NULL ? "ok" : "failed", block != NULL ? 0 : errno);
        if (!keep || i != 3)
            free(block);
    }
    int fd = open("/dev/null", O_RDONLY);
    printf("open %d\n", fd);
    if (!keep && fd >= 0)
        close(fd);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        void* block = malloc(8);
        if (!keep)
            free(block);
        exit(0);
    }
    if (pid > 0)
        (void)waitpid(pid, NULL, 0);
    return 0;
}
