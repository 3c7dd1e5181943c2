#include "common/durable_file.hpp"

#include <cerrno>

namespace corbelwick {
// Stub: being written.
Result<void> full_sync(int) { return Error::from_os(ENOSYS); }
Result<void> sync_directory(int) { return Error::from_os(ENOSYS); }
Result<void> sync_directory(std::filesystem::path const&) { return Error::from_os(ENOSYS); }
Result<UniqueFd> create_exclusive(int, std::string const&, mode_t) { return Error::from_os(ENOSYS); }
Result<void> write_all(int, std::string_view) { return Error::from_os(ENOSYS); }
Result<void> rename_exclusive(int, std::string const&, int, std::string const&) { return Error::from_os(ENOSYS); }
Result<void> rename_replace(int, std::string const&, int, std::string const&) { return Error::from_os(ENOSYS); }
TempName temp_name_random_alnum(std::string prefix, std::size_t) { return [prefix] { return prefix; }; }
TempName temp_name_uuid(std::string prefix) { return [prefix] { return prefix; }; }
Result<void> replace_file_atomically(std::filesystem::path const&, std::string_view, ReplaceOptions const&) { return Error::from_os(ENOSYS); }
Result<void> replace_file_atomically_at(int, std::string const&, std::string_view, ReplaceOptions const&) { return Error::from_os(ENOSYS); }
Result<void> replace_file_atomically_at(int, std::string const&, std::string_view, ReplaceOptions const&, DurableFaultInjector const&) { return Error::from_os(ENOSYS); }
Result<void> create_directories(std::filesystem::path const&, mode_t) { return Error::from_os(ENOSYS); }
}  // namespace corbelwick
