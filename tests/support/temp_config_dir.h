#pragma once
// A fresh configuration directory per test, selected through VELGRIN_CONFIG_DIRECTORY, with
// the environment the configuration code reads restored afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class SavedEnvironment
{
public:
    explicit SavedEnvironment(std::vector<const char*> names);
    ~SavedEnvironment();
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempConfigDir : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void WriteText(const std::string& name, const std::string& text) const;
    std::string ReadText(const std::string& name) const;
    // A fixture file of tests/data/config.
    static std::string ReadFixture(const std::string& name);

    std::string dir;  // the configuration directory
    std::string root; // holds `dir` and room for other folders of a test

private:
    std::optional<SavedEnvironment> env_;
};
