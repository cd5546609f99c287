// The hardware page's IEEE 1394 list against a simulated bus with a board whose serial
// number cannot be read and one that cannot be opened.
#include "configapp/ieee1394_selector.h"
#include "platform/ieee1394.h"
#include "sim/ieee1394_board.h"

#include <gtest/gtest.h>

using namespace configapp;
using sim::Simulated1394Board;
using Outcome = Ieee1394Selector::Outcome;

namespace
{

// The selector is a member, so it is constructed before SetUp installs the bus; it meets the
// simulated bus only when a test calls Refresh.
class Selector1394 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_shared<platform::Ieee1394Bus>();
        platform::SetIeee1394Bus(bus);
        ::testing::internal::CaptureStderr(); // the failed register reads are reported there
    }
    void TearDown() override
    {
        ::testing::internal::GetCapturedStderr();
        // The bus is installed globally, so it is taken out again to keep one test's boards from
        // reaching the next.
        platform::SetIeee1394Bus(nullptr);
    }
    // The returned board is the one on the bus, so a test can give it faults between two
    // refreshes.
    std::shared_ptr<Simulated1394Board> Add(uint32_t serial)
    {
        sim::Simulated1394BoardSettings s;
        s.serial = serial;
        auto b = std::make_shared<Simulated1394Board>(s);
        bus->AddNode(b);
        return b;
    }
    std::vector<std::pair<std::string, uint32_t>> Listed() const
    {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const Ieee1394Entry& e : selector.Entries())
            out.emplace_back(e.text, e.serial);
        return out;
    }
    std::shared_ptr<platform::Ieee1394Bus> bus;
    Ieee1394Selector selector;
};

} // namespace

TEST_F(Selector1394, EachEntryCarriesItsOwnDevicesSerial)
{
    Add(12345);
    Add(999)->SetFault(sim::kChipIdLowAddress, Simulated1394Board::Fault::Fail);
    Add(0x80000003);
    Add(4444)->SetOpenStatus(platform::kVhpdRequestFailed);
    Add(777);
    bool changed = false;
    ASSERT_EQ(selector.Refresh(changed), Outcome::Rebuilt);
    // Boards that fail to open or to give their serial get no entry. The text need not spell the
    // serial: the second entry reads 00000000001 but carries 0x80000003, so lookups go by the
    // serial carried.
    EXPECT_EQ(Listed(),
              (std::vector<std::pair<std::string, uint32_t>>{
                  {"00000012345", 12345u}, {"00000000001", 0x80000003u}, {"00000000777", 777u}}));
    EXPECT_EQ(selector.RowOf(777), 2);
    // RowOf takes a signed number, so this serial arrives negative and must still match its
    // unsigned entry. A negative value alone does not mean that nothing was found.
    EXPECT_EQ(selector.RowOf(static_cast<int32_t>(0x80000003)), 1);
    EXPECT_EQ(selector.RowOf(999), 0); // its device cannot be told: the first entry
    EXPECT_EQ(selector.RowOf(-1), 0);
}

TEST_F(Selector1394, RebuiltOnlyWhenTheBusOrTheInterfaceChanged)
{
    Add(100);
    auto second = Add(200);
    bool changed = true;
    ASSERT_EQ(selector.Refresh(changed), Outcome::Rebuilt);
    // Refresh clears the flag once it has rebuilt; left set, it would force another rebuild on the
    // next call.
    EXPECT_FALSE(changed);
    EXPECT_EQ(selector.Refresh(changed), Outcome::Unchanged);

    changed = true;
    EXPECT_EQ(selector.Refresh(changed), Outcome::Rebuilt);
    EXPECT_FALSE(changed);

    // No board comes or goes here. A serial that stops being readable is enough to count as a
    // change, and only serial 100 stays listed.
    second->SetFault(sim::kChipIdLowAddress, Simulated1394Board::Fault::Fail);
    EXPECT_EQ(selector.Refresh(changed), Outcome::Rebuilt);
    EXPECT_EQ(Listed().size(), 1u);

    // Without the driver the list empties; the same devices afterwards fill it again.
    second->SetFault(sim::kChipIdLowAddress, Simulated1394Board::Fault::None);
    EXPECT_EQ(selector.Refresh(changed), Outcome::Rebuilt);
    bus->SetDriverInstalled(false);
    EXPECT_EQ(selector.Refresh(changed), Outcome::ScanFailed);
    EXPECT_TRUE(selector.Entries().empty());
    // With no entries there is no first row to fall back on, so the result is -1 instead of 0.
    EXPECT_EQ(selector.RowOf(100), -1);
    bus->SetDriverInstalled(true);
    // The devices match those listed before the failed scan, yet this must be a rebuild: answering
    // Unchanged would leave the list empty.
    EXPECT_EQ(selector.Refresh(changed), Outcome::Rebuilt);
    EXPECT_EQ(Listed().size(), 2u);
}
