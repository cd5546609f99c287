#pragma once
// Device models driven through the scripted link: a link that also records the 16-bit DAC
// values handed to it, the factory hook that gives every new device such a link, a
// simulated wait clock, and a data record configured the way opening a device fills it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/status_codes.h"
#include "connections/connection_factory.h"
#include "devices/device_data.h"
#include "devices/haptic_device.h"
#include "devices/model_tables.h"
#include "devices/velgrin_device_models.h"
#include "platform/env.h"
#include "support/fake_connection.h"
#include "support/simulated_clock.h"

// The fake link, with the DAC values as the device model sent them (before the link packs
// them into 12-bit words) and switch answers that a test may force.
class RecordingConnection : public FakeConnection
{
public:
    using FakeConnection::FakeConnection;

    struct DACCall
    {
        bool gimbal;
        uint16_t values[3];
    };
    std::vector<DACCall> dacCalls;
    std::vector<bool> amplifierCalls;       // `on` of each EnableAmplifiers
    std::vector<bool> gimbalAmplifierCalls; // and of each EnableGimbalAmplifiers
    std::optional<int> switchAnswer;        // replaces ReadSwitch, ReadPresence, ReadInkwell
    std::optional<int> switchBitAnswer;
    bool realAmplifierSwitch = false; // the link's own amplifier switch with its window

    int SetDACValues(const uint16_t values[3]) override
    {
        dacCalls.push_back({false, {values[0], values[1], values[2]}});
        return FakeConnection::SetDACValues(values);
    }
    int SetGimbalDACValues(const uint16_t values[3]) override
    {
        dacCalls.push_back({true, {values[0], values[1], values[2]}});
        return FakeConnection::SetGimbalDACValues(values);
    }
    int EnableAmplifiers(bool on) override
    {
        amplifierCalls.push_back(on);
        if (realAmplifierSwitch)
        {
            return FakeConnection::EnableAmplifiers(on);
        }
        m_Output.ControlFlags =
            static_cast<uint8_t>(on ? m_Output.ControlFlags | kControlAmplifiers
                                    : m_Output.ControlFlags & ~kControlAmplifiers);
        return kConnOk;
    }
    int EnableGimbalAmplifiers(bool on) override
    {
        gimbalAmplifierCalls.push_back(on);
        return kConnOk;
    }
    int ReadSwitch(int button) override
    {
        return switchAnswer ? *switchAnswer : FakeConnection::ReadSwitch(button);
    }
    int ReadPresence() override
    {
        return switchAnswer ? *switchAnswer : FakeConnection::ReadPresence();
    }
    int ReadInkwell() override
    {
        return switchAnswer ? *switchAnswer : FakeConnection::ReadInkwell();
    }
    int ReadSwitchBit(int position) override
    {
        return switchBitAnswer ? *switchBitAnswer : FakeConnection::ReadSwitchBit(position);
    }

    // The last DAC values sent to board 1 (or the gimbal board).
    const DACCall* LastDAC(bool gimbal = false) const
    {
        for (auto it = dacCalls.rbegin(); it != dacCalls.rend(); ++it)
        {
            if (it->gimbal == gimbal)
            {
                return &*it;
            }
        }
        return nullptr;
    }
};

// Puts a RecordingConnection behind every link kind while it lives, and records the kinds
// that devices asked for.
class FakeLinks
{
public:
    FakeLinks()
    {
        s_Created.clear();
        m_Previous[0] = SetConnectionMaker(ConnectionKind::EPP, &Make<ConnectionKind::EPP>);
        m_Previous[1] =
            SetConnectionMaker(ConnectionKind::DoubleEPP, &Make<ConnectionKind::DoubleEPP>);
        m_Previous[2] =
            SetConnectionMaker(ConnectionKind::IEEE1394, &Make<ConnectionKind::IEEE1394>);
        m_Previous[3] =
            SetConnectionMaker(ConnectionKind::Double1394, &Make<ConnectionKind::Double1394>);
        m_Previous[4] = SetConnectionMaker(ConnectionKind::LAN, &Make<ConnectionKind::LAN>);
    }
    ~FakeLinks()
    {
        for (int k = 0; k < kConnectionKindCount; ++k)
        {
            SetConnectionMaker(static_cast<ConnectionKind>(k), m_Previous[k]);
        }
    }
    FakeLinks(const FakeLinks&) = delete;
    FakeLinks& operator=(const FakeLinks&) = delete;

