/* libsquashfuse's headers, which define feature macros of their own (its config.h sets
 * _POSIX_C_SOURCE again): the system's headers have already read ours. */
#pragma once

#undef _POSIX_C_SOURCE
#include <squashfuse/ll.h>
#include <squashfuse/squashfuse.h>
