#pragma once
// The tray icon and its menu.
//
// Thread rules: every method (MenuItem's too) may be called from any thread; the real
// tray runs each on the main thread. Handlers are installed before the event loop runs
// and are called on the main thread, one at a time, with no lock held.
//
// Failures are error values whose text the program shows or returns as it stands.

#include "common/result.hpp"
#include "platform/types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::platform {

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };
enum class TrayEventKind { click, double_click, enter, move, leave };

// Pointer events on the icon itself. Desktops whose tray shows only a menu (such as
// AppIndicator) never send them; the program must work from the menu alone.
struct TrayEvent {
    TrayEventKind kind = TrayEventKind::click;
    MouseButton button = MouseButton::left;  // click and double click
    ButtonState state = ButtonState::up;     // click only
    std::string tray_id;
};

// A menu item whose label can change while the menu exists (a locale switch).
class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual std::string const& id() const = 0;
    virtual Result<std::string> text() const = 0;
    virtual Result<void> set_text(std::string const& text) = 0;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<Icon> icon;  // none: the tray shows the program without an image
    std::vector<std::shared_ptr<MenuItem>> menu;
    bool menu_on_left_click = true;
};

using MenuEventHandler = std::function<void(std::string const& item_id)>;
using TrayEventHandler = std::function<void(TrayEvent const& event)>;

class Tray {
public:
    virtual ~Tray() = default;

    // Called with the item's id when the user chooses a menu item.
    virtual void set_menu_event_handler(MenuEventHandler handler) = 0;
    virtual void set_tray_event_handler(TrayEventHandler handler) = 0;

    // An item for a tray menu; it shows once the tray holding it is created.
    virtual Result<std::shared_ptr<MenuItem>> create_menu_item(std::string const& id,
                                                               std::string const& text) = 0;
    // Shows the icon with its menu. One tray per program.
    virtual Result<void> create_tray(TraySpec spec) = 0;
    // Whether the desktop shows the tray's icon (it may start or stop doing so while the
    // program runs): without it the tray's menu cannot be reached at all. Answered from
    // what the tray has already heard of the desktop, never by asking it now: nullopt
    // while an answer is still on its way (just after start, or after a panel started or
    // ended).
    virtual std::optional<bool> shown() const = 0;
    // Calls `then` on the main thread with shown() once it is known, or with false when
    // it is still unknown after a while: a tray not known to show never counts as shown.
    virtual void when_shown_known(std::function<void(bool shown)> then) = 0;
    // Called on the main thread each time the known answer changes.
    virtual void set_shown_handler(std::function<void(bool shown)> handler) = 0;
};

}  // namespace corbelwick::platform
