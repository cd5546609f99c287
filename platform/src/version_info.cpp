/*
 * Extracts a version block from a named section of a little-endian ELF file and decodes it into a
 * VersionInfo. ReadVersionBlock walks from the ELF header to the section table and the section
 * names, checking each range against the file size before reading, and yields raw bytes.
 * ParseVersionBlock takes such bytes separately and decodes them through a bounds-checked Reader.
 * Neither step loads or runs the file.
 */
#include "platform/version_info.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

// Compares exactly, case included, and returns the first of duplicate keys. The pointer refers
// into strings and lasts only until that list changes.
const std::string* VersionInfo::Find(std::string_view key) const
{
    for (const auto& [k, v] : strings)
        if (k == key)
            return &v;
    return nullptr;
}

namespace
{

class File
{
public:
    explicit File(const std::string& path) : m_Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads the errno left by open in the constructor, so call it before any other system call.
    int OpenError() const
    {
        if (m_Fd >= 0)
            return 0;
        return errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorFileNotFound;
    }
    uint64_t Size() const
    {
        struct stat st
        {
        };
        // Anything but a regular file counts as empty, so the first Fits check in ReadBlock turns
        // a directory into a format error.
        if (::fstat(m_Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
            return 0;
        return static_cast<uint64_t>(st.st_size);
    }
    // Reads exactly `length` bytes at `offset`, which the caller has checked against Size.
    bool Read(uint64_t offset, void* out, size_t length) const
    {
        auto* p = static_cast<uint8_t*>(out);
        while (length > 0)
        {
            const ssize_t n = ::pread(m_Fd, p, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // End of file is a failure too, which covers a file that shrinks after Size was taken.
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_Fd;
};

bool Fits(uint64_t offset, uint64_t length, uint64_t size)
{
    // Subtracting avoids the wrap that offset + length could suffer with values from the file. For
    // offset 90, length 20 and size 100, the test is 20 <= 10, so it fails.
    return offset <= size && length <= size - offset;
}

struct Section
{
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
};

// The section headers of a little-endian ELF file of either class, checked against the
// file's size; the index of the section-name table in `names`.
template <typename Ehdr, typename Shdr>
int ReadSections(const File& f, uint64_t fileSize, std::vector<Section>& out, size_t& names)
{
    Ehdr eh{};
    if (!Fits(0, sizeof eh, fileSize) || !f.Read(0, &eh, sizeof eh))
        return kErrorBadExeFormat;
    // The table is read straight into an array of Shdr, so the entry size must match exactly. The
    // name index is checked here because ReadBlock uses it unchecked.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum ||
        !Fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Shdr), fileSize))
        return kErrorBadExeFormat;
    std::vector<Shdr> raw(eh.e_shnum);
    if (!f.Read(eh.e_shoff, raw.data(), raw.size() * sizeof(Shdr)))
        return kErrorBadExeFormat;
    out.clear();
    for (const Shdr& s : raw)
        out.push_back({s.sh_name, s.sh_type, s.sh_offset, s.sh_size});
    names = eh.e_shstrndx;
    return 0;
}

int ReadBlock(const std::string& path, std::vector<uint8_t>& block)
{
    File f(path);
    if (const int e = f.OpenError(); e != 0)
        return e;
    const uint64_t fileSize = f.Size();
    unsigned char ident[EI_NIDENT];
    if (!Fits(0, sizeof ident, fileSize) || !f.Read(0, ident, sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
        return kErrorBadExeFormat;

    std::vector<Section> sections;
    size_t namesIndex = 0;
    // Stays in force when the class byte is neither 32 nor 64 bit.
    int error = kErrorBadExeFormat;
    if (ident[EI_CLASS] == ELFCLASS64)
        error = ReadSections<Elf64_Ehdr, Elf64_Shdr>(f, fileSize, sections, namesIndex);
    else if (ident[EI_CLASS] == ELFCLASS32)
        error = ReadSections<Elf32_Ehdr, Elf32_Shdr>(f, fileSize, sections, namesIndex);
    if (error != 0)
        return error;

    const Section& names = sections[namesIndex];
    // A NOBITS section has no bytes in the file. The 16 MiB limit keeps a damaged header from
    // forcing a huge allocation.
    if (names.type == SHT_NOBITS || !Fits(names.offset, names.size, fileSize) ||
        names.size > (1u << 24))
        return kErrorBadExeFormat;
    std::vector<char> table(names.size);
    if (!f.Read(names.offset, table.data(), table.size()))
        return kErrorBadExeFormat;

    const std::string_view wanted(kVersionSectionName);
    for (const Section& s : sections)
    {
        if (s.name >= table.size())
            continue;
        // The search for the terminator stops at the table's end: a name at 95 in a 100-byte table
        // has 5 bytes of room, and finding no null in them skips the section.
        const size_t room = table.size() - s.name;
        const size_t length = strnlen(table.data() + s.name, room);
        if (length == room || std::string_view(table.data() + s.name, length) != wanted)
            continue;
        // The first section with the wanted name decides; a bad one ends the search with an error.
        if (s.type == SHT_NOBITS || !Fits(s.offset, s.size, fileSize))
            return kErrorBadExeFormat;
        if (s.size > (1u << 20))
            return kErrorInvalidData;
        try
        {
            block.resize(s.size);
        }
        catch (const std::bad_alloc&)
        {
            return kErrorNotEnoughMemory;
        }
        return f.Read(s.offset, block.data(), block.size()) ? 0 : kErrorBadExeFormat;
    }
    return kErrorResourceTypeNotFound;
}

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    // Puts the low byte first whatever the host's order: 0x34, 0x12 gives 0x1234. m_At never
    // passes m_Size, so the subtraction cannot wrap.
    bool U16(uint16_t& v)
    {
        if (m_Size - m_At < 2)
            return false;
        v = static_cast<uint16_t>(m_Data[m_At] | (m_Data[m_At + 1] << 8));
        m_At += 2;
        return true;
    }
    bool Text(size_t length, std::string& out)
    {
        if (m_Size - m_At < length)
            return false;
        out.assign(reinterpret_cast<const char*>(m_Data + m_At), length);
        m_At += length;
        return true;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

} // namespace

int ReadVersionBlock(const std::string& path, std::vector<uint8_t>& block)
{
    block.clear();
    const int error = ReadBlock(path, block);
    // The block may already be resized when its read fails, so it is emptied again.
    if (error != 0)
        block.clear();
    return error;
}

// The layout is the magic, a 32-bit size, four file and four product version words, counted
// translations, then counted strings, each with key length, value length and the two texts. A
// false return may leave info partly filled.
bool ParseVersionBlock(const uint8_t* data, size_t size, VersionInfo& info)
{
    info = VersionInfo{};
    if (data == nullptr)
        return false;
    Reader r(data, size);
    std::string magic;
    uint16_t lo = 0, hi = 0;
    if (!r.Text(kVersionBlockMagic.size(), magic) || magic != kVersionBlockMagic || !r.U16(lo) ||
        !r.U16(hi))
        return false;
    // The block's own size bounds everything after it; bytes past it are padding.
    const uint32_t declared = lo | (uint32_t{hi} << 16);
    // The size counts from the magic onward: 100 declared in 128 given bytes leaves the last 28
    // unread.
    if (declared > size)
        return false;
    r = Reader(data, declared);
    r.Text(kVersionBlockMagic.size() + 4, magic);
    for (auto& v : info.fileVersion)
        if (!r.U16(v))
            return false;
    for (auto& v : info.productVersion)
        if (!r.U16(v))
            return false;
    uint16_t count = 0;
    if (!r.U16(count))
        return false;
    for (uint16_t i = 0; i < count; ++i)
    {
        VersionTranslation t{};
        if (!r.U16(t.language) || !r.U16(t.codePage))
            return false;
        info.translations.push_back(t);
    }
    if (!r.U16(count))
        return false;
    for (uint16_t i = 0; i < count; ++i)
    {
        uint16_t keyLength = 0, valueLength = 0;
        std::string key, value;
        if (!r.U16(keyLength) || !r.U16(valueLength) || !r.Text(keyLength, key) ||
            !r.Text(valueLength, value))
            return false;
        // Order and duplicates are kept, which VersionInfo::Find relies on to return the first.
        info.strings.emplace_back(std::move(key), std::move(value));
    }
    return true;
}

std::string VersionText(const std::array<uint16_t, 4>& parts)
{
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::string OwnExecutablePath()
{
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length. A path longer
    // than the buffer is cut silently, and a failure gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace platform
