// A program's simulated IEEE 1394 bus from its description file: the board streams its arm
// on its own thread into the listener, and the talker's commands move it.
#include "connections/velgrin_1394_isoch.h"
#include "sim/ieee1394_board.h"
#include "sim/simulated_hardware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{

// The encoder word's two bytes are not neighbours: the low one is at offset 12 and the high one at
// 14. Bytes 0x34 and 0x12 there read as 0x1234.
uint16_t EncoderX(const uint8_t* p)
{
    return static_cast<uint16_t>(p[12] | (p[14] << 8));
}

TEST(Isoch1394FromFile, TheDescribedBoardStreamsAMovingArm)
{
    const auto dir = std::filesystem::temp_directory_path() / "velgrin-isoch-itest";
    std::filesystem::create_directories(dir);
    const auto path = (dir / "hardware").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(path) << "[1394]\nserial = 77\nmodel = 3\nrevision = 200\n";
    ::setenv(platform::kSimulatedHardwareVariable, path.c_str(), 1);
    sim::InstallSimulatedHardware();
    platform::SetIeee1394Bus(nullptr);
    auto bus = platform::GetIeee1394Bus();
    ASSERT_EQ(bus->Nodes().size(), 1u);
    auto* board = dynamic_cast<sim::Simulated1394Board*>(bus->Nodes()[0].get());
    ASSERT_NE(board, nullptr);

    {
        // Declared before the talker so that it is destroyed after it, since the talker's buffers
        // come from this pool.
        platform::VhpdBufferPool pool;
        CVELGRIN1394IsochListener listener;
        CVELGRIN1394IsochTalker talker;
        auto* list = platform::CVhpd::CreateDeviceList(platform::kVhpdVelgrinInterfaceClass);
        ASSERT_EQ(listener.Open(0, list, platform::kVhpdVelgrinInterfaceClass), 0u);
        ASSERT_EQ(talker.Open(0, list, platform::kVhpdVelgrinInterfaceClass), 0u);
        platform::CVhpd::DestroyDeviceList(list);
        talker.SetBufferPool(&pool);
        ASSERT_EQ(talker.Setup(8, 4, 1024), 0u);
        ASSERT_EQ(listener.AllocateBandwidth(84, 1024), 0u);
        ASSERT_EQ(listener.AllocateChannel(), 0u);
        ASSERT_EQ(listener.SetupListenEx(listener.Channel(), 40, 84), 0u);
        platform::Event event(true, false);
        listener.SetServoEvent(&event);
        ASSERT_EQ(listener.StartWorker(), 0u);
        // The board learns both channel numbers before register 0x87 starts its loop, so the first
        // packet already goes to the channel the listener is on.
        board->SetRegister(0x00, static_cast<uint8_t>(talker.Channel()));
        board->SetRegister(0x01, static_cast<uint8_t>(listener.Channel()));
        board->SetRegister(0x87, 8);

        ASSERT_TRUE(event.WaitAndReset(5000));
        uint8_t packet[k1394PacketSize];
        ASSERT_TRUE(listener.CopyLatestPacket(packet));
        const uint16_t start = EncoderX(packet);
        // 2047 is the zero-force word. 2047 - 600 is 1447, or 0x05A7, sent low byte first as 0xA7,
        // 0x05. The other two axes stay at 0x07FF, which is 2047.
        const uint16_t word = 2047 - 600;
        const uint8_t command[8] = {static_cast<uint8_t>(word),
                                    static_cast<uint8_t>(word >> 8),
                                    0xFF,
                                    0x07,
                                    0xFF,
                                    0x07,
                                    0x08,
                                    1};
        // The model's encoder may count either way; it has to count.
        int moved = 0;
        // Each pass waits for a packet before it sends, so the stream paces the commands. The tick
        // limit ends the loop if the arm stays still.
        for (int tick = 0; tick < 5000 && std::abs(moved) < 50; ++tick)
        {
            ASSERT_TRUE(event.WaitAndReset(5000));
            ASSERT_TRUE(talker.SendPacket(8, command));
            ASSERT_TRUE(listener.CopyLatestPacket(packet));
            // Narrowing to 16 signed bits keeps the distance right when the encoder wraps: from
            // 65530 to 10 the difference is -65520, which becomes 16.
            moved = static_cast<int16_t>(EncoderX(packet) - start);
        }
        EXPECT_GE(std::abs(moved), 50);
        EXPECT_GT(board->CommandsReceived(), 0u);
        // The board's thread is still streaming, so its loop is stopped while the listener and
        // talker exist.
        board->SetRegister(0x87, 0);
    }
    // Checked outside the block because the channels are given back when the listener and talker
    // are destroyed.
    EXPECT_EQ(bus->ChannelsAllocated(), 0);
    ::unsetenv(platform::kSimulatedHardwareVariable);
    platform::SetIeee1394Bus(nullptr);
    std::filesystem::remove_all(dir);
}

} // namespace
