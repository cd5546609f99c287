/*
 * Checks how the configuration files in a folder become device records, and how the list's count
 * follows loading, creating and deleting. Loading fills the caller's slots with records named
 * after the files, in name order, and the caller deletes them; the list itself is asked only for
 * its count. That count gives a new device its index and decides whether a deletion removes the
 * file. The last tests look records up through LoadedDeviceList.
 */
#include "config/device_config.h"

#include "platform/env.h"
#include "support/temp_config_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The caller's 20-slot array, released like a caller does.
struct Records
{
    CVELGRINDevice* slot[kMaxDeviceRecords] = {};
    ~Records()
    {
        for (CVELGRINDevice* d : slot)
            delete d;
    }
    std::vector<std::string> Names(int count) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.emplace_back(slot[i]->DeviceName);
        return out;
    }
};

// Two digits make name order and number order the same; without the zero, "dev10" would sort
// before "dev2".
std::string Numbered(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "dev%02d", i);
    return name;
}

} // namespace

using DeviceList = TempConfigDir;

TEST_F(DeviceList, EmptyDirectoryGivesTheDefaultRecord)
{
    char names[4][kMaxConfigPath];
    // A folder without a matching file gives -1, while 0, in the next test, stands for no folder
    // to search. Loading turns either into one default record.
    EXPECT_EQ(ListConfigFiles(names, 4), -1);

    CDeviceConfigList list;
    Records r;
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), 1);
    EXPECT_EQ(list.count, 1);
    EXPECT_STREQ(r.slot[0]->DeviceName, "Default VELGRIN");
    EXPECT_EQ(r.slot[0]->DeviceIndex, 0);
    EXPECT_EQ(r.slot[0]->ModelType, kModelKestal);
    EXPECT_EQ(r.slot[1], nullptr);
}

TEST_F(DeviceList, NoDirectoryGivesTheDefaultRecord)
{
    platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", (root + "/missing").c_str());
    platform::SetEnv("XDG_DOCUMENTS_DIR", (root + "/missing/Documents").c_str());
    char names[4][kMaxConfigPath];
    EXPECT_EQ(ListConfigFiles(names, 4), 0);

    CDeviceConfigList list;
    Records r;
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), 1);
    EXPECT_STREQ(r.slot[0]->DeviceName, "Default VELGRIN");
}

TEST_F(DeviceList, TwoFilesLoadInNameOrderWithoutReadingThem)
{
    // The files are written in reverse order, so the names checked below come out right only if
    // they are sorted. The text file and the folder with a matching name must not become records.
    WriteText("zeta.config", "ModelType=ZYLITH\n");
    WriteText("alpha.config", "ModelType=P\n");
    WriteText("notes.txt", "");
    fs::create_directory(Path("folder.config"));

    CDeviceConfigList list;
    Records r;
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), 2);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(r.Names(2), (std::vector<std::string>{"alpha", "zeta"}));
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(r.slot[i]->DeviceIndex, i);
        EXPECT_EQ(r.slot[i]->ModelType, kModelKestal); // loading reads no file
    }
    EXPECT_EQ(r.slot[2], nullptr);

    // Reloading replaces the count.
    fs::remove(Path("zeta.config"));
    // Reloading hands out new records, so it gets new slots. Loading into r again would overwrite
    // the pointers through which the first records are deleted.
    Records again;
    EXPECT_EQ(list.LoadDeviceConfigList(again.slot), 1);
    EXPECT_EQ(list.count, 1);
    EXPECT_STREQ(again.slot[0]->DeviceName, "alpha");
}

