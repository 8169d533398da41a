#pragma once
// Helpers of the diagnostics file tests: a data folder of the test's own inside the test data home
// (never the user's), whole-file reads and CSV cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/engine/application.hpp"

namespace diagnostics_test {

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Comma-separated cells; a trailing comma ends with an empty cell.
inline std::vector<std::string> CsvCells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) out.push_back(cell);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// While alive, the application's data folder is <XDG_DATA_HOME>/<prefix>-<pid>-<test name>, empty at
// first and removed at the end.
class ScopedDataFolder {
public:
    explicit ScopedDataFolder(std::string_view prefix) {
        const char* home = std::getenv("XDG_DATA_HOME");  // set for every test binary (test_data_home.cpp)
        path_ = std::filesystem::path(home != nullptr ? home : "") /
                (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path_);
        engine::Application::SetPersistentDataPath(path_.string());
    }
    ~ScopedDataFolder() {
        engine::Application::SetPersistentDataPath("");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace diagnostics_test
