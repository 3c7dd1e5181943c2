#pragma once
// The platform services the program runs on, as one bundle of narrow interfaces. The
// real desktop (GTK) and the in-memory one for tests each provide all of them; the
// program's parts take only the ones they use. The objects behind the references
// outlive every user of the bundle.

#include "platform/deep_links.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/folder_picker.hpp"
#include "platform/page_bridge.hpp"
#include "platform/tray.hpp"
#include "platform/url_opener.hpp"
#include "platform/user_environment.hpp"
#include "platform/window_system.hpp"

namespace corbelwick::platform {

struct Desktop {
    EventLoop& loop;
    WindowSystem& windows;
    PageBridge& bridge;
    Tray& tray;
    Dialogs& dialogs;
    FolderPicker& folder_picker;
    UrlOpener& url_opener;
    UserEnvironment& user;
    DeepLinks& deep_links;
};

}  // namespace corbelwick::platform
