/* Reads the image's libraries into the page cache while the program starts. */
#pragma once

/* Starts a thread that reads the program and its libraries (<mount_point>/usr), largest
 * first. A program's start touches most of them in small, scattered page faults, each a round
 * trip to this process's FUSE thread; read ahead in large pieces, they are in the page
 * cache before most faults come. warm_up_stop() ends it early (the program has ended). */
void warm_up_start(const char* mount_point);
void warm_up_stop(void);
