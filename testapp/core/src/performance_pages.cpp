/*
 * Holds the logic behind the performance pages, apart from the widgets themselves.
 * PerformancePageSteps turns a page change into an ordered list of actions, and the parsers turn
 * typed text into commands that DirectCommand hands to the servo tick. PerformancePageLaws
 * computes the passivity walls in the tick and passes the other laws on to another object. The
 * rest covers the friction ramp, the recorder and temperature plot output, and the memory and CPU
 * load tools. Data shared with the tick is read and written under its data lock, and the command
 * switches are atomic flags.
 */
#include "testapp/performance_pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>

namespace testapp
{

namespace
{

// The result is a view into the caller's text, not a copy, so that text must stay alive. Text of
// nothing but blanks gives an empty view.
std::string_view Trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The whole text as a number of type T, a leading '+' allowed.
template <typename T> std::optional<T> WholeNumber(std::string_view text)
{
    // std::from_chars does not accept a leading plus, so it is dropped first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Checking the end pointer refuses trailing characters, so "12x" is no number. A value too
    // large for T is refused through the error code.
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

std::string Format(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

} // namespace

// ---------------------------------------------------------------- page switch

std::vector<PageStep> PerformancePageSteps(std::string_view title, const PageTimers& running)
{
    // The order of the list is the order of action. The running flags describe the state before
    // the switch, so stop steps are added for what is really active.
    std::vector<PageStep> steps;
    auto add = [&steps](PageStep s) { steps.push_back(s); };

    if (title == "Passivity Test")
    {
        add(PageStep::StartPassivityView);
        add(PageStep::SetPassivityActive);
    }
    else
    {
        add(PageStep::ClearPassivityActive);
        add(PageStep::DisableForces);
        add(PageStep::ZeroGainSlider);
        if (running.passivityView)
            add(PageStep::ResetPassivityWalls);
    }

    if (title != "Servo Loop Test" && running.rateSampling)
        add(PageStep::StopServoLoopTest);

    // The copy follows what the display will be once these steps have run, because the command
    // clearing below depends on that.
    bool forceDisplay = running.forceDisplay;
    if (title == "Force Test")
    {
        add(PageStep::StartForceDisplay);
        forceDisplay = true;
    }
    else if (forceDisplay)
    {
        add(PageStep::StopForceDisplay);
        forceDisplay = false;
    }

    if (title == "Motor Temp. Test")
        add(PageStep::StartMotorTempTest);
    else
    {
        if (running.motorTemp)
            add(PageStep::StopMotorTempTimer);
        // The page and scene are cleared even when the timer was not running, so old readings do
        // not linger.
        add(PageStep::ClearMotorTempPage);
        add(PageStep::ClearTemperatureScene);
    }

    // Whatever the page: the display timer runs only on "Force Test", whose entry therefore
    // starts with no direct command. A command goes out only from the page that set it.
    const std::string_view commandPage = running.directCommandPage;
    // A command counts as left behind when some page set it and that page is not the one being
    // shown.
    const bool commandLeft = !commandPage.empty() && title != commandPage;
    // A command from "Force Test" clears both DAC values and forces when the page is left. One
    // from another page clears the DAC values alone, unless "Force Test" is being entered, which
    // clears both.
    if (forceDisplay || (commandLeft && commandPage == "Force Test"))
    {
        add(PageStep::ClearDacValue);
        add(PageStep::ClearForces);
    }
    else if (commandLeft)
        add(PageStep::ClearDacValue);
    if (running.resolution)
        add(PageStep::StopResolutionTest);

    if (title == "Filters Test")
    {
        add(PageStep::StartWorkspaceView);
        add(PageStep::SetWorkspaceActive);
        add(PageStep::StartForceProgress);
    }
    else
    {
        add(PageStep::ClearWorkspaceActive);
        // On a page that is neither "Passivity Test" nor "Filters Test" this step appears twice in
        // the list, so carrying it out must tolerate repetition.
        add(PageStep::DisableForces);
        if (running.workspaceView)
        {
            add(PageStep::ResetWorkspaceWalls);
            add(PageStep::StopForceProgress);
        }
    }
    return steps;
}

// ---------------------------------------------------------------- passivity

float PassivityGain(int sliderValue)
{
    // Slider values 0 to 100 map to gains 0 to 10, so 35 gives 3.5; values outside are held at the
    // ends.
    return static_cast<float>(std::clamp(sliderValue, 0, 100)) * 10.0f / 100.0f;
}

PassivityWallForce PassivityWalls(const float pos[3], float gain)
{
    constexpr float kStiffnessFactor = 1.0f;
    PassivityWallForce r;
    // Each axis is treated alone, so in a corner several walls push at once. One unit beyond the
    // positive wall with gain 2 gives a force of -2.
    for (int i = 0; i < 3; ++i)
    {
        const float p = pos[i];
        r.viewPosition[i] = p;
        if (p > kPassivityWall)
        {
            r.force[i] = (kPassivityWall - p) * kStiffnessFactor * gain;
            // The shown position stops at the wall while the force grows with the real depth.
            r.viewPosition[i] = kPassivityWall;
            r.beyondWall = true;
        }
        else if (p < -kPassivityWall)
        {
            r.force[i] = (-kPassivityWall - p) * kStiffnessFactor * gain;
            r.viewPosition[i] = -kPassivityWall;
            r.beyondWall = true;
        }
    }
    return r;
}

// A null pointer is replaced by the built-in m_None, so the forwarding methods need no check. The
// other object is not copied and must outlive this one.
PerformancePageLaws::PerformancePageLaws(std::mutex& dataLock, ServoPageLaws* others)
    : m_Lock(dataLock), m_Others(others != nullptr ? others : &m_None)
{
}

bool PerformancePageLaws::passivityForce(int, const float pos[3], float force[3])
{
    float gain = 0.0f;
    {
        // The lock is held just to copy the gain and later to store the scene; the walls are
        // computed between the two without it.
        std::lock_guard<std::mutex> guard(m_Lock);
        gain = m_Gain;
    }
    const PassivityWallForce walls = PassivityWalls(pos, gain);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        std::copy(walls.viewPosition, walls.viewPosition + 3, m_Scene.stylusPosition);
        m_Scene.stiffnessFactor = 1.0f;
    }
    std::copy(walls.force, walls.force + 3, force);
    return walls.beyondWall;
}

void PerformancePageLaws::computeBoxForce(int h, const float pos[3], float force[3])
{
    m_Others->computeBoxForce(h, pos, force);
}

void PerformancePageLaws::sampleServoRate(float rate)
{
    m_Others->sampleServoRate(rate);
}

void PerformancePageLaws::runEncoderTest(int h, const long counts[6], long dac[6])
{
    m_Others->runEncoderTest(h, counts, dac);
}

void PerformancePageLaws::setPassivityGain(float gain)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Gain = gain;
}

float PerformancePageLaws::passivityGain()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Gain;
}

