/*
 * Handles everyday file work: wildcard listings, bounded whole-file reads, replacement of contents
 * and simple queries. Failures come back as result values, with the errno code where the caller
 * passes a pointer for it. Replacement writes a temporary file beside the target and renames it
 * into place, so readers opening the path find either the old contents or the new.
 */
#include "platform/files.h"

#include "platform/env.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

// Matches the whole name, ignoring case. A star first matches nothing; on a later mismatch the
// most recent star takes one more character and matching restarts behind it. For "*ab" against
// "aab", the "b" fails at index 1, mark moves from 0 to 1, and "ab" then matches the rest.
bool MatchFrom(std::string_view p, std::string_view n)
{
    // Iterative glob with one back-track point: linear enough for file names.
    size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    while (ni < n.size())
    {
        if (pi < p.size() && p[pi] == '*')
        {
            star = pi++;
            mark = ni;
        }
        else if (pi < p.size() &&
                 (p[pi] == '?' || std::tolower(static_cast<unsigned char>(p[pi])) ==
                                      std::tolower(static_cast<unsigned char>(n[ni]))))
        {
            ++pi;
            ++ni;
        }
        else if (star != std::string_view::npos)
        {
            pi = star + 1;
            ni = ++mark;
        }
        else
            return false;
    }
    // The name is used up, so what remains of the pattern may only be stars, which match nothing.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    if (MatchFrom(pattern, name))
        return true;
    // "name.*" also finds "name": the dot and what follows may be absent.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

// Lists the regular files that match, sorted by byte value because readdir promises no order.
// *error is written only when the result is Failed.
FindResult FindFiles(const std::string& directory, std::string_view pattern,
                     std::vector<std::string>& names, int* error,
                     std::vector<std::string>* unreadable)
{
    names.clear();
    if (unreadable)
        unreadable->clear();
    DIR* d = ::opendir(directory.empty() ? "." : directory.c_str());
    if (d == nullptr)
    {
        if (error)
            *error = errno;
        return FindResult::Failed;
    }
    const int dfd = ::dirfd(d);
    int err = 0;
    for (;;)
    {
        // readdir reports an error only through errno, which the calls in the loop also set:
        // it is cleared right before each read and looked at right after.
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr)
        {
            err = errno;
            break;
        }
        std::string_view n(e->d_name);
        if (n == "." || n == "..")
            continue;
        if (!WildcardMatch(pattern, n))
            continue;
        struct stat st
        {
        };
        // Looks the entry up relative to the open directory, so it works whatever form the
        // directory path had. Flag 0 follows links, so a link to a regular file is listed too.
        if (::fstatat(dfd, e->d_name, &st, 0) != 0)
        {
            // A dangling or looping link, or an entry gone since the read: not a file to
            // list, and no reason to give up the others.
            if (unreadable)
                unreadable->emplace_back(n);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    if (err != 0)
    {
        if (error)
            *error = err;
        // A read error discards the names gathered so far, so a partial list is not mistaken for a
        // full one.
        names.clear();
        return FindResult::Failed;
    }
    std::sort(names.begin(), names.end());
    return names.empty() ? FindResult::NoMatch : FindResult::Ok;
}

bool IsAccessibleDirectory(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Listing, creating entries and entering the directory need all three permissions.
    return ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

std::string CommonDocumentsFolder()
{
    if (auto v = GetEnv("XDG_DOCUMENTS_DIR"); v && !v->empty())
        return *v;
    if (auto home = GetEnv("HOME"); home && !home->empty())
    {
        std::string h = *home;
        // "/home/a//" becomes "/home/a" before the folder is appended.
        while (h.size() > 1 && h.back() == '/')
            h.pop_back();
        return h + "/Documents";
    }
    return {};
}

bool EnsureDirectory(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directory(path, ec);
    // The final state decides, so a directory that already existed counts as success. Only the
    // last path component is created; its parent must exist.
    return std::filesystem::is_directory(path, ec);
}

bool ReplaceFileAtomically(const std::string& path, std::string_view contents, unsigned mode)
{
    // The temporary file sits in the target's directory because rename cannot cross file systems.
    std::string tmpl = path + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly; unlike a
    // mode given at creation, it is not reduced by the umask.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    const char* p = contents.data();
    size_t left = contents.size();
    while (ok && left > 0)
    {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
        {
            ok = false;
            break;
        }
        // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
        p += w;
        left -= static_cast<size_t>(w);
    }
    // Data is flushed before the rename, so that a crash does not leave the name pointing at
    // unwritten contents.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(tmpl.c_str());
    return false;
}

bool ReplaceFileKeepingMode(const std::string& path, std::string_view contents, unsigned mode)
{
    struct stat st
    {
    };
    // The permission bits of an existing regular file win; the mode argument serves only when
    // there is none.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = static_cast<unsigned>(st.st_mode & 07777);
    return ReplaceFileAtomically(path, contents, mode);
}

// Text holds data only when the result is Ok; the other results leave it empty.
ReadFileResult ReadWholeFile(const std::string& path, std::string& text, int* error, size_t limit)
{
    text.clear();
    auto fail = [error](ReadFileResult result, int err)
    {
        if (error)
            *error = err;
        return result;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ENOENT ? ReadFileResult::Missing : ReadFileResult::Failed, errno);
    struct stat st
    {
    };
    // Refuses a large regular file before reading any of it. Pipes and the like have no useful
    // size here and are left to the check in the loop.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) > limit)
    {
        ::close(fd);
        return fail(ReadFileResult::TooLarge, EFBIG);
    }
    char buffer[16384];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            // Saved first, since close may change errno.
            const int err = errno;
            ::close(fd);
            text.clear();
            return fail(ReadFileResult::Failed, err);
        }
        if (n == 0)
            break;
        // The limit is inclusive: with a limit of 10, ten bytes pass and eleven give TooLarge.
        if (text.size() + static_cast<size_t>(n) > limit)
        {
            // Grown since it was measured, or not a regular file: still never past the limit.
            ::close(fd);
            text.clear();
            return fail(ReadFileResult::TooLarge, EFBIG);
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error)
        *error = 0;
    return ReadFileResult::Ok;
}

bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      ec);
}

bool FileExists(const std::string& path)
{
    struct stat st
    {
    };
    // True for anything the path resolves to, directories included; a dangling link gives false.
    return ::stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string& path)
{
    struct stat st
    {
    };
    // -1 marks failure, because 0 is the size of an empty file.
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

} // namespace platform
