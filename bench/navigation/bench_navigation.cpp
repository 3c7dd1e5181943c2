// bench_navigation: what telling frames apart costs a navigation, measured through the
// program's own GTK window system and WebKit, in this process.
//  - Embedded frame navigations the window's rule refuses (the guard asks the page,
//    then lets them go on), against the same navigations in a window without a rule
//    (WebKit alone): the page moves its frame through data: documents, one after the
//    other, and times them itself.
//  - Top-level navigations the rule refuses on a page without frames (asked, then
//    refused), against the same window without the extension (refused at once): each
//    refusal brings the next navigation, and the bench times the round.
// Rounds alternate between ours and the peer. Prints a line per measure and, last, the
// frame navigations' ratio (peer time / ours: above 1 would mean ours is faster).

#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/gtk/window_system.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace corbelwick;
using namespace corbelwick::platform;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kNavigations = 60;

// Moves its frame kNavigations times, each once the last has loaded, and puts the time it
// took into its title.
constexpr char kFramePage[] = R"html(<!doctype html><html><head><title>start</title></head><body>
<iframe id="f" src="data:text/html,0"></iframe>
<script>
const frame = document.getElementById('f');
let count = 0, started = 0;
frame.addEventListener('load', () => {
  if (count === 0) started = performance.now();
  if (count === @COUNT@) { document.title = 'done ' + (performance.now() - started); return; }
  count++;
  frame.src = 'data:text/html,' + count;
});
</script></body></html>)html";

// Leaves for another site whenever the bench asks; the window refuses it.
constexpr char kLeavingPage[] = R"html(<!doctype html><html><head><title>leaving</title></head><body>
<script>let count = 0; window.leave = () => { location.href = 'https://refused.invalid/' + (++count); };</script>
</body></html>)html";

std::string page(std::string_view path) {
    std::string frames = kFramePage;
    frames.replace(frames.find("@COUNT@"), 7, std::to_string(kNavigations));
    if (path == "/frames.html") return frames;
    if (path == "/leaving.html") return kLeavingPage;
    return {};
}

bool packaged(Url const& url) { return url.scheme() == kPackagedPageScheme; }

class Bench {
public:
    explicit Bench(gtk::MainThread& main) : main_(main) {
        gtk::WebOptions guarded;
        guarded.assets = [](std::string_view path) -> std::optional<std::string> { return page(path); };
        guarded.web_extension_dir = CORBELWICK_WEB_EXTENSION_DIR;
        gtk::WebOptions plain = guarded;
        plain.web_extension_dir.clear();
        with_extension_ = std::make_unique<gtk::GtkWindowSystem>(main, guarded);
        without_extension_ = std::make_unique<gtk::GtkWindowSystem>(main, plain);
    }

    // Milliseconds for kNavigations frame navigations, or nullopt.
    void frames(bool ours, std::function<void(std::optional<double>)> done) {
        WindowSpec spec = window("frames.html");
        // Ours refuses everything but its own page, as the main window refuses pages
        // elsewhere; the peer has no rule.
        if (ours) spec.on_navigation = [](Url const& url) {
            return packaged(url) ? NavigationDecision::allow : NavigationDecision::block;
        };
        auto finish = std::make_shared<std::function<void(std::optional<double>)>>(std::move(done));
        spec.on_title_changed = [this, finish](std::string const& title) {
            if (title.rfind("done ", 0) != 0) return;
            double ms = std::stod(title.substr(5));
            main_.post([this, finish, ms] {
                close();
                (*finish)(ms);
            });
        };
        open(ours ? *with_extension_ : *without_extension_, std::move(spec));
    }