PerformancePageLaws::PassivityScene PerformancePageLaws::passivityScene()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Scene;
}

// ---------------------------------------------------------------- friction ramp

bool AdvanceFrictionRamp(ServoExchange& x, float* samples, float velocity, long dac[6])
{
    // The index doubles as the end condition: once the sample buffer is full the ramp stops and
    // dac is left untouched.
    if (x.frictionRampIndex < 0 || x.frictionRampIndex >= kFrictionRampSampleCount)
        return false;
    // The sample is stored before the limit check below, so the last velocity is kept even when
    // the ramp ends on the word limit.
    samples[x.frictionRampIndex++] = velocity;
    const float value = static_cast<float>(static_cast<double>(x.frictionRampValue) + 0.1);
    // The whole part of the growing value is added to the word at each step: 0.9 adds nothing and
    // 2.3 adds 2, so the word climbs faster and faster.
    const long next = x.frictionRampDac[2] + static_cast<long>(value);
    if (next > kDacWordLimit || next < -kDacWordLimit)
        return false;
    // The new value and word are saved after the limit check, so a refused step leaves the last
    // accepted command in place.
    x.frictionRampValue = value;
    x.frictionRampDac[0] = 0;
    x.frictionRampDac[2] = next;
    std::copy(x.frictionRampDac, x.frictionRampDac + 6, dac);
    return true;
}

