/*
 * Keeps one process-wide driver, loaded on first demand, and opens devices through it. A handle
 * fetches the current driver when it opens, then owns the resulting device and sends control
 * requests straight to it. Open and Control both record their outcome as the last error.
 */
#include "platform/epp.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform
{

namespace
{

std::mutex g_DriverMutex;
std::shared_ptr<EppDriver> g_Driver;
bool g_Loaded = false;
std::atomic<EppDriverLoader> g_Loader{nullptr};

} // namespace

std::string EppDevicePath(int port)
{
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\VelgrinEPP_%d", port);
    return path;
}

std::shared_ptr<EppDriver> GetEppDriver()
{
    std::lock_guard lock(g_DriverMutex);
    if (!g_Loaded)
    {
        // Set before the loader runs, so a missing or failing loader is not tried again on the
        // next call. The loader runs with the mutex held and must not call GetEppDriver or
        // SetEppDriver.
        g_Loaded = true;
        if (EppDriverLoader loader = g_Loader.load())
            g_Driver = loader();
    }
    return g_Driver;
}

void SetEppDriver(std::shared_ptr<EppDriver> driver)
{
    std::shared_ptr<EppDriver> old;
    {
        std::lock_guard lock(g_DriverMutex);
        old = std::move(g_Driver);
        g_Driver = std::move(driver);
        // Setting a null driver makes the next GetEppDriver run the loader again.
        g_Loaded = g_Driver != nullptr;
    }
    // The old driver goes outside the lock: its timer threads may take a while to end.
}

void SetEppDriverLoader(EppDriverLoader loader)
{
    g_Loader.store(loader);
}

uint32_t EppHandle::Open(const std::string& path, uint32_t access, uint32_t share)
{
    Close();
    std::shared_ptr<EppDriver> driver = GetEppDriver();
    if (!driver)
        return m_LastError = kEppErrorFileNotFound;
    std::unique_ptr<EppDevice> device;
    uint32_t error = driver->Open(path, access, share, device);
    // Success without a device is turned into an error, so a successful Open means m_Device is
    // set.
    if (error == kEppErrorNone && !device)
        error = kEppErrorGenFailure;
    if (error == kEppErrorNone)
        m_Device = std::move(device);
    return m_LastError = error;
}

void EppHandle::Close()
{
    m_Device.reset();
}

bool EppHandle::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize)
{
    if (!m_Device)
    {
        m_LastError = kEppErrorInvalidHandle;
        return false;
    }
    uint32_t returned = 0;
    m_LastError = m_Device->Control(code, in, inSize, out, outSize, returned);
    return m_LastError == kEppErrorNone;
}

} // namespace platform
