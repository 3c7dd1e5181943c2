#ifndef CORBELWICK_WEB_EXTENSION_FRAME_QUERY_H
#define CORBELWICK_WEB_EXTENSION_FRAME_QUERY_H
/* What the program asks its web-process extension, which sees the page's documents.
 *
 * WebKitGTK asks the program about every frame's navigation without saying which frame
 * navigates. For a navigation the window's top-level rule would refuse, the program
 * holds its decision and sends the page the message CORBELWICK_FRAME_QUERY with the
 * target URL (a string); the extension answers a boolean: true when an embedded frame
 * element of the page (in the top document or in a frame document it can reach) points
 * at that URL, so that the navigation is that frame's. */

#define CORBELWICK_FRAME_QUERY "corbelwick-frame-query"

#endif
