// The shared library exports exactly its marked entry points.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace
{

class SharedLibrary : public ::testing::Test
{
protected:
    // Stays null when dlopen fails, which TearDown has to allow for.
    void* handle = nullptr;

    void SetUp() override
    {
        std::string path = std::string(VELGRIN_BINARY_DIR) + "/iolib/libVelgrinIoLib42.so";
        // RTLD_NOW resolves every undefined symbol during the load, so a missing dependency fails
        // here and not at a later call.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_NE(handle, nullptr) << ::dlerror();
    }
    void TearDown() override
    {
        if (handle)
        {
            ::dlclose(handle);
        }
    }
};

TEST_F(SharedLibrary, ExportsTheLogAndTimerEntryPoints)
{
    // dlsym compares exact strings, so these are mangled names: changing a parameter type changes
    // the name and fails the lookup.
    for (const char* symbol : {
             "_Z14WriteToLogFilePKcz", // WriteToLogFile(const char*, ...)
             "_ZN6CTimer4InitEv",      // CTimer::Init()
             "_ZN6CTimer6UpdateEv",    // CTimer::Update()
             "_ZN6CTimerC1Ev",         // CTimer::CTimer()
             "_ZN6CTimeraSERKS_",      // CTimer::operator=
             "_ZNK14CIntervalTimer7GetTimeEv",
             "_ZN14CIntervalTimer7RestartEv",
             "_ZN11CScopeTimerC1EPKc",
             "_ZN11CScopeTimer9PrintTimeEd",
         })
    {
        EXPECT_NE(::dlsym(handle, symbol), nullptr) << symbol;
    }
}

TEST_F(SharedLibrary, KeepsInternalsHidden)
{
    // dlsym on a handle also searches the library's dependencies, so a null answer means that none
    // of those exports the name either.
    for (const char* symbol : {
             "_Z24TranslateConnectionErrorii", // TranslateConnectionError
             "_Z21SetDeviceDataDefaultsR20_VELGRIN_DEVICE_DATA", "_Z11OpenLogFilePKc",
             "_Z17GetDeviceFilePathPKcS0_Pc",      // from the config library
             "_ZN8platform18PerformanceCounterEv", // from the platform library
         })
    {
        EXPECT_EQ(::dlsym(handle, symbol), nullptr) << symbol;
    }
}

} // namespace
