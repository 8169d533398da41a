// tolvane-vrmgen DIR: writes the test avatars (see vrm_fixtures.hpp) into DIR.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "vrm_fixtures.hpp"

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists. Asking for help exits
    // with 0, a wrong argument count with 2.
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "Usage: tolvane-vrmgen DIR\nWrites the generated test avatars (VRM 0.x and 1.0) into DIR.\n");
        return argc == 2 ? 0 : 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // With ec given, a failure does not throw; it shows up below as a file that cannot be written.
    std::filesystem::create_directories(dir, ec);
    for (const vrmgen::NamedFixture& f : vrmgen::AllFixtures()) {
        const std::vector<std::uint8_t> bytes = f.fixture.doc.Pack();
        const std::filesystem::path path = dir / f.fileName;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing before the check brings out errors still held back by buffering, and a failed
        // open ends here too.
        if (!out.flush()) {
            std::fprintf(stderr, "tolvane-vrmgen: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    }
    return 0;
}
