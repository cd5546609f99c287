#pragma once
// A temporary configuration directory for tests of the device table: .config files written
// on request, VELGRIN_CONFIG_DIRECTORY pointing at it, and every open device closed and the
// directory removed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <VelgrinIoLib42/VelgrinIoLib42.h>

class ConfigDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velgrin-api-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        setenv("VELGRIN_CONFIG_DIRECTORY", m_Dir.c_str(), 1);
        unsetenv("ZQV_ALLOW_NULL_VELGRIN");
        unsetenv("ZQV_LOG_FORCES");
        unsetenv("ZQV_VKJ_JRV_DEBUG");
    }

    void TearDown() override
    {
        for (int h = 0; h < VELGRIN_MAX_DEVICES; ++h)
            disable_velgrin(h);
        unsetenv("ZQV_ALLOW_NULL_VELGRIN");
        unsetenv("VELGRIN_CONFIG_DIRECTORY");
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }

    // Writes <name>.config with the given tokens, one per line.
    void WriteConfig(const std::string& name, const std::string& tokens)
    {
        std::ofstream(m_Dir + "/" + name + ".config") << tokens;
    }

    // A null-model record, which opens without hardware while ZQV_ALLOW_NULL_VELGRIN is set.
    void WriteNullDevice(const std::string& name)
    {
        WriteConfig(name, "ModelType=NULL\nCardType=NULL\nL1=139.700000\nL2=139.700000\n"
                          "NominalMaxForce=3.300000\nNominalMaxContinuousForce=0.880000\n");
    }

    static void AllowNull() { setenv("ZQV_ALLOW_NULL_VELGRIN", "1", 1); }

    std::string Path(const std::string& file) const { return m_Dir + "/" + file; }

    std::string m_Dir;
};
