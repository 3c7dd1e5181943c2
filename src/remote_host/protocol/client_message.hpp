#pragma once
// The messages the desktop writes on the device socket: compact JSON with sorted keys.

#include <string>
#include <string_view>

namespace corbelwick::remote_host {

// {"type":"heartbeat"}
std::string heartbeat_message();
// {"id":ID,"type":"accepted"}
std::string accepted_message(std::string_view id);
// {"id":ID,"ok":true,"result":RESULT,"type":"result"}, RESULT being the result's compact
// canonical JSON as the local host wrote it (local_host::Answer).
std::string success_message(std::string_view id, std::string_view result_json);
// {"error":TEXT,"id":ID,"ok":false,"type":"result"}
std::string failure_message(std::string_view id, std::string_view error);

}  // namespace corbelwick::remote_host
