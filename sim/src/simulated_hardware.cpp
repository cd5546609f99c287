/*
 * Reads a text description of simulated devices, made of [link] sections with "key = value" lines,
 * into a list of devices. SimulatedHardwareFromEnvironment takes the path from an environment
 * variable, ReadSimulatedHardwareFile loads the text within a size limit, and
 * ParseSimulatedHardware splits it and reports the first mistake with source and line. Only the
 * layout and the link names are checked here; keys and values are kept as text with their line
 * numbers. Separate helpers recognise bench keys and read bounded numbers.
 */
#include "sim/simulated_hardware.h"

#include "platform/env.h"
#include "sim/ieee1394_board.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace sim
{

namespace
{

// The links that have simulated devices, one entry each. A section of any other name is a
// mistake in the file, not a device to pass over.
constexpr std::array<std::string_view, 2> kSimulatedLinks = {"1394", "epp"};

constexpr size_t kMaxFileSize = 1 << 20;

// Carriage return counts as blank, so files with CRLF line ends parse the same. Blank input gives
// an empty view; otherwise the result points into the caller's text.
std::string_view Trim(std::string_view s)
{
    const char* ws = " \t\r";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string Where(const std::string& source, int line)
{
    return source + ":" + std::to_string(line) + ": ";
}

} // namespace

// Each section header adds a device, so repeating a link describes another one. Repeated keys are
// all kept, in file order. On failure devices still holds what was read before the bad line.
bool ParseSimulatedHardware(std::string_view text, const std::string& source,
                            std::vector<SimulatedDevice>& devices, std::string& error)
{
    devices.clear();
    error.clear();
    int lineNo = 0;
    size_t pos = 0;
    // With <=, text after the last newline counts as a line. Empty text passes as one blank line
    // and gives no devices.
    while (pos <= text.size())
    {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        ++lineNo;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[')
        {
            if (line.back() != ']')
            {
                error = Where(source, lineNo) + "a section header ends with ']'";
                return false;
            }
            std::string link(Trim(line.substr(1, line.size() - 2)));
            if (std::find(kSimulatedLinks.begin(), kSimulatedLinks.end(), link) ==
                kSimulatedLinks.end())
            {
                error = Where(source, lineNo) + "unknown link [" + link + "]";
                return false;
            }
            devices.push_back(SimulatedDevice{link, lineNo, {}});
            continue;
        }
        // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c". The value may be
        // empty, the key may not.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty())
        {
            error = Where(source, lineNo) + "expected \"key = value\"";
            return false;
        }
        if (devices.empty())
        {
            error = Where(source, lineNo) + "a key before the first [link] section";
            return false;
        }
        devices.back().keys.push_back(SimulatedHardwareKey{
            std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))), lineNo});
    }
    return true;
}

bool ReadSimulatedHardwareFile(const std::string& path, std::vector<SimulatedDevice>& devices,
                               std::string& error)
{
    devices.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = path + ": cannot be read";
        return false;
    }
    std::string text;
    // One byte more than the limit is requested, so an oversized file shows itself without being
    // read whole: 1048576 bytes pass, 1048577 do not.
    text.resize(kMaxFileSize + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the fail and end-of-file bits, which is the normal case,
    // so only the bad bit counts as an error.
    if (in.bad())
    {
        error = path + ": cannot be read";
        return false;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileSize)
    {
        error = path + ": larger than 1 MiB";
        return false;
    }
    return ParseSimulatedHardware(text, path, devices, error);
}

// An empty list with an empty error means that nothing was configured. An empty list with an error
// means that the file was refused, since partial results are cleared.
std::vector<SimulatedDevice> SimulatedHardwareFromEnvironment(std::string& error)
{
    error.clear();
    std::vector<SimulatedDevice> devices;
    auto path = platform::GetEnv(platform::kSimulatedHardwareVariable);
    if (!path || path->empty())
        return devices;
    if (!ReadSimulatedHardwareFile(*path, devices, error))
    {
        error = std::string(platform::kSimulatedHardwareVariable) + ": " + error;
        devices.clear();
    }
    return devices;
}

bool IsSimulatedBenchKey(std::string_view key)
{
    static constexpr std::string_view kKeys[] = {"script",    "breakaway",       "slip_torque",
                                                 "slip_rate", "clock_jitter_us", "drop_every",
                                                 "clock_seed"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// Accepts plain decimal or hexadecimal after 0x, without signs or blanks. A leading zero does not
// mean octal, so "010" is 10. out changes only on success.
bool ParseSimulatedNumber(const std::string& value, uint64_t max, uint64_t& out)
{
    std::string_view v = value;
    int base = 10;
    // A bare "0x" is too short for this test and then fails as decimal at the 'x'.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
    {
        base = 16;
        v.remove_prefix(2);
    }
    if (v.empty())
        return false;
    uint64_t n = 0;
    for (char c : v)
    {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Tests n * base + d <= max without computing it, so nothing can overflow; checking d
        // first keeps max - d from wrapping. With max 255, "255" passes since 25 <= (255 - 5) / 10
        // = 25, while "256" fails since 25 > (255 - 6) / 10 = 24.
        if (static_cast<uint64_t>(d) > max ||
            n > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return false;
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    out = n;
    return true;
}

// Only hands over the loader's address; no description file is read at this point.
void InstallSimulatedHardware()
{
    platform::SetSimulatedIeee1394Backend(&LoadSimulated1394Bus);
}

} // namespace sim
