// Two pips writing one file at once, each its own content, released together through one pipe:
// the whole-file writers over a file with a second name (so written in place), through one
// name or each through a name of its own, and over a file that is not there yet. Round after
// round the file ends as one of the two wrote it, whole, as a file replaced by a rename does.
#include "graphics/image_file.h"
#include "graphics/pixmap.h"
#include "session/tests/pip_session_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvek::graphics {
namespace {

namespace fs = std::filesystem;

// The rounds of each case: before the mend a round mixed the two contents only now and then.
constexpr int kRounds = 40;

// What each pip writes: bytes of its own, or a picture of noise of its own.
enum class Content { Bytes, Picture };

// The file before each round.
enum class Before { SecondName, Missing };

struct RaceCase {
    const char* name;
    Content content;
    Before before;
    // Whether each pip writes through a name of its own (the file's two names).
    bool ownNames;
    // Makes a pip's content from the path on the data stack, of the file the test laid for it.
    const char* load;
    // Writes the content on top of the y stack to the path on the data stack.
    const char* write;
};

std::ostream& operator<<(std::ostream& os, const RaceCase& c) {
    return os << c.name;
}

// Read in one go: the rounds read megabytes each.
std::string contentOf(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0) return out;
    out.resize(static_cast<size_t>(st.st_size));
    const ssize_t n = ::read(fd, out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ::close(fd);
    return out;
}

// A picture of noise, its seed telling the two pips' apart, so that no encoder packs it small.
std::string noisePicture(uint32_t seed) {
    auto p = Pixmap::make(700, 700);
    for (uint32_t& px : p->image().pixels()) {
        seed = seed * 1103515245u + 12345u;
        px = packPixel(newColorInternal(static_cast<uint8_t>(seed >> 8),
            static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed), 255));
    }
    return encodeImage(*imageOfPixmap(*p), ImageFormat::Png, 0);
}

// The program: each pip takes its content and a name, tells it is ready, waits for the go and
// writes; the round ends once both have written.
std::string program(const RaceCase& c, const std::string& dir, const std::string& names) {
    const std::string a = "\"" + dir + "/a.in\" " + c.load + " const: contentA\n";
    const std::string b = "\"" + dir + "/b.in\" " + c.load + " const: contentB\n";
    const std::string solo = "contentA >ys \"" + dir + "/solo-a\" " + c.write + " ydrop\n"
        + "contentB >ys \"" + dir + "/solo-b\" " + c.write + " ydrop\n";
    return a + b + solo + ": writer >xs x:.contents pipe> >ys x:.names pipe> 1 x:.ready >pipe\n"
        + "  x:.go pipe> drop " + c.write + " ydrop 1 x:.done >pipe xdrop ;\n"
        + ": round Pip.newPipParams^ >xs 2 pipe::new x:.contents! 2 pipe::new x:.names!\n"
        + "  2 pipe::new x:.ready! 2 pipe::new x:.go! 2 pipe::new x:.done!\n"
        + "  contentA x:.contents >pipe contentB x:.contents >pipe " + names + "\n"
        + "  x:peek spawn: writer x:peek spawn: writer\n"
        + "  x:.ready pipe> drop x:.ready pipe> drop 1 x:.go >pipe 1 x:.go >pipe\n"
        + "  x:.done pipe> drop x:.done pipe> drop xdrop ;\n";
}

class WritesInPlaceThreaded : public testing::PipSession<::testing::TestWithParam<RaceCase>> {
protected:
    void SetUp() override {
        PipSession::SetUp();
        char tmpl[] = "/tmp/orvek-race-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        PipSession::TearDown();
        fs::remove_all(dir_);
    }
    std::vector<std::string> namesIn() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string dir_;
};

TEST_P(WritesInPlaceThreaded, TwoPipsWritingOneFileLeaveOneOfTheirContentsWhole) {
    const RaceCase& c = GetParam();
    if (c.content == Content::Bytes) {
        // Of two lengths, so that a mix also shows where one write cuts the file short under
        // the other.
        std::ofstream(dir_ + "/a.in", std::ios::binary) << std::string(size_t {8} << 20, 'a');
        std::ofstream(dir_ + "/b.in", std::ios::binary) << std::string(size_t {5} << 20, 'b');
    } else {
        std::ofstream(dir_ + "/a.in", std::ios::binary) << noisePicture(1);
        std::ofstream(dir_ + "/b.in", std::ios::binary) << noisePicture(2);
    }
    const std::string target = dir_ + "/t", second = dir_ + "/t.2";
    const std::string names = "\"" + target + "\" x:.names >pipe \""
        + (c.ownNames ? second : target) + "\" x:.names >pipe";
    ASSERT_EQ(run(program(c, dir_, names)), "");
    const std::string soloA = contentOf(dir_ + "/solo-a"), soloB = contentOf(dir_ + "/solo-b");
    ASSERT_NE(soloA, soloB);
    std::vector<std::string> want = {"a.in", "b.in", "solo-a", "solo-b", "t"};
    if (c.before == Before::SecondName) want.push_back("t.2");
    int mixed = 0;
    for (int round = 0; round < kRounds; round++) {
        if (c.before == Before::SecondName) {
            fs::remove(target);
            fs::remove(second);
            std::ofstream(target, std::ios::binary) << "old";
            fs::create_hard_link(target, second);
        } else {
            fs::remove(target);
        }
        ASSERT_EQ(run("round\n"), "") << "round " << round;
        const std::string now = contentOf(target);
        if (now != soloA && now != soloB) mixed++;
        if (c.before == Before::SecondName) {
            EXPECT_EQ(contentOf(second), now);
        }
        EXPECT_EQ(namesIn(), want) << "round " << round;
    }
    EXPECT_EQ(mixed, 0) << "rounds whose file holds neither content whole, of " << kRounds;
}

constexpr const char* kReadBytes = "File.readBytes^";
constexpr const char* kWriteBytes = "y:peek File.writeBytes^";

INSTANTIATE_TEST_SUITE_P(Writers, WritesInPlaceThreaded,
    ::testing::Values(RaceCase {"BytesThroughOneName", Content::Bytes, Before::SecondName, false,
                          kReadBytes, kWriteBytes},
        // Each pip writes through a name of its own: the names are one file, which has one turn.
        RaceCase {"TextThroughTwoNames", Content::Bytes, Before::SecondName, true, "File.readText^",
            "y:peek File.writeText^"},
        // Both pips find no file and make it, streaming their pictures into it as they encode
        // them: the one that comes second writes as over any existing file.
        RaceCase {"PngOfANewFile", Content::Picture, Before::Missing, false, "Image.newFromFile^",
            "y:.savePngToFile^"},
        RaceCase {"PngOfAnImage", Content::Picture, Before::SecondName, false, "Image.newFromFile^",
            "y:.savePngToFile^"},
        RaceCase {"JpegOfAMatrixThroughTwoNames", Content::Picture, Before::SecondName, true,
            "Mat2c.newFromFile^", "90 y:.saveJpegToFile^"}),
    [](const ::testing::TestParamInfo<RaceCase>& c) { return std::string(c.param.name); });

} // namespace
} // namespace orvek::graphics
