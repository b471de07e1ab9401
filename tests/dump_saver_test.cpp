// Saving every reported transmission: the joining of pieces, and the saver against a real
// directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/dump_saver.h"
#include "app/sysex_pieces.h"
#include "layer_fixture.h"
#include "platform/files.h"
#include "slow_fsync.h"
#include "stdout_capture.h"

namespace fs = std::filesystem;

namespace {

Bytes Part(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(std::min(to, bytes.size())));
}

// A message as the headers deliver it: pieces of 65,536 bytes and the rest.
std::vector<ReportedPiece> InHeaders(const Bytes& message) {
    std::vector<ReportedPiece> pieces;
    for (size_t at = 0; at < message.size(); at += 65536) {
        Bytes piece = Part(message, at, at + 65536);
        pieces.push_back({piece, piece.size() == 65536});
    }
    return pieces;
}

const Bytes kLong = Sysex(70000, 5);
const Bytes kSmall = Sysex(10, 1);
const Bytes kHeaderSized = Sysex(65536, 4);
const Bytes kUnended = Part(Sysex(100, 2), 0, 99);  // its F7 never came

struct JoinCase {
    const char* name;
    std::vector<ReportedPiece> pieces;
    std::vector<KeptDump> kept;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ReportedPiece> Then(std::vector<ReportedPiece> a, const std::vector<ReportedPiece>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const JoinCase kJoinCases[] = {
    {"OneSmall", {{kSmall, false}}, {{kSmall, false}}},
    {"HeaderSizedIsWholeAtOnce", {{kHeaderSized, true}}, {{kHeaderSized, false}}},
    {"LongerThanAHeaderJoined", InHeaders(kLong), {{kLong, false}}},
    {"ThreeHeadersJoined", InHeaders(Sysex(140000, 7)), {{Sysex(140000, 7), false}}},
    {"OneAfterAnother",
     Then(InHeaders(kLong), {{kSmall, false}}),
     {{kLong, false}, {kSmall, false}}},
    // The device was unplugged after the first header's worth: the next message shows it.
    {"NewStartCutsTheOpenOne",
     {{Part(kLong, 0, 65536), true}, {kSmall, false}},
     {{Part(kLong, 0, 65536), true}, {kSmall, false}}},
    // A reset hands back a header part-filled: nothing more of that message can come.
    {"ShortPieceWithoutEndIsCut",
     {{kUnended, false}, {kSmall, false}},
     {{kUnended, true}, {kSmall, false}}},
    {"RestWithoutItsStartIsCut",
     {{Part(kLong, 65536, 70000), false}, {kSmall, false}},
     {{Part(kLong, 65536, 70000), true}, {kSmall, false}}},
    {"FullPieceWaitsForItsRest", {{Part(kLong, 0, 65536), true}}, {}},
};

class JoinCases : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinCases, KeepEachMessageOnceItEnds) {
    Bytes partial;
    std::vector<KeptDump> kept;
    for (const ReportedPiece& piece : GetParam().pieces)
        JoinPiece(partial, piece.bytes.data(), piece.bytes.size(), piece.full, kept);
    ASSERT_EQ(kept.size(), GetParam().kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].cut, GetParam().kept[i].cut) << i;
        EXPECT_TRUE(kept[i].bytes == GetParam().kept[i].bytes) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinCases, testing::ValuesIn(kJoinCases),
                         [](const testing::TestParamInfo<JoinCase>& info) {
                             return std::string(info.param.name);
                         });

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// True once `condition` holds, false after five seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SaverTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kolbex-saver-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
    }
    // Its thread runs for the rest of the process, as in the program.
    DumpSaver& Start() {
        static auto* savers = new std::vector<DumpSaver*>;
        savers->push_back(new DumpSaver);
        std::string reason;
        EXPECT_TRUE(StartDumpSaver(*savers->back(), dir.c_str(), reason)) << reason;
        return *savers->back();
    }
    void Hand(DumpSaver& saver, const std::vector<ReportedPiece>& pieces) {
        for (const ReportedPiece& piece : pieces)
            SaveTransmission(saver, piece.bytes.data(), DWORD(piece.bytes.size()), piece.full);
    }
    bool WaitNames(const std::vector<std::string>& names) {
        return WaitFor([&] { return Names(dir) == names; });
    }
    fs::path dir;
};