    // Milliseconds for kNavigations refused top-level navigations, one after the other.
    void refusals(bool ours, std::function<void(std::optional<double>)> done) {
        WindowSpec spec = window("leaving.html");
        auto state = std::make_shared<Refusals>();
        state->done = std::move(done);
        spec.on_navigation = [this, state](Url const& url) -> NavigationVerdict {
            if (packaged(url)) return NavigationDecision::allow;
            return {NavigationDecision::block, [this, state] { main_.post([this, state] { next(*state); }); }};
        };
        spec.on_title_changed = [this, state](std::string const& title) {
            if (title != "leaving" || state->started) return;
            state->started = true;
            state->start = Clock::now();
            main_.post([this, state] { next(*state); });
        };
        open(ours ? *with_extension_ : *without_extension_, std::move(spec));
    }

private:
    struct Refusals {
        bool started = false;
        int count = 0;
        Clock::time_point start;
        std::function<void(std::optional<double>)> done;
    };

    void next(Refusals& state) {
        if (state.count++ == kNavigations) {
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - state.start).count();
            close();
            state.done(ms);
            return;
        }
        if (auto* view = dynamic_cast<gtk::WebWindow*>(window_.get())) view->run_in_page("window.leave();");
    }

    static WindowSpec window(std::string path) {
        WindowSpec spec;
        spec.config.label = "bench";
        spec.config.url = WindowUrl::packaged(std::move(path));
        spec.config.width = 640;
        spec.config.height = 480;
        return spec;
    }

    void open(gtk::GtkWindowSystem& windows, WindowSpec spec) {
        auto window = windows.create_window(std::move(spec));
        if (!window) {
            std::fprintf(stderr, "bench_navigation: %s\n", window.error().message.c_str());
            gtk_main_quit();
            return;
        }
        window_ = *window;
    }

    void close() {
        if (window_) (void)window_->destroy();
        window_.reset();
    }

    gtk::MainThread& main_;
    std::unique_ptr<gtk::GtkWindowSystem> with_extension_;
    std::unique_ptr<gtk::GtkWindowSystem> without_extension_;
    std::shared_ptr<Window> window_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series {
    std::vector<double> ours, peer;
};

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bench_navigation: no display (run it under scripts/with-test-services)\n");
        return 1;
    }
    gtk::MainThread main;
    auto bench = std::make_unique<Bench>(main);
    Series frames, refusals;
    bool failed = false;

    // Each step runs the next once it is done: frames ours/peer, refusals ours/peer, per round.
    std::function<void(int)> step = [&](int at) {
        if (at == kRounds * 4) {
            gtk_main_quit();
            return;
        }
        bool ours = at % 2 == 0;
        bool frame_step = at % 4 < 2;
        auto record = [&, ours, frame_step, at](std::optional<double> ms) {
            if (!ms) failed = true;
            auto& series = frame_step ? frames : refusals;
            (ours ? series.ours : series.peer).push_back(ms.value_or(0) / kNavigations);
            main.post([&step, at] { step(at + 1); });
        };
        if (frame_step) bench->frames(ours, record);
        else bench->refusals(ours, record);
    };
    main.post([&] { step(0); });
    gtk_main();
    bench.reset();
    main.stop();
    if (failed || frames.ours.size() != kRounds) {
        std::fprintf(stderr, "bench_navigation: a round did not finish\n");
        return 1;
    }
    double frame_ours = median(frames.ours), frame_peer = median(frames.peer);
    double refusal_ours = median(refusals.ours), refusal_peer = median(refusals.peer);
    std::printf("frame navigation refused to the top-level frame: %.3f ms each; WebKit alone, no rule: %.3f ms "
                "(+%.3f ms)\n", frame_ours, frame_peer, frame_ours - frame_peer);
    std::printf("top-level navigation refused, page without frames: %.3f ms each; without the extension: %.3f ms "
                "(+%.3f ms)\n", refusal_ours, refusal_peer, refusal_ours - refusal_peer);
    std::printf("navigation: ratio %.3f (ours %.3f ms, peer %.3f ms)\n", frame_peer / frame_ours, frame_ours,
                frame_peer);
    return 0;
}
