#ifndef CORBELWICK_WEB_EXTENSION_TOP_FRAME_GUARD_H
#define CORBELWICK_WEB_EXTENSION_TOP_FRAME_GUARD_H
/* How the program keeps a window's top-level frame to the window's rule while embedded
 * frames go where they like, with its web-process extension.
 *
 * WebKitGTK asks the program about every frame's navigation and tells neither side which
 * frame navigates when it asks. The web process learns it a step later: when the
 * navigation's request is about to leave (WebKitWebPage::send-request), WebCore has
 * marked it with its fetch destination ("Sec-Fetch-Dest: document" for the top-level
 * frame, "iframe" or "frame" for an embedded one), and the page's URI is already the
 * top-level frame's provisional one. So the decision is made there.
 *
 * For a navigation the window's rule refuses, the program sends the page the message
 * CORBELWICK_GUARD_TOP_FRAME with the target URL (a string) before it answers WebKit.
 * Messages and the policy answer travel on one connection in order, so the extension
 * holds the URL before the navigation can go on. The extension answers a boolean: whether
 * the page holds any embedded frame. When it holds none, the navigation can only be the
 * top-level frame's and the program refuses it outright. Otherwise the program lets it go
 * on: an embedded frame's request leaves untouched; the top-level frame's request for a
 * guarded URL is sent to CORBELWICK_STOPPED_URI instead, a scheme nothing serves, so its
 * load fails where it stands and the page stays, and the extension sends the program
 * CORBELWICK_TOP_FRAME_STOPPED with the guarded URL (a string), for the refusal's
 * consequences (the browser, a deep link, the way back to the chat page). */

#define CORBELWICK_GUARD_TOP_FRAME "corbelwick-guard-top-frame"
#define CORBELWICK_TOP_FRAME_STOPPED "corbelwick-top-frame-stopped"
#define CORBELWICK_STOPPED_URI "corbelwick-stopped:"

#endif