std::vector<PlotPoint> FrictionRampPlot(const float* samples, int32_t stored)
{
    std::vector<PlotPoint> points;
    const int32_t n = std::clamp(stored, 0, kFrictionRampSampleCount);
    points.reserve(static_cast<size_t>(n / 3 + 1));
    // Every third sample is plotted, with its index as x: 7 samples give points at 0, 3 and 6. A
    // velocity of 0.1 lands at about y 200, and higher velocities lie further up.
    for (int32_t i = 0; i < n; i += 3)
        points.push_back({static_cast<double>(i), 300.0 - 1000.0 * samples[i]});
    return points;
}

// ---------------------------------------------------------------- direct commands

std::optional<long> ParseDacWord(std::string_view text)
{
    text = Trimmed(text);
    // An empty field stands for zero, not for an error.
    if (text.empty())
        return 0L;
    if (const std::optional<long> v = WholeNumber<long>(text))
    {
        if (*v > kDacWordLimit || *v < -kDacWordLimit)
            return std::nullopt;
        return v;
    }
    // A whole number written with a fraction, as the page's own "0.0".
    const std::optional<double> d = WholeNumber<double>(text);
    // This path takes "5.0" or "1e3" but refuses "2.5". The range is checked before the cast to
    // long below.
    if (!d || !std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > kDacWordLimit)
        return std::nullopt;
    return static_cast<long>(*d);
}

std::optional<float> ParseCommandForce(std::string_view text)
{
    text = Trimmed(text);
    if (text.empty())
        return 0.0f;
    const std::optional<double> v = WholeNumber<double>(text);
    // The finite check is needed because from_chars accepts "nan", which would slip past the range
    // comparison.
    if (!v || !std::isfinite(*v) || std::fabs(*v) > kCommandForceLimit)
        return std::nullopt;
    return static_cast<float>(*v);
}