    static const std::vector<ConnectionKind>& Created() { return s_Created; }

private:
    template <ConnectionKind K> static CIOConnection* Make(_VELGRIN_DEVICE_DATA& data)
    {
        s_Created.push_back(K);
        auto* link = new RecordingConnection(&data.ConnectionConfig);
        link->m_Input = FakeConnection::HealthyInput();
        return link;
    }

    static inline std::vector<ConnectionKind> s_Created;
    ConnectionMaker m_Previous[kConnectionKindCount] = {};
};

// A fresh configuration directory for the per-device files, restored afterwards.
class DeviceFilesDir
{
public:
    DeviceFilesDir()
    {
        for (const char* name : kSaved)
        {
            m_Saved.emplace_back(name, platform::GetEnv(name));
        }
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "velgrin-devices-XXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", dir.c_str());
        platform::SetEnv("XDG_DOCUMENTS_DIR", (dir + "/Documents").c_str());
    }
    ~DeviceFilesDir()
    {
        for (const auto& [name, value] : m_Saved)
        {
            if (value)
            {
                platform::SetEnv(name.c_str(), value->c_str());
            }
            else
            {
                platform::UnsetEnv(name.c_str());
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    DeviceFilesDir(const DeviceFilesDir&) = delete;
    DeviceFilesDir& operator=(const DeviceFilesDir&) = delete;

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(Path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name)) << text;
    }
    size_t FileCount() const
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
        {
            n += entry.is_regular_file() ? 1 : 0;
        }
        return n;
    }

    std::string dir;

private:
    static constexpr const char* kSaved[] = {"VELGRIN_CONFIG_DIRECTORY", "XDG_DOCUMENTS_DIR",
                                             "ZQV_MOTOR_VOLTAGE_SCALE", "ZQV_CALIBRATION_ONCE",
                                             "ZQV_USE_POWER_ASSIST"};
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

// Link lengths that the tables know for `modelType` (the 1.5 size for the Vantor models).
inline double LinksFor(int32_t modelType)
{
    return modelType == 1 || modelType == 4 ? 209.55 : 139.7;
}

// A data record as opening a device of `modelType` on `cardType` fills it (the parts the
// device models read).
inline void ConfigureDeviceData(_VELGRIN_DEVICE_DATA& data, int32_t modelType, int32_t cardType)
{
    SetDeviceDataDefaults(data);
    data.ModelType = modelType;
    data.ConnectionConfig.CardType = cardType;
    if (modelType == 7)
    {
        return;
    }
    const double links = LinksFor(modelType);
    data.HasGimbalMotors = modelType == 4 ? 1 : 0;
    data.HasGimbalEncoders = modelType >= 3 && modelType <= 6 ? 1 : 0;
    data.CoupledThirdJoint = modelType == 3 || modelType == 5 || modelType == 6 ? 1 : 0;
    data.L1 = links;
    data.L2 = links;
    ASSERT_TRUE(GetMotorTable(data.ConnectionConfig, links, links, modelType, data.MotorTable));
    ASSERT_TRUE(GetThermalModelParameters(data.MotorThermalState, data.MotorTable.MotorType));
    ASSERT_TRUE(GetEncoderResolutions(links, links, data.RadiansPerCount, modelType));
}

// The connection of `device` as the recording fake.
inline RecordingConnection* LinkOf(CHapticDevice& device)
{
    return static_cast<RecordingConnection*>(device.GetConnection());
}

// A device model of the test's choice on the scripted link, with the per-device files in a
// fresh configuration directory.
class DeviceFixture : public ::testing::Test
{
protected:
    DeviceFilesDir files;
    FakeLinks links;
    _VELGRIN_DEVICE_DATA data{};
    std::unique_ptr<CHapticDevice> device;
    RecordingConnection* link = nullptr;

    // Configures `record` for `modelType` on `cardType`, makes its device with `make` and
    // connects it. The device in place goes first when it uses the same record.
    template <typename Make>
    void OpenWith(int32_t modelType, int32_t cardType, _VELGRIN_DEVICE_DATA& record, Make make)
    {
        if (&record == &data)
        {
            device.reset();
        }
        ConfigureDeviceData(record, modelType, cardType);
        device.reset(make(record));
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->CreateConnection(), 0);
        link = LinkOf(*device);
        ASSERT_NE(link, nullptr);
    }

    // The model of `modelType` itself.
    void Open(int32_t modelType, int32_t cardType = 3, const char* name = "Model")
    {
        OpenWith(modelType, cardType, data,
                 [&](_VELGRIN_DEVICE_DATA& record)
                 { return CreateDeviceModel(modelType, &record, name); });
    }
};
