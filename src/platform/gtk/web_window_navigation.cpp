// WebWindow's navigations: the window's rule for its top-level frame, embedded frames
// left to go where they like, and the program's page when the service cannot be reached.

#include "platform/gtk/web_window.hpp"

#include "platform/gtk/load_failure.hpp"

#include <algorithm>

namespace corbelwick::platform::gtk {

namespace {

// Schemes whose documents an embedded frame can show.
bool frame_loadable(Url const& url) {
    auto const& scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob";
}

}  // namespace

bool WebWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string target = webkit_uri_request_get_uri(request);
    auto self = shared_from_this();

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Never a second web view: the handler only learns of the request (and may hand
        // the URL to the browser).
        if (auto url = Url::parse(target); url && spec_.on_new_window) {
            in_policy_ = true;
            spec_.on_new_window(*url);
            in_policy_ = false;
        }
        webkit_policy_decision_ignore(decision);
        return true;
    }

    // Documents that only frames load (srcdoc) and the empty page are never put to the
    // handler.
    if (target == "about:srcdoc" || target == "about:blank") {
        webkit_policy_decision_use(decision);
        return true;
    }
    if (program_navigation_ && *program_navigation_ == target && !webkit_navigation_action_is_redirect(action)) {
        program_navigation_.reset();
        webkit_policy_decision_use(decision);
        return true;
    }
    if (!spec_.on_navigation) {
        webkit_policy_decision_use(decision);
        return true;
    }
    auto url = Url::parse(target);
    if (!url) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    auto verdict = judge(*url);
    if (verdict.decision == NavigationDecision::allow) {
        // Its effect waits for the top-level frame to start loading it (load-changed is
        // the top-level frame's alone), so an embedded frame's load has none.
        if (verdict.top_level_effect && frame_loadable(*url))
            remember(allowed_effects_, target, std::move(verdict.top_level_effect));
        else run_effect(verdict.top_level_effect);
        webkit_policy_decision_use(decision);
        return true;
    }
    // Refused with nothing to follow, where no frame could show it either (mail, files):
    // the same answer for any frame.
    if (!verdict.top_level_effect && !frame_loadable(*url)) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    // Without the extension nothing tells the frames apart: the rule holds for all.
    if (!guard_.active()) {
        webkit_policy_decision_ignore(decision);
        run_effect(verdict.top_level_effect);
        return true;
    }
    go_on_guarded(decision, target, url->fragment().has_value(), std::move(verdict));
    return true;
}

void WebWindow::go_on_guarded(WebKitPolicyDecision* decision, std::string const& target, bool to_fragment,
                              NavigationVerdict verdict) {
    // Keyed by WebKit's own text of the URL, which its request carries too.
    remember(refused_, target, std::move(verdict.top_level_effect));
    if (to_fragment) {
        // A move to a fragment may be decided while the web process waits for the answer
        // (it asks synchronously then), so it gets none. Such a move loads nothing, and
        // one that does load is held by the guard all the same.
        guard_.guard(view_, target, [](bool) {});
        webkit_policy_decision_use(decision);
        return;
    }
    g_object_ref(decision);
    guard_.guard(view_, target, [weak = weak_from_this(), decision, target](bool holds_frames) {
        auto self = weak.lock();
        if (!self || !self->window_) {
            webkit_policy_decision_ignore(decision);
        } else if (holds_frames) {
            // Whichever frame it is: an embedded frame loads, the top-level frame's
            // request is stopped by the extension (top_frame_stopped follows).
            webkit_policy_decision_use(decision);
        } else {
            // No frame in the page: the top-level frame's, refused before it starts.
            webkit_policy_decision_ignore(decision);
            if (auto effect = take(self->refused_, target)) self->run_effect(*effect);
        }
        g_object_unref(decision);
    });
}

void WebWindow::top_frame_stopped(std::string const& url) {
    // Only a navigation this window refused has anything to follow; the extension cannot
    // make the window act on a URL of its own choosing.
    if (auto effect = take(refused_, url)) run_effect(*effect);
}

bool WebWindow::decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
    // A refused navigation that reached its response in the top-level frame after all
    // (the extension had dropped its guard): nothing of it shows.
    std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    auto effect = take(refused_, uri);
    if (!effect) return false;
    auto self = shared_from_this();
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    run_effect(*effect);
    return true;
}

bool WebWindow::load_failed(char const* failing_uri, GError* error) {
    top_loading_ = false;
    // The top-level frame's refused request: the page it left stays.
    if (TopFrameGuard::is_stopped_load(failing_uri)) return true;
    if (!spec_.on_load_failed) return false;
    auto kind = network_failure_kind(error);
    auto target = Url::parse(failing_uri ? failing_uri : "");
    if (!kind || !target) return false;
    auto self = shared_from_this();
    auto page = spec_.on_load_failed(LoadFailure{*target, *kind, error ? error->message : ""});
    if (!page) return false;
    // Loading from inside WebKit's failure report would re-enter the load.
    main_.post([weak = weak_from_this(), page = std::move(*page)] {
        auto self = weak.lock();
        if (!self || !self->view_) return;
        self->own_page_loading_ = true;
        webkit_web_view_load_html(self->view_, page.html.c_str(), nullptr);
        self->recovery_.failed(page.retry.serialize());
    });
    return true;
}

void WebWindow::network_back() { recovery_.network_back(); }

void WebWindow::load_program_page(std::string const& url) {
    if (!view_) return;
    program_navigation_ = url;
    webkit_web_view_load_uri(view_, url.c_str());
}

void WebWindow::remember(Pending& pending, std::string const& url, std::function<void()> effect) {
    constexpr std::size_t kPendingBound = 64;
    std::erase_if(pending, [&](auto const& entry) { return entry.first == url; });
    pending.emplace_back(url, std::move(effect));
    if (pending.size() > kPendingBound) pending.pop_front();
}

std::optional<std::function<void()>> WebWindow::take(Pending& pending, std::string const& url) {
    auto it = std::find_if(pending.begin(), pending.end(), [&](auto const& entry) { return entry.first == url; });
    if (it == pending.end()) return std::nullopt;
    auto effect = std::move(it->second);
    pending.erase(it);
    return effect;
}

void WebWindow::run_effect(std::function<void()> const& effect) {
    if (!effect) return;
    in_policy_ = true;
    effect();
    in_policy_ = false;
}

NavigationVerdict WebWindow::judge(Url const& url) {
    in_policy_ = true;
    auto verdict = spec_.on_navigation(url);
    in_policy_ = false;
    return verdict;
}

}  // namespace corbelwick::platform::gtk
