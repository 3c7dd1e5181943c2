#pragma once
// The page side of the bridge, as the window system sets it up: before any script of a
// page runs, the top-level frame (never an embedded one) gets the frozen, non-writable,
// non-configurable global `__CORBELWICK_IPC__` with
//   invoke(command, args)  -> a promise of the command's JSON answer; it rejects with the
//                             command's error value (the IpcAnswer's value) unchanged
//   transformCallback(fn)  -> a numeric id; events emitted to the page through the
//                             listener table call fn({event, id, payload})
//   unregisterCallback(id)
// The program's bridge scripts (the window specs' init scripts, which run after it)
// build the page globals on top of it.

#include <string_view>

namespace corbelwick::platform {

inline constexpr std::string_view kPageIpcGlobal = "__CORBELWICK_IPC__";

}  // namespace corbelwick::platform