int ParseCommandFields(const std::string texts[3], bool asForce, double values[3])
{
    // Values are gathered here first, so one bad field leaves the caller's array unchanged and
    // nothing is half commanded. The index of the first bad field is returned, or -1 when all
    // three are good.
    double parsed[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
    {
        if (asForce)
        {
            const std::optional<float> f = ParseCommandForce(texts[i]);
            if (!f)
                return i;
            parsed[i] = *f;
        }
        else
        {
            const std::optional<long> d = ParseDacWord(texts[i]);
            if (!d)
                return i;
            parsed[i] = static_cast<double>(*d);
        }
    }
    std::copy(parsed, parsed + 3, values);
    return -1;
}

std::string CommandFieldError(int field, bool asForce)
{
    // Fields are counted from 0 in code and from 1 in the message, so index 0 reads as "Force 1"
    // or "DAC 1".
    const std::string n = std::to_string(field + 1);
    if (asForce)
        return "Force " + n + " must be a number from -" +
               std::to_string(static_cast<int>(kCommandForceLimit)) + " to " +
               std::to_string(static_cast<int>(kCommandForceLimit)) + " N; nothing was commanded.";
    return "DAC " + n + " must be a whole number from -" + std::to_string(kDacWordLimit) + " to " +
           std::to_string(kDacWordLimit) + "; nothing was commanded.";
}

void DirectCommand::set(std::string_view page, bool asForce, const double values[3])
{
    {
        std::lock_guard<std::mutex> guard(m_Tick.DataLock());
        ServoExchange& x = m_Tick.Exchange();
        for (int i = 0; i < 3; ++i)
        {
            if (asForce)
                x.performanceForceCommand[i] = static_cast<float>(values[i]);
            else
            {
                x.performanceDacCommand[i] = static_cast<long>(values[i]);
                // The upper three words are zeroed so that nothing from an earlier command goes
                // out with the new one.
                x.performanceDacCommand[i + 3] = 0;
            }
        }
    }
    m_Page = page;
    m_Tick.sendForceChecked.store(asForce);
    // The active flag is raised last, so a tick that sees it finds the values and the force mode
    // already in place.
    m_Tick.flags.motorCommandActive.store(true);
}

void DirectCommand::setForces(std::string_view page, const double values[3])
{
    {
        std::lock_guard<std::mutex> guard(m_Tick.DataLock());
        float* force = m_Tick.Exchange().performanceForceCommand;
        for (int i = 0; i < 3; ++i)
        {
            force[i] = static_cast<float>(values[i]);
            force[i + 3] = 0.0f;
        }
    }
    m_Page = page;
    m_Tick.sendForceChecked.store(true);
    m_Tick.flags.motorCommandActive.store(true);
}

void DirectCommand::sendForceBoxChanged(std::string_view page, bool checked)
{
    // Only the page whose command is active may switch between force and DAC mode; a box changed
    // on another page has no effect.
    if (!m_Page.empty() && page == m_Page)
        m_Tick.sendForceChecked.store(checked);
}

void DirectCommand::clear()
{
    // The flag drops before the values are wiped, the reverse of the order in set, so the command
    // is switched off first and its data cleared afterwards.
    m_Tick.flags.motorCommandActive.store(false);
    {
        std::lock_guard<std::mutex> guard(m_Tick.DataLock());
        ServoExchange& x = m_Tick.Exchange();
        std::fill_n(x.performanceForceCommand, 6, 0.0f);
        std::fill_n(x.performanceDacCommand, 6, 0L);
    }
    m_Page.clear();
    m_Tick.sendForceChecked.store(false);
}

// ---------------------------------------------------------------- workspace recorder

std::string WorkspaceLine(const float pos[3])
{
    return Format("%f \t", pos[0]) + Format("%f \t", pos[1]) + Format("%f", pos[2]);
}

// ---------------------------------------------------------------- motor temperature plot

void TemperaturePlot::start(const float current[3])
{
    m_Time = 0;
    // Starting from the current readings keeps the first segment from being drawn from stale
    // temperatures.
    std::copy(current, current + 3, m_Previous);
}

bool TemperaturePlot::step(const float current[3], PlotSegment segments[3])
{
    bool wrapped = false;
    // At the right edge time restarts at 0 and the return value tells the caller a new sweep has
    // begun. The previous temperatures are kept, so each curve resumes at its last height.
    if (m_Time >= kTemperaturePlotSeconds)
    {
        m_Time = 0;
        wrapped = true;
    }
    ++m_Time;
    // One degree takes 3 plot units and y grows downwards, so 20 degrees lies 60 units above the
    // bottom.
    const auto y = [](float t) { return kTemperaturePlotHeight - 3.0 * static_cast<double>(t); };
    for (int i = 0; i < 3; ++i)
    {
        segments[i] = {static_cast<double>(m_Time - 1), y(m_Previous[i]),
                       static_cast<double>(m_Time), y(current[i])};
        m_Previous[i] = current[i];
    }
    return wrapped;
}

std::string TemperatureLine(const float kind0[6], const float kind1[6])
{
    std::string line;
    // Just the first three of the six values of each kind are written, in one line of six columns.
    for (int i = 0; i < 3; ++i)
        line += Format("%3.1f  ", kind0[i]);
    for (int i = 0; i < 3; ++i)
        line += Format("%3.1f  ", kind1[i]);
    return line;
}

std::vector<GridLine> TemperatureGrid()
{
    std::vector<GridLine> grid;
    for (int y = 0; y < kTemperaturePlotHeight; y += 30)
    {
        GridLine g;
        g.line = {0, static_cast<double>(y), static_cast<double>(kTemperaturePlotSeconds),
                  static_cast<double>(y)};
        g.horizontal = true;
        g.label = std::to_string((kTemperaturePlotHeight - y) / 3);
        g.labelX = 5;
        g.labelY = y;
        grid.push_back(g);
    }
    for (int x = 0; x < kTemperaturePlotSeconds; x += 30)
    {
        GridLine g;
        g.line = {static_cast<double>(x), 0, static_cast<double>(x),
                  static_cast<double>(kTemperaturePlotHeight)};
        g.label = std::to_string(x);
        g.labelX = x;
        g.labelY = 280;
        grid.push_back(g);
    }
    return grid;
}

// ---------------------------------------------------------------- load tools

std::optional<uint64_t> ParseMemoryLoadBytes(std::string_view text)
{
    // The unsigned type makes from_chars refuse a minus sign, so negative sizes never wrap to huge
    // ones. The minimum leaves at least one 8-byte word for each block.
    const std::optional<uint64_t> v = WholeNumber<uint64_t>(Trimmed(text));
    if (!v || *v < 8 * kMemoryLoadBlocks)
        return std::nullopt;
    return v;
}

uint64_t AvailableMemoryBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    std::string unit;
    // Each pass reads name, number and unit. A line without a unit would put the next reads out of
    // step, but MemAvailable stands ahead of such lines. If the file or entry is missing, the
    // result is 0, which MemoryLoad::load refuses.
    while (meminfo >> key >> kilobytes >> unit)
        if (key == "MemAvailable:")
            return kilobytes * 1024;
    return 0;
}

