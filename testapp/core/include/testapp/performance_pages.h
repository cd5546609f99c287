#pragma once
// The engineer's pages of the "Performance Testing" tab, as far as they are not drawing: the
// page switch's steps, the passivity walls and their gain, the friction ramp's tick and its
// plot, the direct DAC and force commands, the workspace recorder's lines, the motor
// temperature plot, and the memory and processor load tools.
//
// Threads: PerformancePageLaws::passivityForce and AdvanceFrictionRamp run on the servo tick;
// everything else is for the GUI thread. What the two share goes under the dispatcher's
// DataLock(), which is never held across a library call.
#include "testapp/servo_dispatcher.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testapp
{

// ---------------------------------------------------------------- page switch

// What the page switch does, in its order. The list item texts are compared literally.
enum class PageStep
{
    StartPassivityView, // passivityView: box mode for the device, started without wall check
    SetPassivityActive,
    ClearPassivityActive,
    DisableForces,
    ZeroGainSlider,
    ResetPassivityWalls,
    StartForceDisplay, // forceDisplayTimer, 1000 ms
    StopForceDisplay,
    StartMotorTempTest,
    StopMotorTempTimer,
    ClearMotorTempPage,
    ClearTemperatureScene,
    ClearDacValue, // clear_dac_value()
    ClearForces,   // clearForces()
    StopResolutionTest,
    StartWorkspaceView, // workspaceView: frame mode for the device, started without wall check
    SetWorkspaceActive,
    StartForceProgress, // forceProgressTimer, 5 ms
    ClearWorkspaceActive,
    ResetWorkspaceWalls,
    StopForceProgress,
    StopServoLoopTest, // stopServoLoopPerformance()
};

// Which of the page timers run when the page changes.
struct PageTimers
{
    bool forceDisplay = false;
    bool resolution = false;
    bool motorTemp = false;
    bool passivityView = false; // the frame timer of passivityView
    bool workspaceView = false; // the frame timer of workspaceView
    bool rateSampling = false;  // the Servo Loop Test's sampling
    // The page whose direct command goes out ("Force Test" or "Motor Temp. Test"), empty
    // when none does.
    std::string_view directCommandPage;
};

// The steps of entering the page titled `title`.
std::vector<PageStep> PerformancePageSteps(std::string_view title, const PageTimers& running);

// ---------------------------------------------------------------- passivity

// The wall stiffness in N/mm of a slider position (0..100): a tenth of it.
float PassivityGain(int sliderValue);

constexpr float kPassivityWall = 40.0f; // the walls stand at -40 and +40 mm on each axis

struct PassivityWallForce
{
    float force[3] = {0, 0, 0};
    float viewPosition[3] = {0, 0, 0}; // the stylus held on the walls it pushes into
    bool beyondWall = false;           // some coordinate lies beyond a wall: forces wanted
};

// The passivity box: a stylus beyond a wall is pushed back by gain x its depth.
PassivityWallForce PassivityWalls(const float pos[3], float gain);

// The passivity page's servo law and its hand-over. The other pages' laws reach the tick
// through `others` (null: none of them commands a force).
class PerformancePageLaws final : public ServoPageLaws
{
public:
    // `dataLock`: the dispatcher's DataLock().
    explicit PerformancePageLaws(std::mutex& dataLock, ServoPageLaws* others = nullptr);

    bool passivityForce(int h, const float pos[3], float force[3]) override;
    void computeBoxForce(int h, const float pos[3], float force[3]) override;
    void sampleServoRate(float rate) override;
    void runEncoderTest(int h, const long counts[6], long dac[6]) override;

    // The other pages' laws (null: none); set only while the servo loop is stopped.
    void setOtherLaws(ServoPageLaws* others) { m_Others = others != nullptr ? others : &m_None; }

    // GUI thread.
    void setPassivityGain(float gain);
    float passivityGain();
    struct PassivityScene
    {
        float stylusPosition[3] = {0, 0, 0};
        float stiffnessFactor = 1.0f;
    };
    // What passivityView draws: the stylus as the law last placed it.
    PassivityScene passivityScene();

private:
    std::mutex& m_Lock;
    ServoPageLaws m_None;
    ServoPageLaws* m_Others;
    float m_Gain = 0.0f;    // under m_Lock
    PassivityScene m_Scene; // under m_Lock
};

// ---------------------------------------------------------------- friction ramp

// The largest DAC word magnitude a motor is given.
constexpr long kDacWordLimit = 32767;

// One tick of the friction ramp on the exchange and its sample store, under DataLock():
// stores the third joint's velocity, grows the ramp and fills `dac` with the words to send.
// False when the ramp has come to its end instead (the sample store is full, or the next
// word would pass kDacWordLimit): nothing is to be sent and forces go off.
bool AdvanceFrictionRamp(ServoExchange& x, float* samples, float velocity, long dac[6]);

// Every third stored sample as a point (i, 300 - 1000 x sample[i]) of the ramp plot; only
// the `stored` samples of the last run are drawn.
struct PlotPoint
{
    double x = 0.0;
    double y = 0.0;
};
std::vector<PlotPoint> FrictionRampPlot(const float* samples, int32_t stored);

// ---------------------------------------------------------------- direct commands

// The force fields take N (and N m) within this bound.
constexpr float kCommandForceLimit = 100.0f;

// A DAC word typed by the operator: a whole decimal number within +/-kDacWordLimit (also
// written with a zero fraction, "0.0"); blank text is 0. Nothing for anything else.
std::optional<long> ParseDacWord(std::string_view text);
// A force typed by the operator: a finite decimal number within +/-kCommandForceLimit; blank
// text is 0. Nothing for anything else.
std::optional<float> ParseCommandForce(std::string_view text);

// The three fields of a page as DAC words (`asForce` false) or forces. On success `values`
// holds them and the result is -1; otherwise the index of the first bad field.
int ParseCommandFields(const std::string texts[3], bool asForce, double values[3]);
// The operator's message for a bad field (`field` 0..2).
std::string CommandFieldError(int field, bool asForce);

// The direct DAC or force command of the "Force Test" and "Motor Temp. Test" pages. It goes
// out from the page that set it only, in the form that page's own "send force" box chooses,
// and the page switch ends it when that page is left. GUI thread.
class DirectCommand
{
public:
    explicit DirectCommand(ServoDispatcher& tick) : m_Tick(tick) {}

    // "Set" on `page`: forces 0..2 (3..5 keep their values) or DAC words 0..2 (3..5 zero).
    void set(std::string_view page, bool asForce, const double values[3]);
    // Forces 0..2 and zero torques, whatever the page's box says.
    void setForces(std::string_view page, const double values[3]);
    // A page's "send force" box was ticked or cleared: it chooses the form of that page's
    // command only.
    void sendForceBoxChanged(std::string_view page, bool checked);
    // No command goes out any more; both arrays are zero.
    void clear();
    // The page whose command goes out, empty when none.
    const std::string& page() const { return m_Page; }

private:
    ServoDispatcher& m_Tick;
    std::string m_Page;
};

// ---------------------------------------------------------------- workspace recorder

// The recorder stops after this many lines (at its 1 ms step, about a minute).
constexpr int kWorkspaceRecordLines = 60000;
// "%f \t%f \t%f" of x, y and z.
std::string WorkspaceLine(const float pos[3]);

// ---------------------------------------------------------------- motor temperature plot

// One pixel a second across the grid's two hours; three pixels a degree.
constexpr int kTemperaturePlotSeconds = 7200;
constexpr int kTemperaturePlotHeight = 300;

struct PlotSegment
{
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
};

class TemperaturePlot
{
public:
    // "Start plot": the next step draws at x = 1, from the temperatures read now.
    void start(const float current[3]);
    // "Stop Plot".
    void stop() { m_Time = 0; }
    // One second: the three windings' lines from the previous second to this one. True when
    // the plot has run past its grid and starts again at x = 1: the old lines go first.
    bool step(const float current[3], PlotSegment segments[3]);
    int time() const { return m_Time; }

private:
    int m_Time = 0;
    float m_Previous[3] = {0, 0, 0};
};

// The text line of one step: "%3.1f  " for kind 0 of motors 1..3, then kind 1 of motors 1..3.
std::string TemperatureLine(const float kind0[6], const float kind1[6]);

struct GridLine
{
    PlotSegment line;
    bool horizontal = false; // cyan temperature lines; the vertical ones are the seconds
    std::string label;
    double labelX = 0.0, labelY = 0.0;
};
// The temperature grid with its labels.
std::vector<GridLine> TemperatureGrid();

// ---------------------------------------------------------------- load tools

// "Load Memory" takes at most this much, and never more than half of what the system has.
constexpr uint64_t kMemoryLoadLimit = uint64_t{4} << 30;
constexpr int kMemoryLoadBlocks = 10;

// A byte count typed by the operator: a whole decimal number of at least one element per
// block (80 bytes). Nothing for anything else.
std::optional<uint64_t> ParseMemoryLoadBytes(std::string_view text);
// The memory the system can still give (MemAvailable), 0 when unknown.
uint64_t AvailableMemoryBytes();

// Ten blocks of (bytes / 8 / 10) eight-byte elements, written page by page so that the
// system really provides them.
class MemoryLoad
{
public:
    // False, with the reason, when the request passes a bound or the memory is not there;
    // nothing is held then.
    bool load(uint64_t bytes, uint64_t availableBytes, std::string& error);
    void release();
    uint64_t heldBytes() const { return m_Held; }

private:
    std::unique_ptr<uint64_t[]> m_Blocks[kMemoryLoadBlocks];
    uint64_t m_Held = 0;
};

// "Load Processor" starts this many zero-interval timers, each running CpuLoadStep.
constexpr int kProcessorLoadTimers = 500;
// Ten scratch blocks of 40000 bytes, written and freed again.
void CpuLoadStep();

} // namespace testapp
