// Cost of one servo tick's device work: update_velgrin followed by send_velgrin_force.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/velgrin_connection.h>

#include "connections/connection_factory.h"

namespace
{

// A configuration directory with one device record, removed again at the end.
class ConfigDirectory
{
public:
    // Must be built before init_velgrin, which needs the record in place. The file's stem has to
    // equal the device name passed there: "Bench Null" gives "Bench Null.config".
    explicit ConfigDirectory(const std::string& name, const std::string& tokens)
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/velgrin-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_Dir = pattern;
        setenv("VELGRIN_CONFIG_DIRECTORY", m_Dir.c_str(), 1);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(m_Dir + "/" + name + ".config") << tokens;
    }
    ~ConfigDirectory()
    {
        std::error_code ec;
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::filesystem::remove_all(m_Dir, ec);
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // needs it.
    ConfigDirectory(const ConfigDirectory&) = delete;
    ConfigDirectory& operator=(const ConfigDirectory&) = delete;

private:
    std::string m_Dir;
};

void RunTicks(benchmark::State& state, int handle)
{
    // A negative handle short-circuits the test, so forces are enabled only on a handle that
    // opened.
    if (handle < 0 || enable_velgrin_forces_no_wait(handle) != 0)
    {
        state.SkipWithError("the device did not open");
        return;
    }
    const float force[3] = {0.4f, -0.2f, 0.8f};
    // Only this loop is timed; opening and disabling the device stay outside the measurement.
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(update_velgrin(handle));
        benchmark::DoNotOptimize(send_velgrin_force(handle, force));
    }
    disable_velgrin(handle);
}

void BM_UpdateAndForce_NullDevice(benchmark::State& state)
{
    ConfigDirectory dir("Bench Null", "ModelType=NULL\nCardType=NULL\n");
    // Without this variable, reading a record of the null model returns 0, so it is set before
    // init_velgrin.
    setenv("ZQV_ALLOW_NULL_VELGRIN", "1", 1);
    RunTicks(state, init_velgrin("Bench Null"));
}
BENCHMARK(BM_UpdateAndForce_NullDevice);

// A link that answers at once with a healthy board whose encoders creep, and records
// nothing: what is measured is the library's own work per tick.
class QuietConnection final : public CIOConnection
{
public:
    explicit QuietConnection(ConnectionConfig* config) : CIOConnection(config)
    {
        m_Input.StatusBits = kStatusWatchdogOk | kStatusSwitchLow;
    }
    void DeleteConnection() override {}
    int GetDeviceStatus() override { return BoardStatus(m_Input, false); }
    int ReadInkwell() override { return ReadSwitchBit(0); }
    unsigned long GetServoLoopRate() override { return 1000; }
    int OverrideStatusLight(int pattern) override { return OverrideStatusLightCommon(pattern); }
    int RestoreStatusLight() override { return RestoreStatusLightCommon(); }
    int IsStatusLightEnabled() override { return m_StatusLightOverridden; }
    int ReadStatusLight() override { return m_StatusLightPatternStored; }
    int HasCommunicationFailed() override { return 0; }
    int PortTalkTest() override { return 1; }
    bool ReadWriteVELGRINData(int, int kind) override
    {
        // Kind 2 leaves the encoders alone; each other kind advances both by one count. The cast
        // wraps at 16 bits: 65535 + 1 becomes 0.
        if (kind != 2)
        {
            m_Input.EncoderX = static_cast<uint16_t>(m_Input.EncoderX + 1);
            m_Input.EncoderY = static_cast<uint16_t>(m_Input.EncoderY + 1);
        }
        return true;
    }
    void SetStatusLightMode(int mode) override
    {
        ApplyStatusLightMode(mode, DefaultStatusLightPattern(mode));
    }
};

CIOConnection* MakeQuiet(_VELGRIN_DEVICE_DATA& data)
{
    return new QuietConnection(&data.ConnectionConfig);
}

void BM_UpdateAndForce_VantorOnFakeLink(benchmark::State& state)
{
    ConfigDirectory dir("Bench Vantor", "ModelType=A\nCardType=EPP\nL1=139.700000\n"
                                        "L2=139.700000\nGimbal=1\nEPPDevice=0\n");
    // Replaces the maker for the EPP kind, matching CardType=EPP in the record, before
    // init_velgrin runs; the previous one is put back after the ticks.
    const ConnectionMaker previous = SetConnectionMaker(ConnectionKind::EPP, &MakeQuiet);
    RunTicks(state, init_velgrin("Bench Vantor"));
    SetConnectionMaker(ConnectionKind::EPP, previous);
}
BENCHMARK(BM_UpdateAndForce_VantorOnFakeLink);

} // namespace

BENCHMARK_MAIN();
