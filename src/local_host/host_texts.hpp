#pragma once
// Every text the local host shows or sends with its error codes, each written once here.
// They reach the service and the page as "CODE: text", so they are fixed byte for byte.

namespace corbelwick::local_host::texts {

// Calls and identities
inline constexpr char kInvalidIdentity[] = "Account and thread IDs must be non-empty bounded identifiers.";
inline constexpr char kMissingFieldPrefix[] = "Missing ";
inline constexpr char kInvalidInvocationTexts[] = "Invocation texts must be valid UTF-8";
inline constexpr char kInvocationConflict[] = "Invocation parameters changed";
inline constexpr char kOutcomeUnknown[] = "This call was already started. It will not be executed twice.";
inline constexpr char kStoredContentWithoutObject[] = "Stored content belongs to a result that is not an object";
inline constexpr char kCancelledBeforeExecution[] = "Invocation was cancelled before execution";
inline constexpr char kUnsupportedAction[] = "The local action is not implemented";
inline constexpr char kHostBusy[] = "Too many active file operations";

// State database
inline constexpr char kDatabaseVersionUnsupported[] = "Update the desktop app before opening this database.";
inline constexpr char kUnsafeDatabasePath[] = "The local database must be a regular file.";
inline constexpr char kGrantMigrationConflict[] = "Directory grants need local recovery.";
inline constexpr char kBindingMigrationConflict[] = "Conversation bindings need local recovery.";

// Directory grants and workspaces
inline constexpr char kDirectoryDenied[] = "Choose a task directory outside application storage.";
inline constexpr char kGrantUnavailable[] = "The directory grant is unavailable.";
inline constexpr char kChooseWithPicker[] = "Choose a directory on this computer using the native picker.";
inline constexpr char kSelectedDirectoryReplaced[] = "The selected directory was replaced.";
inline constexpr char kIdentityUnverifiable[] =
    "The original workspace identity cannot be verified. Local recovery is required.";
inline constexpr char kWorkspaceMissing[] =
    "The workspace directory is missing or was replaced. It will not be recreated automatically.";
inline constexpr char kWorkspaceNotFound[] = "No workspace is authorized for this account.";
inline constexpr char kBindingChanged[] = "The working directory binding changed.";
inline constexpr char kBindingElsewhere[] = "Conversation already uses another directory.";
inline constexpr char kDirectoryImmutable[] = "The conversation directory cannot be changed.";
inline constexpr char kInvalidWorkspaceId[] = "Workspace ID must be a UUID.";
inline constexpr char kWorkspacePathNotUtf8[] = "workspace path is not valid UTF-8";
inline constexpr char kOwnershipMismatch[] = "Workspace allocation belongs to a different owner or is incomplete.";
inline constexpr char kUnmarkedAllocation[] =
    "An unmarked allocation requires local recovery; unknown files will not be adopted.";
inline constexpr char kSpecifyOneGrant[] = "Specify one directory grant.";
inline constexpr char kGrantRequired[] = "A non-empty native directory grant is required.";
inline constexpr char kDraftReadWithConversation[] = "Draft folder reads cannot use a conversation.";

// Paths
inline constexpr char kNonUtf8Path[] = "Non-UTF8 path";
inline constexpr char kInvalidPath[] = "Invalid path";
inline constexpr char kFilePathRequired[] = "A file path is required.";
inline constexpr char kRelativePathRequired[] = "A relative file path is required.";
inline constexpr char kNulBytes[] = "NUL bytes are not allowed.";
inline constexpr char kAbsoluteOrParent[] = "Absolute paths and parent traversal are not allowed.";
inline constexpr char kWorkspaceRelativeExpected[] = "Expected a workspace-relative path";
inline constexpr char kSymbolicLinks[] = "Symbolic links are not allowed";
inline constexpr char kPathMissing[] = "Path does not exist";
inline constexpr char kOutsideSelectedFolder[] = "Outside the selected folder";
inline constexpr char kOutsideSelectedDirectory[] = "Outside the selected directory";
inline constexpr char kNotADirectory[] = "Path is not a directory";

// Files
inline constexpr char kNotAFile[] = "Only ordinary files can be read.";
inline constexpr char kHardLinkNeedsImport[] = "Hard-linked files require an explicit import.";
inline constexpr char kFileOverLimitPrefix[] = "File exceeds the read limit of ";
inline constexpr char kFileGrew[] = "The file grew beyond the read limit.";
inline constexpr char kFileChanged[] = "File changed during the read. Read it again.";
inline constexpr char kFileOver1MiB[] = "File exceeds 1 MiB";
inline constexpr char kInvalidExpectedContent[] = "Invalid expected file content";
inline constexpr char kPreviousFileRemoved[] = "The previously read file was removed";
inline constexpr char kReadBeforeReplacing[] = "Read the current file before replacing it";
inline constexpr char kOnlyBoundedFilesReplaced[] = "Only bounded ordinary files can be replaced";
inline constexpr char kPreviewNotRegular[] = "Only regular, non-hardlinked files can be previewed.";
inline constexpr char kPreviewOver1MiB[] = "Draft previews are limited to 1 MiB.";
inline constexpr char kDirectoryTooLarge[] = "More than 500 entries. Choose a narrower directory.";
inline constexpr char kHardLinkNotSearched[] = "Hard-linked files cannot be searched.";

// Chunked transfers
inline constexpr char kOffsetRequired[] = "A valid offset is required";
inline constexpr char kInvalidChunkOffset[] = "Invalid file chunk offset";
inline constexpr char kTransfersBusy[] = "Too many active file transfers";
inline constexpr char kTransferUnavailable[] = "File transfer is unavailable";
inline constexpr char kTransferExpired[] = "File transfer expired";
inline constexpr char kTransferScopeMismatch[] = "File transfer scope mismatch";

// Search
inline constexpr char kFileListRequired[] = "An explicit file list is required";
inline constexpr char kSearchLimit[] = "Search at most 100 files with a bounded pattern.";
inline constexpr char kSearchCancelled[] = "File search cancelled";

// Commands
inline constexpr char kCommandTooLarge[] = "Command is too large";
inline constexpr char kCommandHasNul[] = "Command contains a NUL character";
inline constexpr char kStdoutFailed[] = "stdout failed";
inline constexpr char kStderrFailed[] = "stderr failed";
inline constexpr char kWorkspacePathMustBeUtf8[] = "Workspace path must be UTF-8.";

// Proxy
inline constexpr char kProxyRequestRejected[] = "Proxy request rejected";
inline constexpr char kInvalidHttpHeader[] = "Invalid HTTP header";
inline constexpr char kInvalidHttpRequest[] = "Invalid HTTP request";
inline constexpr char kInvalidTarget[] = "Invalid target";
inline constexpr char kMissingHost[] = "Missing host";

}  // namespace corbelwick::local_host::texts
