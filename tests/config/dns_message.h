#pragma once
// Hand assembly of DNS messages for the parser tests: every byte placed by the test, names
// uncompressed unless a pointer is written explicitly.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dnstest
{

struct Message
{
    std::vector<uint8_t> b;

    Message& U8(unsigned v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Message& U16(unsigned v) { return U8(v >> 8).U8(v & 0xFF); }
    Message& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    Message& Bytes(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Labels of a dotted name, with the closing zero unless `terminate` is false.
    Message& Name(const std::string& name, bool terminate = true)
    {
        size_t start = 0;
        while (start < name.size())
        {
            size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            U8(static_cast<unsigned>(dot - start)).Bytes(name.substr(start, dot - start));
            start = dot + 1;
        }
        return terminate ? U8(0) : *this;
    }
    Message& Pointer(unsigned offset) { return U16(0xC000 | offset); }
    Message& Header(unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar)
    {
        return U16(0).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
    }
    // Owner, type, class, TTL; the data length is patched by EndRecord.
    Message& Record(const std::string& owner, unsigned type, uint32_t ttl = 120)
    {
        Name(owner).U16(type).U16(0x8001).U32(ttl);
        m_LengthAt = b.size();
        return U16(0);
    }
    Message& EndRecord()
    {
        unsigned n = static_cast<unsigned>(b.size() - m_LengthAt - 2);
        b[m_LengthAt] = static_cast<uint8_t>(n >> 8);
        b[m_LengthAt + 1] = static_cast<uint8_t>(n);
        return *this;
    }
    Message& Srv(const std::string& owner, unsigned port, const std::string& target)
    {
        return Record(owner, 33).U16(0).U16(0).U16(port).Name(target).EndRecord();
    }
    Message& A(const std::string& owner, uint32_t address)
    {
        return Record(owner, 1).U32(address).EndRecord();
    }
    Message& Ptr(const std::string& owner, const std::string& target)
    {
        return Record(owner, 12, 4500).Name(target).EndRecord();
    }
    Message& Txt(const std::string& owner, const std::string& text)
    {
        return Record(owner, 16, 4500)
            .U8(static_cast<unsigned>(text.size()))
            .Bytes(text)
            .EndRecord();
    }

private:
    size_t m_LengthAt = 0;
};

// A copy in a heap block of exactly its size, so that AddressSanitizer sees any read past it.
inline std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes, size_t length)
{
    auto p = std::make_unique<uint8_t[]>(length);
    if (length > 0)
        std::memcpy(p.get(), bytes.data(), length);
    return p;
}

} // namespace dnstest
