#include "app_run.h"

#include "texts.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t child_pid;

static void pass_on(int signal_number) {
    if (child_pid > 0) kill((pid_t)child_pid, signal_number);
}

/* The signals a desktop or a terminal sends to end a program: the runtime is what they
 * reach when they name the process the image started as. */
static const int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

int run_app(const char* appdir, const char* image, int argc, char** argv, const char* extra_name,
            const char* extra_value) {
    char app_run[PATH_MAX];
    if (snprintf(app_run, sizeof app_run, "%s/AppRun", appdir) >= (int)sizeof app_run) {
        fprintf(stderr, TEXT_FAILED, "AppRun", strerror(ENAMETOOLONG));
        return 127;
    }
    char owd[PATH_MAX];
    if (!getcwd(owd, sizeof owd)) owd[0] = '\0';

    /* Made before the fork: the runtime has threads (the FUSE server), so the child does
     * nothing but exec. */
    setenv("APPIMAGE", image, 1);
    setenv("APPDIR", appdir, 1);
    setenv("ARGV0", argv[0], 1);
    if (owd[0]) setenv("OWD", owd, 1);
    if (extra_name) setenv(extra_name, extra_value, 1);
    char** child_argv = calloc((size_t)argc + 1, sizeof *child_argv);
    if (!child_argv) {
        fprintf(stderr, TEXT_FAILED, "AppRun", strerror(ENOMEM));
        return 127;
    }
    child_argv[0] = app_run;
    for (int i = 1; i < argc; ++i) child_argv[i] = argv[i];

    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    pid_t pid = fork();
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &previous, NULL);
        fprintf(stderr, TEXT_FAILED, "fork", strerror(errno));
        free(child_argv);
        return 127;
    }
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &previous, NULL);
        execv(app_run, child_argv);
        static const char failed[] = RUNTIME_NAME ": the program in the image cannot be started\n";
        ssize_t ignored = write(STDERR_FILENO, failed, sizeof failed - 1);
        (void)ignored;
        _exit(127);
    }
    free(child_argv);
    child_pid = pid;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = pass_on;
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof kPassedOn / sizeof kPassedOn[0]; ++i) sigaction(kPassedOn[i], &action, NULL);
    sigprocmask(SIG_SETMASK, &previous, NULL);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    child_pid = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}