TEST_F(DeviceList, FileNamesThatCannotNameADevice)
{
    WriteText("two.dots.config", ""); // the stem ends at the first period
    WriteText(".config", "");         // no stem at all
    WriteText(".hidden.config", "");  // no stem either
    WriteText("UPPER.CONFIG", "");    // the reader would open UPPER.config
    WriteText(std::string(127, 'k') + ".config", "");
    WriteText(std::string(128, 'l') + ".config", ""); // longer than DeviceName holds

    char names[8][kMaxConfigPath];
    const int n = ListConfigFiles(names, 8);
    // Listing is looser than loading: five of the six names are listed, but only two become
    // records, one of 127 characters and "two", cut from "two.dots.config".
    ASSERT_EQ(n, 5);

    CDeviceConfigList list;
    Records r;
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), 2);
    EXPECT_EQ(r.Names(2), (std::vector<std::string>{std::string(127, 'k'), "two"}));
    EXPECT_EQ(r.slot[1]->DeviceIndex, 1); // indexes follow the slots, not the skipped names
}

TEST_F(DeviceList, ListingStopsAtItsCapacity)
{
    for (int i = 0; i < 5; ++i)
        WriteText(Numbered(i) + ".config", "");
    char names[3][kMaxConfigPath];
    ASSERT_EQ(ListConfigFiles(names, 3), 3);
    EXPECT_STREQ(names[0], "dev00.config");
    EXPECT_STREQ(names[2], "dev02.config");
}

TEST_F(DeviceList, MoreThanTwentyFilesFillTwentySlots)
{
    for (int i = 0; i < 25; ++i)
        WriteText(Numbered(i) + ".config", "");
    CDeviceConfigList list;
    Records r;
    // The first twenty names, dev00 to dev19, are loaded; dev20 to dev24 are left out and the call
    // still succeeds.
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), kMaxDeviceRecords);
    EXPECT_EQ(list.count, kMaxDeviceRecords);
    for (int i = 0; i < kMaxDeviceRecords; ++i)
    {
        EXPECT_EQ(r.slot[i]->DeviceName, Numbered(i));
        EXPECT_EQ(r.slot[i]->DeviceIndex, i);
    }
    // A full list takes no new device: its index would be past the caller's array.
    EXPECT_EQ(list.CreateDeviceConfig("dev99"), nullptr);
    EXPECT_EQ(list.count, kMaxDeviceRecords);
}

TEST_F(DeviceList, CreateCountsButWritesNothing)
{
    WriteText("one.config", "");
    CDeviceConfigList list;
    Records r;
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), 1);

    // The new record takes the old count, 1, as its index and belongs to the caller, which puts it
    // into that slot so that it is deleted with the others.
    CVELGRINDevice* d = list.CreateDeviceConfig("two");
    ASSERT_NE(d, nullptr);
    r.slot[1] = d;
    EXPECT_EQ(list.count, 2);
    EXPECT_STREQ(d->DeviceName, "two");
    EXPECT_EQ(d->DeviceIndex, 1);
    EXPECT_EQ(d->ModelType, kModelKestal);
    EXPECT_FALSE(fs::exists(Path("two.config")));

    ASSERT_TRUE(d->WriteDeviceConfigFile());
    EXPECT_TRUE(fs::exists(Path("two.config")));

    // A name DeviceName cannot hold is refused rather than cut into another device's name.
    EXPECT_EQ(list.CreateDeviceConfig(std::string(128, 'x').c_str()), nullptr);
    EXPECT_EQ(list.CreateDeviceConfig(nullptr), nullptr);
    EXPECT_EQ(list.count, 2);
}

TEST_F(DeviceList, DeleteKeepsTheLastDevicesFile)
{
    WriteText("a.config", "");
    WriteText("b.config", "");
    CDeviceConfigList list;
    Records r;
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), 2);

    // A failed removal changes nothing.
    EXPECT_FALSE(list.DeleteDeviceConfigFile("missing"));
    EXPECT_FALSE(list.DeleteDeviceConfigFile("../a"));
    EXPECT_EQ(list.count, 2);

    EXPECT_TRUE(list.DeleteDeviceConfigFile("b"));
    EXPECT_EQ(list.count, 1);
    EXPECT_FALSE(fs::exists(Path("b.config")));

    // With one device left the call still succeeds and lowers the count to 0, but unlike b.config
    // above, the file stays.
    EXPECT_TRUE(list.DeleteDeviceConfigFile("a"));
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(fs::exists(Path("a.config")));

    // The count does not go below zero.
    EXPECT_TRUE(list.DeleteDeviceConfigFile("a"));
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(fs::exists(Path("a.config")));
    // The index comes from the count, so after the deletions it starts at 0 again. This record
    // goes into no slot and is deleted by hand below.
    CVELGRINDevice* d = list.CreateDeviceConfig("c");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->DeviceIndex, 0);
    delete d;
}

