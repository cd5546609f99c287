#pragma once
// Files and directories: the directory search with Windows wildcard rules, the common
// documents folder and atomic replacement of small state files.
#include <string>
#include <string_view>
#include <vector>

namespace platform
{

// Windows wildcard match of one file name, without regard to case: '*' any run, '?' one
// character; a pattern ending in ".*" also matches a name without a dot ("*.*" matches all).
bool WildcardMatch(std::string_view pattern, std::string_view name);

enum class FindResult
{
    Ok,      // names found
    NoMatch, // the search ran, nothing matched
    Failed   // the directory could not be searched
};

// Regular files (and links to them) in `directory` whose names match `pattern`, sorted by
// name (byte order) so that indexes built on them are stable between runs. A matching entry
// that cannot be examined (a dangling or looping link, say) is skipped and, when
// `unreadable` is given, named there; only a directory that cannot be read fails.
FindResult FindFiles(const std::string& directory, std::string_view pattern,
                     std::vector<std::string>& names, int* error = nullptr,
                     std::vector<std::string>* unreadable = nullptr);

// True when `path` is an existing directory this process may read and write.
bool IsAccessibleDirectory(const std::string& path);

// $XDG_DOCUMENTS_DIR when set and not empty, else $HOME/Documents; empty when neither
// can be determined. The folder is not created here.
std::string CommonDocumentsFolder();

// Creates one directory level; true when it exists afterwards.
bool EnsureDirectory(const std::string& path);

// Replaces `path` with `contents` atomically: a temporary file in the same directory is
// written, flushed and renamed over the target. `mode` is applied to the new file.
bool ReplaceFileAtomically(const std::string& path, std::string_view contents,
                           unsigned mode = 0644);

// Replaces `path` as ReplaceFileAtomically does, keeping the permission bits of the file it
// replaces (a settings file narrowed to 0600 stays so); `mode` is for a file made anew.
bool ReplaceFileKeepingMode(const std::string& path, std::string_view contents,
                            unsigned mode = 0644);

enum class ReadFileResult
{
    Ok,
    Missing,  // no such file
    Failed,   // it exists but could not be opened or read to its end (the text is not used)
    TooLarge, // longer than the caller's limit; nothing was read
};

// The whole of `path` into `text`, up to `limit` bytes. `error` gets the system's error
// number of a failure (EFBIG for TooLarge). A read that stops short with an error is a
// failure, never a shorter text.
ReadFileResult ReadWholeFile(const std::string& path, std::string& text, int* error = nullptr,
                             size_t limit = static_cast<size_t>(-1) / 2);

bool RemoveFile(const std::string& path);
bool CopyFile(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);
long long FileSize(const std::string& path); // -1 when it cannot be read

} // namespace platform
