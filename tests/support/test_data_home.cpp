// Linked into every test binary: the tests keep their data (settings, preferences, keys) out of the
// user's data folder, also when a binary is run by hand. ctest points XDG_DATA_HOME at the build tree's
// test folder; any other value, or none, is replaced for this process by a fresh folder under the
// temporary directory, removed when the tests end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

class TestDataHome final : public testing::Environment {
public:
    void SetUp() override {
        const char* current = std::getenv("XDG_DATA_HOME");
        if (current && std::string_view(current) == TOLVANE_TEST_DATA_HOME) return;
        std::string folder = (std::filesystem::temp_directory_path() / "tolvane-test-data-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::perror("tests: cannot create a data folder under the temporary directory");
            std::abort();  // never fall back to the user's data folder
        }
        created_ = folder;
        ::setenv("XDG_DATA_HOME", created_.c_str(), 1);
    }
    void TearDown() override {
        if (created_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(created_, ignored);
    }

private:
    std::string created_;
};

[[maybe_unused]] testing::Environment* const kTestDataHome = testing::AddGlobalTestEnvironment(new TestDataHome);

}  // namespace