// The machine's part of this process's temporary names (".HINT.MACHINE-PID-N.tmp").
std::string MachineTag() {
    std::string temporary, reason;
    fs::path dir = fs::temp_directory_path();
    EXPECT_TRUE(WriteTemporaryFile(dir.string(), "tag", nullptr, 0, temporary, reason)) << reason;
    fs::remove(dir / temporary);
    // Built piece by piece: GCC 12's Release build warns wrongly of "..." + std::string&&.
    std::string process = "-";
    process += std::to_string(getpid());
    process += '-';
    return temporary.substr(5, temporary.rfind(process) - 5);
}

// The id of a process that has ended.
std::string EndedProcess() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return std::to_string(child);
}

// Numbers go on after the highest of either kind; names that are not ours are skipped. A
// dump's temporary file that a killed run left is removed; one of a run still saving stays,
// as does another program's.
TEST_F(SaverTest, NumbersGoOnAfterTheHighestAndPiecesMakeOneFile) {
    fs::create_directories(dir);
    const std::string machine = MachineTag(), ended = EndedProcess();
    const std::string killed = ".0010.syx." + machine + "-" + ended + "-1.tmp";
    const std::string saving = ".0013.syx." + machine + "-" + std::to_string(getppid()) + "-4.tmp";
    const std::string other = ".notes.txt." + machine + "-" + ended + "-1.tmp";
    for (const std::string& name :
         {std::string("0002.syx"), std::string("0009-cut.syx"), std::string("123.syx"),
          std::string("99999.txt"), killed, saving, other})
        WriteFile(dir / name, {0xF0, 0xF7});
    DumpSaver& saver = Start();
    Hand(saver, InHeaders(kLong));
    Hand(saver, {{kUnended, false}, {kSmall, false}});
    ASSERT_TRUE(WaitNames({saving, other, "0002.syx", "0009-cut.syx", "0010.syx", "0011-cut.syx",
                           "0012.syx", "123.syx", "99999.txt"}));
    EXPECT_TRUE(ReadFile(dir / "0010.syx") == kLong);
    EXPECT_TRUE(ReadFile(dir / "0011-cut.syx") == kUnended);
    EXPECT_TRUE(ReadFile(dir / "0012.syx") == kSmall);
}

// Which names are temporary files of a run that has ended on this machine, and the name
// each was for. In the patterns M stands for this machine's part, E for the id of a process
// that has ended, R for one still running, S for this one.
TEST(LeftTemporaries, OnlyThoseOfAnEndedProcessOnThisMachine) {
    const std::string machine = MachineTag(), ended = EndedProcess();
    const std::pair<const char*, const char*> cases[] = {
        {".0010.syx.M-E-1.tmp", "0010.syx"},
        {".0010-cut.syx.M-E-123.tmp", "0010-cut.syx"},
        {".notes.M-E-1.tmp", "notes"},  // the saver itself keeps to dump names
        {".0010.syx.M-R-1.tmp", nullptr},
        {".0010.syx.M-S-1.tmp", nullptr},
        {".0010.syx.other-machine-E-1.tmp", nullptr},
        {".0010.syx.E-1.tmp", nullptr},
        {".0010.syx.tmp", nullptr},
        {".0010.syx.M-E.tmp", nullptr},
        {".0010.syx.M-E-.tmp", nullptr},
        {".0010.syx.M--1.tmp", nullptr},
        {".0010.syxM-E-1.tmp", nullptr},
        {"0010.syx.M-E-1.tmp", nullptr},
        {".0010.syx.M-E-1.tmp.tmp", nullptr},
        {".M-E-1.tmp", nullptr},
        {".0010.syx.M-1234567890-1.tmp", nullptr},  // longer than an id
    };
    // Built piece by piece: GCC 12's Release build warns wrongly of "..." + std::string&&.
    auto dashed = [](std::string id) {
        id.insert(id.begin(), '-');
        id += '-';
        return id;
    };
    const std::pair<std::string, std::string> tokens[] = {
        {"M-", machine + "-"},
        {"-E-", dashed(ended)},
        {"-R-", dashed(std::to_string(getppid()))},
        {"-S-", dashed(std::to_string(getpid()))},
        {"-E.", "-" + ended + "."},
    };
    for (const auto& [pattern, hint] : cases) {
        std::string name = pattern;
        for (const auto& [token, text] : tokens) {
            size_t at = name.find(token);
            if (at != std::string::npos)
                name.replace(at, token.size(), text);
        }
        std::string found = "(none)";
        EXPECT_EQ(IsLeftTemporary(name, found), hint != nullptr) << name;
        EXPECT_EQ(found, hint != nullptr ? hint : "(none)") << name;
    }
}