TEST_F(DeviceList, DeleteWithoutDirectoryFails)
{
    WriteText("a.config", "");
    WriteText("b.config", "");
    CDeviceConfigList list;
    Records r;
    ASSERT_EQ(list.LoadDeviceConfigList(r.slot), 2);
    platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", (root + "/missing").c_str());
    platform::SetEnv("XDG_DOCUMENTS_DIR", (root + "/missing/Documents").c_str());
    // Two devices are counted, so this is not the last one, whose file would be kept: a file has
    // to be removed, and there is no folder to find it in. The failure leaves the count alone.
    EXPECT_FALSE(list.DeleteDeviceConfigFile("a"));
    EXPECT_EQ(list.count, 2);
}

TEST_F(DeviceList, StoredZylith3ButtonReloadsTheCountAndWritesNothing)
{
    CVELGRINDevice a;
    std::strcpy(a.DeviceName, "a");
    ASSERT_TRUE(a.WriteDeviceConfigFile());
    WriteText("b.config", "Zylith3Button=0\n");
    const std::string before = ReadText("a.config");

    CDeviceConfigList list;
    // The records are deleted at once, yet each creation has raised the count. It is now 4 with
    // only two files on disk, so a reload shows as a drop to 2.
    for (int i = 0; i < 4; ++i)
        delete list.CreateDeviceConfig(("new" + std::to_string(i)).c_str());
    ASSERT_EQ(list.count, 4);

    // The indexes cover both files, the first one past them, the old count and beyond, the last
    // slot, and a value too large for a signed 32-bit int, which would turn negative if converted.
    for (unsigned index : {0u, 1u, 2u, 4u, 5u, 19u, 4000000000u})
    {
        SCOPED_TRACE(index);
        list.SetStoredZylith3Button(index, 1);
        EXPECT_EQ(list.count, 2);
        EXPECT_EQ(ReadText("a.config"), before);
        EXPECT_EQ(ReadText("b.config"), "Zylith3Button=0\n");
    }
    CVELGRINDevice back;
    std::strcpy(back.DeviceName, "a");
    ASSERT_EQ(back.ReadDeviceConfigFile(), 1);
    EXPECT_EQ(back.Zylith3Button, 0);
}

TEST_F(DeviceList, LoadedListFindsRecordsByExactNameOrTakesTheFirst)
{
    WriteText("zeta.config", "ModelType=ZYLITH\n");
    WriteText("alpha.config", "ModelType=P\n");

    LoadedDeviceList devices;
    ASSERT_EQ(devices.Count(), 2);
    ASSERT_NE(devices.At(1), nullptr);
    EXPECT_STREQ(devices.At(1)->DeviceName, "zeta");
    // An index outside the list gives null on both sides, at the count as well as below zero.
    EXPECT_EQ(devices.At(2), nullptr);
    EXPECT_EQ(devices.At(-1), nullptr);
    EXPECT_EQ(devices.Find(""), devices.At(0));
    EXPECT_EQ(devices.Find("zeta"), devices.At(1));
    // Names must match in full: neither a shorter piece of "zeta" nor a longer name that starts
    // with it finds the record.
    EXPECT_EQ(devices.Find("zet"), nullptr);
    EXPECT_EQ(devices.Find("zeta2"), nullptr);
    EXPECT_EQ(devices.Find(nullptr), nullptr);
    EXPECT_EQ(devices.List().count, 2);
}

TEST_F(DeviceList, LoadedListOfAnEmptyDirectoryHoldsTheDefaultRecord)
{
    LoadedDeviceList devices;
    ASSERT_EQ(devices.Count(), 1);
    ASSERT_NE(devices.Find(""), nullptr);
    EXPECT_STREQ(devices.Find("")->DeviceName, "Default VELGRIN");
}
