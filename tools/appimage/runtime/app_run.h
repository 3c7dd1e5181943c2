/* Runs the AppDir's AppRun as a child of the runtime, which stays to clean up after it. */
#pragma once

/* Starts `appdir`/AppRun with the image's arguments (argv[1..]) and APPIMAGE, APPDIR,
 * ARGV0 and OWD set, passes on the signals that ask a program to end, and waits for it.
 * `extra_name`/`extra_value` (may be NULL) is one more variable for the program: the way
 * the image runs, so a program that starts its image again runs it the same way.
 * Answers the status to exit with: the program's, or 128 + the signal that ended it;
 * 127 when it could not be started. */
int run_app(const char* appdir, const char* image, int argc, char** argv, const char* extra_name,
            const char* extra_value);
