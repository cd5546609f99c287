// libFuzzer target for the description file of simulated hardware (VELGRIN_SIMULATED_HARDWARE)
// and the parsers of its [1394] and [epp] sections: a bad file is reported with its line,
// and a good one gives only boards and ports within their ranges. Scripts that the sections
// name are the operator script target's: here a "script" key names either a script in the
// scratch folder or one that is missing, never a path from the input.
#include "fuzz_support.h"
#include "sim/epp_driver.h"
#include "sim/ieee1394_board.h"
#include "sim/simulated_hardware.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using fuzz::Require;

namespace
{

const std::string& Source()
{
    static const std::string path = []
    {
        const std::string folder = fuzz::MakeScratchFolder();
        std::FILE* f = std::fopen((folder + "/bench.script").c_str(), "wb");
        Require(f != nullptr);
        std::fputs("0 move x=100 over=0.5\n1 press 0\n1.5 letgo\n", f);
        std::fclose(f);
        return folder + "/bench.hw";
    }();
    return path;
}

bool Trimmed(const std::string& s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

// A number is the whole value, decimal or after "0x" hexadecimal, and never above `max`.
void CheckNumber(const std::string& value)
{
    for (uint64_t max : {uint64_t{1}, uint64_t{0xFF}, uint64_t{0xFFFFFFFF}, ~uint64_t{0}})
    {
        uint64_t n = 0;
        if (!sim::ParseSimulatedNumber(value, max, n))
            continue;
        Require(n <= max && !value.empty());
        const bool hex =
            value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        char* end = nullptr;
        const unsigned long long parsed =
            std::strtoull(value.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
        Require(end == value.c_str() + value.size() && parsed == n);
    }
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string& source = Source();

    std::vector<sim::SimulatedDevice> devices;
    std::string error;
    if (!sim::ParseSimulatedHardware(text, source, devices, error))
    {
        Require(StartsWith(error, source + ":"));
        return 0;
    }
    Require(error.empty());
    size_t lines1394 = 0, linesEpp = 0;
    int lastLine = 0;
    for (sim::SimulatedDevice& d : devices)
    {
        Require(d.link == "1394" || d.link == "epp");
        ++(d.link == "1394" ? lines1394 : linesEpp);
        Require(d.line > lastLine);
        lastLine = d.line;
        for (sim::SimulatedHardwareKey& k : d.keys)
        {
            Require(!k.key.empty() && Trimmed(k.key) && Trimmed(k.value));
            Require(k.key.find('\n') == std::string::npos &&
                    k.value.find('\n') == std::string::npos);
            Require(k.line > lastLine);
            lastLine = k.line;
            CheckNumber(k.value);
            if (k.key == "script")
                k.value = !k.value.empty() && (k.value[0] & 1) ? "missing.script" : "bench.script";
        }
    }

    std::vector<sim::Simulated1394BoardSettings> boards;
    if (sim::Simulated1394BoardsFromDevices(devices, source, boards, error))
    {
        Require(boards.size() == lines1394);
        for (const auto& b : boards)
            Require(b.boards == 1 || b.boards == 2);
    }
    else
        Require(StartsWith(error, source + ":"));

    std::vector<sim::SimulatedEppPortSettings> ports;
    error.clear();
    if (sim::SimulatedEppPortsFromDevices(devices, source, ports, error))
    {
        Require(ports.size() == linesEpp);
        std::set<int> seen;
        for (const auto& p : ports)
        {
            Require(p.port >= 0 && p.port <= 3 && seen.insert(p.port).second);
            Require(p.boards == 1 || p.boards == 2);
            Require(p.channel == 0 || (p.channel == 1 && p.boards == 1));
        }
    }
    else
        Require(StartsWith(error, source + ":"));
    return 0;
}
