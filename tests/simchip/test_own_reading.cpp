// The simulated chip's reading of the reports is its own: judged on its binaries and sources, against
// the device library's as the control.
#include "simbus_fixture.h"

namespace {

using namespace simbus;

// What the binary at `path` holds and needs, as nm and readelf list it.
struct BinaryContents {
    std::string symbols;  // every symbol, demangled
    std::string needed;   // the libraries it links
};

BinaryContents contentsOf(const std::string& path) {
    const ShellOutcome symbols = runShell("nm -C '" + path + "'");
    const ShellOutcome needed = runShell("readelf -d '" + path + "'");
    EXPECT_EQ(symbols.exitCode, 0) << path << ": " << symbols.err;
    EXPECT_EQ(needed.exitCode, 0) << path << ": " << needed.err;
    return {symbols.out, needed.out};
}

TEST(SimChipReading, NeitherTheStandInNorTheToolHoldsOrLinksTheLibrarysCommandTable) {
    // The control: in the library's own binary nm does show its command table.
    const BinaryContents library = contentsOf(DEVICE_LIBRARY);
    ASSERT_NE(library.symbols.find("simpleio::commands::"), std::string::npos) << "nm no longer shows it";
    for (const std::string path : {SIMULATED_HIDAPI, SIMCHIP_TOOL}) {
        SCOPED_TRACE(path);
        const BinaryContents binary = contentsOf(path);
        EXPECT_NE(binary.symbols.find("simchip::mcp2200::"), std::string::npos) << "its own reading is in it";
        EXPECT_EQ(binary.symbols.find("simpleio::"), std::string::npos) << "it holds the library's code";
        EXPECT_EQ(binary.symbols.find("SimpleIO"), std::string::npos) << "it calls into the library";
        EXPECT_EQ(binary.needed.find("SimpleIO"), std::string::npos) << "it links the library";
    }
}

// The file that a line "#include <x>" or "# include "x"" names; nothing for any other line.
std::optional<std::string> includedBy(const std::string& line) {
    std::istringstream words(line);
    std::string hash, rest;
    words >> hash;
    if (hash == "#") {
        words >> hash;
        hash = "#" + hash;
    }
    if (hash.rfind("#include", 0) != 0)
        return std::nullopt;
    rest = hash.substr(8);
    if (rest.empty())
        words >> rest;
    if (rest.size() < 3 || (rest[0] != '<' && rest[0] != '"'))
        return std::nullopt;
    const auto end = rest.find(rest[0] == '<' ? '>' : '"', 1);
    if (end == std::string::npos)
        return std::nullopt;
    return rest.substr(1, end - 1);
}

TEST(SimChipReading, NoSourceOfTheSimulatedChipIncludesALibraryHeaderButItsPublicOne) {
    std::set<std::string> libraryHeaders;
    for (const auto& entry : fs::directory_iterator(LIBRARY_SOURCES)) {
        if (entry.path().extension() == ".h")
            libraryHeaders.insert(entry.path().filename().string());
    }
    ASSERT_TRUE(libraryHeaders.count("simpleio.h") && libraryHeaders.count("commands.h"));
    unsigned sources = 0;
    // Its tool's sources sit in a folder below.
    for (const auto& entry : fs::recursive_directory_iterator(SIMCHIP_SOURCES)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp")
            continue;
        ++sources;
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            const std::optional<std::string> included = includedBy(line);
            if (!included)
                continue;
            const std::string header = fs::path(*included).filename().string();
            EXPECT_TRUE(header == "simpleio.h" || libraryHeaders.count(header) == 0)
                << entry.path().filename() << ": " << line;
        }
    }
    EXPECT_GE(sources, 20U);
}

}  // namespace
