/* Keeps the runtime's own descriptors (the image, /dev/fuse, fusermount3's socket) out of
 * the program, and passes on those the runtime itself was given. */
#pragma once

/* Notes which descriptors are open now: the ones the runtime inherited. */
void note_inherited_descriptors(void);

/* Marks every descriptor opened since then close-on-exec. */
void close_own_descriptors_on_exec(void);