bool MemoryLoad::load(uint64_t bytes, uint64_t availableBytes, std::string& error)
{
    // The old blocks go first, so two loads are never held together and a refused request leaves
    // nothing allocated.
    release();
    // Integer division drops what does not fill a word in every block, so m_Held may end up a
    // little below the bytes asked for.
    const uint64_t elements = bytes / 8 / kMemoryLoadBlocks;
    if (elements == 0)
    {
        error = "Load Memory needs at least " + std::to_string(8 * kMemoryLoadBlocks) + " bytes.";
        return false;
    }
    if (bytes > kMemoryLoadLimit)
    {
        error = "Load Memory takes at most " + std::to_string(kMemoryLoadLimit) + " bytes.";
        return false;
    }
    // Zero available means the amount is unknown and is refused. Otherwise half is left for the
    // rest of the system.
    if (availableBytes == 0 || bytes > availableBytes / 2)
    {
        error = "Load Memory takes at most half of the memory available (" +
                std::to_string(availableBytes / 2) + " bytes now).";
        return false;
    }
    constexpr uint64_t kWordsPerPage = 4096 / sizeof(uint64_t);
    for (auto& block : m_Blocks)
    {
        // The nothrow form returns null on failure, so the blocks already obtained can be released
        // and the error reported.
        block.reset(new (std::nothrow) uint64_t[elements]);
        if (!block)
        {
            release();
            error = "Load Memory could not get " + std::to_string(bytes) + " bytes.";
            return false;
        }
        // Untouched pages are only promised; one write each makes them the process's own.
        volatile uint64_t* words = block.get();
        // The stride is 512 words, one 4096-byte page.
        for (uint64_t i = 0; i < elements; i += kWordsPerPage)
            words[i] = 1;
        // A block need not start on a page boundary, so the stride can miss its last page; writing
        // the last word covers it.
        words[elements - 1] = 1;
    }
    m_Held = elements * 8 * kMemoryLoadBlocks;
    return true;
}

void MemoryLoad::release()
{
    for (auto& block : m_Blocks)
        block.reset();
    m_Held = 0;
}

void CpuLoadStep()
{
    constexpr size_t kBlockBytes = 40000;
    // Each call allocates ten blocks of 40000 bytes and frees them on return, so the load comes
    // from repeated calls and no memory builds up.
    std::unique_ptr<char[]> blocks[10];
    for (auto& b : blocks)
    {
        b.reset(new char[kBlockBytes]);
        // Writing through volatile keeps the compiler from dropping stores whose results are never
        // read. At 64 bytes apart, that is 625 writes a block.
        volatile char* bytes = b.get();
        for (size_t i = 0; i < kBlockBytes; i += 64)
            bytes[i] = static_cast<char>(i);
    }
}

} // namespace testapp
