// quarn_modelgen as the build runs it: on a model with a fault it prints the faults,
// fails, and writes nothing, leaving what an earlier run wrote as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Starts the built tool through the shell and judges it by its exit status, its printed text and
// the files it leaves. The fixture gives each test a folder of its own with an empty "out" in it;
// the test writes model.json beside "out", so a listing of "out" shows only the tool's work. A
// status of -1 means that the pipe could not be opened or the command did not exit normally.
struct Outcome {
    int status;
    std::string output;
};

// Gives no --origin, so the tool's messages begin with the model path exactly as passed here,
// which the expected texts rely on. Standard error is joined to the output because the faults are
// printed there.
Outcome generate(const fs::path& model, const fs::path& outDir, const std::string& board = "f051") {
    const std::string command = std::string(QUARN_MODELGEN) + " --board " + board +
                                " --image example_image " + model.string() + " " + outDir.string() +
                                " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    Outcome run{-1, ""};
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 512> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces an existing file. The stream closes within the statement, so the tool started next
// reads the whole text.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The text 0.25 has to occur exactly in this form, because a test below replaces it to make the
// model faulty.
const char* kValid = R"({
    "name": "runModel", "board": "f051", "scope": {"bufferSize": 256},
    "blocks": [{"name": "level", "type": "Constant_FiP16", "parameters": {"value": 0.25}}],
    "outports": [{"name": "levelOut", "type": "FiP16", "source": "level.out"}]
})";

class GeneratorRun : public testing::Test {
  protected:
    // The process ID and the test's name keep tests that run side by side apart, and leftovers
    // under the same name are cleared first.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("modelgen-run-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Sorted, because a directory is listed in no fixed order. The list takes in every entry, so a
    // leftover .tmp file would show up too.
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// Success is silent, so the output must be empty. The exact file list also shows that the
// temporary files were renamed.
TEST_F(GeneratorRun, WritesTheThreeFilesOfAValidModel) {
    write(dir / "model.json", kValid);
    const Outcome run = generate(dir / "model.json", dir / "out");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(filesIn(dir / "out"),
              (std::vector<std::string>{"ModelDescription.cpp", "Quarn.cpp", "Quarn.h"}));
    EXPECT_NE(contentOf(dir / "out" / "Quarn.cpp").find("Constant_FiP16_Init(&m.level);"),
              std::string::npos);
}

TEST_F(GeneratorRun, AFaultyModelWritesNothing) {
    write(dir / "model.json",
          R"({"name": "bad", "board": "f051", "scope": {"bufferSize": 256},
              "blocks": [{"name": "g", "type": "Constant_FiP16", "parameters": {"value": 2}}]})");
    const Outcome run = generate(dir / "model.json", dir / "out");
    EXPECT_EQ(run.status, 1);
    // The nearest value 1 is stored as 32767, since 1 at 32768 per unit would not fit into 16
    // bits.
    EXPECT_EQ(run.output, (dir / "model.json").string() +
                              ": block 'g', parameter 'value': 2 is out of range -1..1; the "
                              "nearest legal value is 1 (raw:32767)\n");
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{});
}

TEST_F(GeneratorRun, AFaultyModelLeavesTheEarlierOutputAsItWas) {
    write(dir / "model.json", kValid);
    // Has to succeed, or the comparisons below would only compare empty texts.
    ASSERT_EQ(generate(dir / "model.json", dir / "out").status, 0);
    const std::string header = contentOf(dir / "out" / "Quarn.h");
    const std::string source = contentOf(dir / "out" / "Quarn.cpp");

    write(dir / "model.json",
          std::string(kValid).replace(std::string(kValid).find("0.25"), 4, "4"));
    const Outcome run = generate(dir / "model.json", dir / "out");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("parameter 'value': 4 is out of range"), std::string::npos)
        << run.output;
    EXPECT_EQ(contentOf(dir / "out" / "Quarn.h"), header);
    EXPECT_EQ(contentOf(dir / "out" / "Quarn.cpp"), source);
    EXPECT_EQ(filesIn(dir / "out"),
              (std::vector<std::string>{"ModelDescription.cpp", "Quarn.cpp", "Quarn.h"}));
}

// The model is valid by itself; main compares its board with the command line only after readModel
// has accepted it.
TEST_F(GeneratorRun, AModelForAnotherBoardIsRefused) {
    write(dir / "model.json", kValid);
    const Outcome run = generate(dir / "model.json", dir / "out", "f072");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, (dir / "model.json").string() +
                              ": model, field 'board': the model is for board f051, but "
                              "example_image is built for board f072\n");
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{});
}

// The tool does not create the output folder, so opening the first temporary file already fails.
TEST_F(GeneratorRun, AnOutputFolderThatCannotBeWrittenLeavesNoFile) {
    write(dir / "model.json", kValid);
    const Outcome run = generate(dir / "model.json", dir / "missing");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cannot write"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The command line is well formed, so the status is 1 and not the 2 of a usage error.
TEST_F(GeneratorRun, AMissingModelFileSaysSo) {
    const Outcome run = generate(dir / "none.json", dir / "out");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              (dir / "none.json").string() + ": cannot read: No such file or directory\n");
}

}  // namespace
