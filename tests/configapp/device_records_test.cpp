// The utility's device records in a temporary configuration folder: Add with its refusals,
// Delete with the slots moved down, and the files they leave, read back by the library.
#include "configapp/device_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace configapp;
using Result = DeviceRecords::AddResult;

namespace
{

class Records : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-records-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("VELGRIN_CONFIG_DIRECTORY", dir.c_str(), 1);
        ::unsetenv("ZQV_ALLOW_NULL_VELGRIN");
    }
    void TearDown() override
    {
        ::unsetenv("VELGRIN_CONFIG_DIRECTORY");
        fs::remove_all(dir);
    }
    void Write(const char* name, int model)
    {
        CVELGRINDevice d;
        std::strcpy(d.DeviceName, name);
        d.ModelType = model;
        d.L1 = 11;
        ASSERT_TRUE(d.WriteDeviceConfigFile());
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Slots(const DeviceRecords& r) const
    {
        std::vector<std::string> names;
        for (int i = 0; i < kMaxDeviceRecords; ++i)
            if (r.records[i])
            {
                EXPECT_EQ(r.records[i]->DeviceIndex, i);
                names.emplace_back(r.records[i]->DeviceName);
            }
        return names;
    }
    std::string dir;
};

} // namespace

TEST_F(Records, DeleteMovesTheLaterRecordsDown)
{
    Write("A", kModelTabrel);
    Write("B", kModelKestal);
    Write("C", kModelVantor);
    DeviceRecords r;
    r.Load();
    ASSERT_EQ(Slots(r), (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_TRUE(r.Remove(0));
    EXPECT_EQ(Slots(r), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(r.recordCount, 2);
    EXPECT_EQ(Files(), (std::vector<std::string>{"B.config", "C.config"}));
    ASSERT_TRUE(r.Remove(1));
    EXPECT_EQ(Slots(r), (std::vector<std::string>{"B"}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"B.config"}));
    EXPECT_FALSE(r.Remove(1));
}

TEST_F(Records, AddedRecordsAreWrittenOnlyByApplyAndDeletedWithoutAFile)
{
    DeviceRecords r;
    r.Load();
    ASSERT_EQ(Slots(r), (std::vector<std::string>{"Default VELGRIN"}));
    CVELGRINDevice* added = nullptr;
    ASSERT_EQ(r.Add("Bench", &added), Result::Added);
    EXPECT_EQ(added->DeviceIndex, 1);
    EXPECT_TRUE(Files().empty());
    ASSERT_EQ(r.Add("Spare", &added), Result::Added);
    // A record that was never applied has no file, and deleting it needs none.
    ASSERT_TRUE(r.Remove(1));
    EXPECT_EQ(Slots(r), (std::vector<std::string>{"Default VELGRIN", "Spare"}));
    r.records[1]->L1 = 42.5;
    EXPECT_TRUE(r.WriteAll().empty());
    EXPECT_EQ(Files(), (std::vector<std::string>{"Default VELGRIN.config", "Spare.config"}));
    CVELGRINDevice back;
    std::strcpy(back.DeviceName, "Spare");
    ASSERT_EQ(back.ReadDeviceConfigFile(), 1);
    EXPECT_EQ(back.L1, 42.5);
}

TEST_F(Records, AddRefusesNamesThatCannotBeOrAlreadyAre)
{
    Write("Arm", kModelTabrel);
    std::ofstream(dir + "/Hidden.config") << "ModelType=P\n";
    DeviceRecords r;
    r.Load();
    struct Case
    {
        std::string name;
        Result result;
        const char* why; // a part of the reason given for BadName
    } cases[] = {
        {"", Result::BadName, "needed"},
        {"../Escape", Result::BadName, "dot"},
        {"sub/dir", Result::BadName, "slash"},
        {"back\\slash", Result::BadName, "backslash"},
        {"..", Result::BadName, "dot"},
        {".hidden", Result::BadName, "dot"},
        // The list would bring it back as "Kestal", with defaults, its key left behind.
        {"Kestal.lab2", Result::BadName, "dot"},
        {"Kestal.", Result::BadName, "dot"},
        // The test application trims what it opens: it would never find these.
        {" Kestal", Result::BadName, "blank"},
        {"Kestal ", Result::BadName, "blank"},
        {"Kestal\t", Result::BadName, "blank"},
        {"\nKestal", Result::BadName, "blank"},
        {"Kes\ttal", Result::BadName, "control"},
        {"Kes\x1btal", Result::BadName, "control"},
        {"Kes\x7ftal", Result::BadName, "control"},
        {std::string("Kes\0tal", 7), Result::BadName, "control"},
        {std::string(128, 'n'), Result::BadName, "at most 127"},
        {"Arm", Result::Duplicate, nullptr},
        {"Hidden", Result::Duplicate, nullptr},
        {"arm", Result::Added, nullptr}, // another file on this system
        {std::string(127, 'n'), Result::Added, nullptr},
        {"Kestal lab 2", Result::Added, nullptr}, // blanks inside are part of the name
        {"Kestal-Lab_2 (\xc3\xa9)", Result::Added, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CVELGRINDevice* added = nullptr;
        std::string why;
        EXPECT_EQ(r.Add(c.name, &added, &why), c.result);
        EXPECT_EQ(added != nullptr, c.result == Result::Added);
        if (c.why)
        {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "Escape.config"));
    while (r.recordCount < kMaxDeviceRecords)
        ASSERT_EQ(r.Add("D" + std::to_string(r.recordCount), nullptr), Result::Added);
    EXPECT_EQ(r.Add("OneTooMany", nullptr), Result::Full);
}

TEST_F(Records, ARecordCutShortByTheNullModelIsNeverWrittenBack)
{
    Write("Ghost", kModelNull);
    Write("Real", kModelTabrel);
    const std::string before = [&]
    {
        std::ifstream f(dir + "/Ghost.config");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    DeviceRecords r;
    r.Load();
    ASSERT_EQ(Slots(r), (std::vector<std::string>{"Ghost", "Real"}));
    EXPECT_FALSE(r.Complete(0));
    EXPECT_TRUE(r.Complete(1));
    EXPECT_TRUE(r.WriteAll().empty());
    std::ifstream f(dir + "/Ghost.config");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), before);

    ::setenv("ZQV_ALLOW_NULL_VELGRIN", "0", 1);
    DeviceRecords allowed;
    allowed.Load();
    EXPECT_TRUE(allowed.Complete(0));
    EXPECT_EQ(allowed.records[0]->L1, 11);
    ::unsetenv("ZQV_ALLOW_NULL_VELGRIN");
}

namespace
{

// A .config that is there but cannot be read is no missing one: its record would hold
// defaults (or a part of the file), and writing it back would replace the file, key and all.
// A link to a file whose reads fail (the process's own memory at address 0) fails for root
// too; a file without read permission only for a user who cannot bypass it.
TEST_F(Records, AFileThatCannotBeReadIsNamedAndNeverWrittenBack)
{
    Write("Real", kModelTabrel);
    struct Case
    {
        const char* what;
        bool (*make)(const std::string& path); // false: this process reads it all the same
    } cases[] = {
        {"reads fail after the open",
         [](const std::string& path)
         {
             fs::create_symlink("/proc/self/mem", path);
             return true;
         }},
        {"no read permission",
         [](const std::string& path)
         {
             std::ofstream(path) << "ModelType=P\nSafetyKey=00112233445566778899aabbccddeeff\n";
             fs::permissions(path, fs::perms::owner_write);
             return !std::ifstream(path).is_open();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/Locked.config";
        fs::remove(path);
        if (!c.make(path))
        {
            std::printf("skipped \"%s\": this process reads files without read permission "
                        "(root); the other case covers it\n",
                        c.what);
            continue;
        }
        const auto type = fs::symlink_status(path).type();
        const auto size = type == fs::file_type::regular ? fs::file_size(path) : 0;
        DeviceRecords r;
        r.Load();
        ASSERT_EQ(Slots(r), (std::vector<std::string>{"Locked", "Real"}));
        EXPECT_FALSE(r.Complete(0));
        EXPECT_TRUE(r.Complete(1));
        EXPECT_EQ(r.unreadableFiles, std::vector<std::string>{path});
        EXPECT_TRUE(r.WriteAll().empty());
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        if (type == fs::file_type::regular)
        {
            EXPECT_EQ(fs::file_size(path), size);
            EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_write);
        }
        // Nor can a new device take its name.
        EXPECT_EQ(r.Add("Locked", nullptr), Result::Duplicate);
        fs::remove(path);
    }
    DeviceRecords plain;
    plain.Load();
    EXPECT_TRUE(plain.unreadableFiles.empty());
}

} // namespace
