#pragma once
// The keys a window's pages prove their top-frame runtime with (see page_ipc.hpp).
//
// A new key is made each time the window's top frame commits a new document, and the
// runtime script is replaced with it for the next document. WebKit applies the new
// script to the web process asynchronously, so the document that just committed holds
// the key made one commit earlier. Two keys are therefore accepted: the one the current
// document holds and the one made for the next. The key of a document that was
// navigated away from is forgotten at the next commit, so a page that left cannot call
// in anymore.
//
// Not thread-safe: used on the main thread only.

#include <string>
#include <string_view>

namespace corbelwick::platform::gtk {

class PageKeys {
public:
    PageKeys();

    // The key the runtime of the next document gets.
    std::string const& next() const { return next_; }
    // A document committed: the next key becomes the current one and a new next key is
    // made. Answers the new next key.
    std::string const& rotate();
    // Whether `key` is one of the two live keys (compared in constant time).
    bool accepts(std::string_view key) const;

private:
    std::string current_;
    std::string next_;
};

}  // namespace corbelwick::platform::gtk