// Another program took the next name meanwhile: its file stays, ours takes the one after.
TEST_F(SaverTest, NeverReplacesAFile) {
    DumpSaver& saver = Start();
    ASSERT_TRUE(fs::is_directory(dir));
    WriteFile(dir / "0001.syx", {0xF0, 0x55, 0xF7});
    Hand(saver, {{kSmall, false}});
    ASSERT_TRUE(WaitNames({"0001.syx", "0002.syx"}));
    EXPECT_TRUE(ReadFile(dir / "0001.syx") == Bytes({0xF0, 0x55, 0xF7}));
    EXPECT_TRUE(ReadFile(dir / "0002.syx") == kSmall);
}

// Two runs saving into one directory number from the same listing. On a slow disk the
// second one's dump arrives while the first one's is still being flushed: each is kept
// whole under a name of its own, the second under the next free number, and neither is
// reported as not saved.
TEST_F(SaverTest, TwoSaversInOneDirectoryKeepBothDumps) {
    DumpSaver& first = Start();
    DumpSaver& second = Start();
    const Bytes a = Sysex(10, 1), b = Sysex(20, 2);
    SetTestFsyncDelay(300);
    Hand(first, {{a, false}});
    ASSERT_TRUE(WaitFor([&] {
        std::vector<std::string> names = Names(dir);
        return names.size() == 1 && names[0].starts_with(".") && names[0].ends_with(".tmp");
    }));
    Hand(second, {{b, false}});
    std::string failures;
    bool settled = WaitFor([&] {
        StdoutCapture out;
        PrintSaveFailures(first);
        PrintSaveFailures(second);
        failures += out.Text();
        return !failures.empty() || Names(dir) == std::vector<std::string>{"0001.syx", "0002.syx"};
    });
    SetTestFsyncDelay(0);
    ASSERT_TRUE(settled);
    EXPECT_EQ(failures, "");
    ASSERT_EQ(Names(dir), (std::vector<std::string>{"0001.syx", "0002.syx"}));
    // Whichever was renamed first has the first number.
    Bytes one = ReadFile(dir / "0001.syx"), two = ReadFile(dir / "0002.syx");
    EXPECT_TRUE(one == a ? two == b : one == b && two == a);
}

// A transmission that cannot be saved gets one line, and its number is left out, so that
// the gap shows which; once the directory is there again, saving goes on.
TEST_F(SaverTest, FailureGetsOneLineAndSavingGoesOn) {
    StdoutCapture out;
    DumpSaver& saver = Start();
    Hand(saver, {{kSmall, false}});
    ASSERT_TRUE(WaitNames({"0001.syx"}));
    fs::remove_all(dir);
    Hand(saver, {{kSmall, false}});
    ASSERT_TRUE(WaitFor([&] {
        PrintSaveFailures(saver);
        return !out.Text().empty();
    }));
    EXPECT_EQ(out.Text(),
              "Could not save " + (dir / "0002.syx").string() + ": No such file or directory\n");
    fs::create_directories(dir);
    Hand(saver, {{kSmall, false}});
    ASSERT_TRUE(WaitNames({"0003.syx"}));
    PrintSaveFailures(saver);
    EXPECT_EQ(out.Text(),
              "Could not save " + (dir / "0002.syx").string() + ": No such file or directory\n");
}

TEST_F(SaverTest, MakesTheDirectoryWithItsParents) {
    dir /= "a/b";
    Start();
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(Names(dir), std::vector<std::string>{});
    fs::remove_all(dir.parent_path());
}

struct StartCase {
    const char* name;
    const char* below;  // the directory asked for, below a regular file "file"
    const char* reason;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

const StartCase kStartCases[] = {
    {"TheFileItself", "file", "Not a directory"},
    {"BelowAFile", "file/dumps", "Not a directory"},
    {"DeepBelowAFile", "file/a/b", "Not a directory"},
};

class StartFailures : public testing::TestWithParam<StartCase> {};

TEST_P(StartFailures, SayWhyAndStartNothing) {
    fs::path base = fs::temp_directory_path() / ("kolbex-start-" + std::to_string(getpid()));
    fs::create_directories(base);
    WriteFile(base / "file", {});
    DumpSaver saver;
    std::string reason;
    EXPECT_FALSE(StartDumpSaver(saver, (base / GetParam().below).c_str(), reason));
    EXPECT_EQ(reason, GetParam().reason);
    EXPECT_EQ(saver.hThread, nullptr);
    fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFailures, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
