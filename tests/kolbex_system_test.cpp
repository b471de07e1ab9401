// The program's roads, watch loop and capture, against the scripted test source.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kolbex_main.h"
#include "app/watch_loop.h"
#include "capture/capture_thread.h"
#include "capture/device_directory.h"
#include "capture/midi_in_port.h"
#include "captured_output.h"
#include "common/constants.h"
#include "common/output.h"
#include "layer_fixture.h"
#include "stdout_capture.h"

namespace fs = std::filesystem;

namespace {

const char* const USAGE =
    "Usage: kolbex [device-id] [data-offset to skip the sysex header]\n\n"
    "KOLBEX opens a MIDI In with the specified device ID and waits\n"
    "for incoming sysex transmissions. He compares the last with the\n"
    "penultimate transmission and prints out the changed bytes. This\n"
    "way you are able to easily analyze a SYSEX format of a musical\n"
    "device without public or complete specs.\n"
    "The data offset is subtracted from the offset of the difference,\n"
    "because most times you want to skip the SYSEX header.\n\n"
    "Use ANSICON first to enable coloured chars in the console.\n\n";

// True when `text` has the shape of `pattern`: A an upper-case letter, a a lower-case one,
// 9 a digit, # a digit or a blank; any other character stands for itself.
bool HasShape(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool ok = pattern[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                  : pattern[i] == 'a' ? (c >= 'a' && c <= 'z')
                  : pattern[i] == '9' ? (c >= '0' && c <= '9')
                  : pattern[i] == '#' ? (c == ' ' || (c >= '0' && c <= '9'))
                                      : c == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

// Checks the banner, with the compiler's date and time as its build stamp, and returns
// what follows it.
std::string AfterBanner(const std::string& text) {
    const std::string head = "KOLBEX v1.0 | Sysex change finder | Build on ";
    size_t end = text.find('\n') + 1;
    std::string banner = text.substr(0, end);
    EXPECT_EQ(banner.substr(0, head.size()), head);
    EXPECT_TRUE(
        HasShape(banner.substr(std::min(head.size(), banner.size())), "Aaa #9 9999 99:99:99\n"))
        << banner;
    return text.substr(end);
}

std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

struct RoadCase {
    const char* name;
    std::vector<std::string> ports;
    std::vector<std::string> args;
    std::string expected;  // after the banner
};

void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.name;
}

const RoadCase kReturningRoads[] = {
    {"NoArgumentsNoDevices",
     {},
     {"kolbex"},
     std::string(USAGE) + "Number of MIDI Input devices: 0\n"},
    {"OneArgumentListsDevices",
     {"Synth A", "Synth B"},
     {"kolbex", "1"},
     std::string(USAGE) + "Number of MIDI Input devices: 2\n00: Synth A\n01: Synth B\n"},
    {"BadDeviceNumber", {"Synth A"}, {"kolbex", "x", "5"}, "Invalid device number\n"},
    {"BadDeviceNumberOffsetNotLookedAt",
     {"Synth A"},
     {"kolbex", "x", "x"},
     "Invalid device number\n"},
    {"BadDataOffset", {"Synth A"}, {"kolbex", "1", "x"}, "Invalid data offset\n"},
    {"SignWithoutDigits", {"Synth A"}, {"kolbex", "-", "0"}, "Invalid device number\n"},
};

class ReturningRoads : public testing::TestWithParam<RoadCase> {};

TEST_P(ReturningRoads, PrintExactlyAndReturnZero) {
    TestSourceSetPorts(GetParam().ports);
    std::vector<std::string> args = GetParam().args;
    std::vector<char*> argv = Argv(args);
    StdoutCapture out;
    EXPECT_EQ(KolbexMain(static_cast<int>(args.size()), argv.data()), 0);
    EXPECT_EQ(AfterBanner(out.Text()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReturningRoads, testing::ValuesIn(kReturningRoads),
                         [](const testing::TestParamInfo<RoadCase>& info) {
                             return std::string(info.param.name);
                         });

std::string HexList(const std::vector<Bytes>& messages) {
    std::string list;
    for (const Bytes& m : messages) {
        if (!list.empty())
            list += ";";
        for (unsigned char b : m) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", b);
            list += hex;
        }
    }
    return list;
}

// kolbex over the test source in a process of its own (the watching road never returns),
// with `ports` and `messages` sent as soon as port 0 is open, and `env` added to its
// environment.
class ScriptedRun {
  public:
    ScriptedRun(const std::vector<std::string>& ports, std::vector<std::string> args,
                const std::vector<Bytes>& messages, std::vector<std::string> env = {})
        : file_(std::tmpfile()),
          sendFile_(fs::temp_directory_path() /
                    ("kolbex-send-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        std::ofstream(sendFile_) << HexList(messages);
        std::string portList;
        for (const std::string& p : ports)
            portList += (portList.empty() ? "" : "|") + p;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fileno(file_), STDOUT_FILENO);
        args[0] = SCRIPTED_KOLBEX;
        std::vector<char*> argv = Argv(args);
        env.push_back("KOLBEX_TEST_PORTS=" + portList);
        env.push_back("KOLBEX_TEST_SEND=" + sendFile_.string());
        for (char** e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        std::vector<char*> envp = Argv(env);
        EXPECT_EQ(
            posix_spawn(&child_, SCRIPTED_KOLBEX, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ScriptedRun() {
        Kill();
        std::fclose(file_);
        fs::remove(sendFile_);
    }
    ScriptedRun(const ScriptedRun&) = delete;
    ScriptedRun& operator=(const ScriptedRun&) = delete;

    std::string Text() const {
        return ReadWhole(fileno(file_));
    }
    // Polls `condition` until it holds or ten seconds have passed; whether it held.
    template <typename Condition>
    bool WaitUntil(Condition condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool WaitLines(size_t lines) {
        return WaitUntil([&] {
            std::string text = Text();
            return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
        });
    }
    // The exit status of a road that returns, or -1 when it does not within ten seconds.
    int ExitStatus() {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(child_, &status, WNOHANG) == child_; }))
            return -1;
        child_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // As kill -9.
    void Kill() {
        if (child_ != 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            child_ = 0;
        }
    }

  private:
    static inline int count_ = 0;
    FILE* file_;
    fs::path sendFile_;
    pid_t child_ = 0;
};

// The watching road's output once it holds `lines` lines, or after ten seconds.
std::string Watch(const std::vector<std::string>& ports, std::vector<std::string> args,
                  const std::vector<Bytes>& messages, size_t lines) {
    ScriptedRun run(ports, std::move(args), messages);
    run.WaitLines(lines);
    run.Kill();
    return run.Text();
}

const char* const ANNOUNCE_SYNTH_C =
    "Device 2 (Synth C) opened. Waiting for sysex transmission. Press Ctrl+C to exit.\n";

struct WatchCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected;  // after the banner
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

const WatchCase kAnnouncements[] = {
    {"TrailingJunkIgnored", {"kolbex", "2junk", "5"}, ANNOUNCE_SYNTH_C},
    {"ExtraArgumentsIgnored", {"kolbex", "2", "0", "extra"}, ANNOUNCE_SYNTH_C},
    {"LeadingBlanksSkipped", {"kolbex", " 2", " 7"}, ANNOUNCE_SYNTH_C},
    {"UnknownDevice",
     {"kolbex", "99", "0"},
     "Device 99 () opened. Waiting for sysex transmission. Press Ctrl+C to exit.\n"},
    {"NegativeDevice",
     {"kolbex", "-1", "0"},
     "Device -1 () opened. Waiting for sysex transmission. Press Ctrl+C to exit.\n"},
};

class Announcements : public testing::TestWithParam<WatchCase> {};

TEST_P(Announcements, NameTheDeviceAndWait) {
    EXPECT_EQ(AfterBanner(Watch({"Synth A", "Synth B", "Synth C"}, GetParam().args, {}, 2)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Announcements, testing::ValuesIn(kAnnouncements),
                         [](const testing::TestParamInfo<WatchCase>& info) {
                             return std::string(info.param.name);
                         });

// The callback's "Incoming" lines and the main thread's lines, apart. The callback prints
// as each header completes, so its lines may fall anywhere before their own receipt line.
struct ThreadLines {
    std::string incoming;
    std::string main;
};

ThreadLines SplitByThread(const std::string& text) {
    ThreadLines lines;
    int incoming = 0;
    int receipts = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.rfind("Incoming: ", 0) == 0) {
            lines.incoming += line;
            ++incoming;
        } else {
            lines.main += line;
            if (line.rfind("Sysex data received: ", 0) == 0) {
                EXPECT_LE(++receipts, incoming) << "a receipt before its Incoming line";
            }
        }
        at = end;
    }
    return lines;
}

// Three transmissions sent at once: each finds a header of the ring queued; the first is
// kept, the second compared with it, the third of another length drops the reference.
TEST(WatchingRoad, ReportsEveryTransmission) {
    std::string text =
        Watch({"Synth"}, {"kolbex", "0", "2"},
              {{0xF0, 0x7D, 0x10, 0xF7}, {0xF0, 0x7D, 0x11, 0xF7}, {0xF0, 0xF7}}, 22);
    ThreadLines lines = SplitByThread(AfterBanner(text));
    EXPECT_EQ(lines.incoming,
              "Incoming: 65536 bytes actual, 4 bytes recorded\n"
              "Incoming: 65536 bytes actual, 4 bytes recorded\n"
              "Incoming: 65536 bytes actual, 2 bytes recorded\n");
    EXPECT_EQ(lines.main,
              "Device 0 (Synth) opened. Waiting for sysex transmission. Press Ctrl+C to "
              "exit.\n" SHORT_RULE
              "Sysex data received: 4 bytes\n"
              "Copy 4 bytes into first buffer...\n" SHORT_RULE
              "Sysex data received: 4 bytes\n"
              "Copy 4 bytes into second buffer...\n" LONG_RULE "00000000    F0 7D " GREEN "10" RESET
              " F7                                         _}" GREEN "_" RESET
              "_            \n" LONG_RULE "00000000    F0 7D " GREEN "11" RESET
              " F7                                         _}" GREEN "_" RESET
              "_            \n" LONG_RULE
              "Offset 0000: 10h (016) | 11h (017)\n"
              "1 bytes are different.\n" SHORT_RULE
              "Sysex data received: 2 bytes\n"
              "Copy 2 bytes into second buffer...\n"
              "Buffer length is not equal. Resetting buffers.\n");
}

// A port lives for the whole process, as in the program.
MidiInPort* NewPort() {
    static auto* ports = new std::vector<MidiInPort*>;
    ports->push_back(new MidiInPort);
    return ports->back();
}

class WatchStepTest : public testing::Test {
  protected:
    void SetUp() override {
        TestSourceSetPorts({"Synth"});
        port = NewPort();
        port->Open(0);
        ASSERT_NE(port->hMidiIn, nullptr);
    }
    void TearDown() override {
        port->Close();
        EXPECT_EQ(port->hMidiIn, nullptr);
    }
    StdoutCapture out;  // outlives TearDown, whose reset completes the header
    MidiInPort* port = nullptr;
    std::unique_ptr<TransmissionComparator> comparator =
        std::make_unique<TransmissionComparator>(0);
};

TEST_F(WatchStepTest, NothingDoneNothingPrinted) {
    WatchStep(*port, *comparator);
    EXPECT_EQ(out.Text(), "");
}

// Empty completions (here from a reset, which hands back every header) are reported once
// each and the headers queued again, so the next transmission still comes through.
TEST_F(WatchStepTest, EmptyCompletionIsReportedOnceAndCaptureGoesOn) {
    ASSERT_EQ(midiInReset(port->hMidiIn), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitDone(port->headers[SYSEX_HEADER_COUNT - 1]));
    ASSERT_EQ(midiInStart(port->hMidiIn), MMSYSERR_NOERROR);
    EXPECT_EQ(WatchStep(*port, *comparator), SYSEX_HEADER_COUNT);
    EXPECT_EQ(WatchStep(*port, *comparator), 0);
    for (MIDIHDR& header : port->headers)
        EXPECT_EQ(LoadFlags(header), DWORD{MHDR_PREPARED | MHDR_INQUEUE});
    TestSourceSend(0, {0xF0, 0x01, 0xF7});
    ASSERT_TRUE(WaitDone(port->headers[0]));
    EXPECT_EQ(WatchStep(*port, *comparator), 1);
    std::string expected;
    for (int i = 0; i < SYSEX_HEADER_COUNT; ++i)
        expected += "Incoming: 65536 bytes actual, 0 bytes recorded\n";
    for (int i = 0; i < SYSEX_HEADER_COUNT; ++i)
        expected += SHORT_RULE "Sysex data received: 0 bytes\n";
    expected += "Incoming: 65536 bytes actual, 3 bytes recorded\n" SHORT_RULE
                "Sysex data received: 3 bytes\n"
                "Copy 3 bytes into first buffer...\n";
    EXPECT_EQ(out.Text(), expected);
}

// The receipt lines' counts, in the order printed.
std::vector<int> Receipts(const std::string& text) {
    std::vector<int> counts;
    const std::string head = "Sysex data received: ";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
        counts.push_back(std::atoi(text.c_str() + at + head.size()));
    return counts;
}

// Bursts that each fill part of the ring, several times round it: every transmission is
// handed on once, in the order it came, and each data area is reused.
TEST_F(WatchStepTest, RingGoesRoundInOrder) {
    std::vector<char*> areas;
    for (MIDIHDR& header : port->headers)
        areas.push_back(header.lpData);
    std::vector<int> sent;
    for (int burst = 0; burst < 7; ++burst) {
        for (int i = 0; i < 23; ++i) {
            sent.push_back(3 + static_cast<int>(sent.size()) % 97);
            TestSourceSend(0, Sysex(size_t(sent.back()), unsigned(i)));
        }
        ASSERT_TRUE(WaitDone(port->headers[(sent.size() - 1) % SYSEX_HEADER_COUNT]));
        EXPECT_EQ(WatchStep(*port, *comparator), 23);
    }
    EXPECT_EQ(Receipts(out.Text()), sent);
    for (int i = 0; i < SYSEX_HEADER_COUNT; ++i) {
        EXPECT_EQ(port->headers[i].lpData, areas[size_t(i)]);
        EXPECT_EQ(port->headers[i].dwBufferLength, DWORD(SYSEX_BUFFER_SIZE));
    }
}

// A burst larger than the ring between two looks: the ring's worth is reported, the rest
// found no header and is lost, as on the platform; capture goes on afterwards.
TEST_F(WatchStepTest, BurstBeyondTheRingLosesOnlyTheOverflow) {
    std::vector<int> kept;
    for (int i = 0; i < SYSEX_HEADER_COUNT + 10; ++i) {
        TestSourceSend(0, Sysex(size_t(10 + i), unsigned(i)));
        if (i < SYSEX_HEADER_COUNT)
            kept.push_back(10 + i);
    }
    ASSERT_TRUE(WaitDone(port->headers[SYSEX_HEADER_COUNT - 1]));
    EXPECT_EQ(WatchStep(*port, *comparator), SYSEX_HEADER_COUNT);
    TestSourceSend(0, Sysex(5));
    ASSERT_TRUE(WaitDone(port->headers[0]));
    EXPECT_EQ(WatchStep(*port, *comparator), 1);
    kept.push_back(5);
    EXPECT_EQ(Receipts(out.Text()), kept);
}

TEST(DeviceDirectory, NamesAndMissingDevices) {
    const std::string longest = "0123456789012345678901234567890";
    TestSourceSetPorts({"Synth", longest});
    char name[NAME_BUFFER_SIZE] = "stale";
    GetDeviceName(1, name);
    EXPECT_EQ(std::string(name), longest);
    GetDeviceName(2, name);
    EXPECT_EQ(std::string(name), "");
    std::strcpy(name, "stale");
    GetDeviceName(0xFFFFFFFF, name);
    EXPECT_EQ(std::string(name), "");
}

TEST(CaptureThreadTest, SecondStartWaitsForTheFirstToClose) {
    TestSourceSetPorts({"Synth"});
    StdoutCapture out;  // the reset at each close completes the header
    g_port = NewPort();
    auto capture = std::make_unique<CaptureThread>(0);
    capture->Start();
    ASSERT_TRUE(capture->running);
    while (!TestSourceIsOpen(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    capture->Start();
    // The old thread has released the device, so the new one can open it again.
    EXPECT_NE(capture->hThread, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!TestSourceIsOpen(0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(TestSourceIsOpen(0));
    capture->running = false;
    WaitForSingleObject(capture->hThread, INFINITE);
    CloseHandle(capture->hThread);
    EXPECT_FALSE(TestSourceIsOpen(0));
}

// The watching road with KOLBEX_SAVE set.
class SavingRoad : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kolbex-save-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        save = "KOLBEX_SAVE=" + dir.string();
    }
    void TearDown() override {
        fs::remove_all(dir);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(dir, missing))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether the directory holds one file only, a temporary one: a dump being flushed.
    bool OnlyATemporary() const {
        std::vector<std::string> names = Names();
        return names.size() == 1 && names[0].starts_with(".") && names[0].ends_with(".tmp");
    }
    Bytes Saved(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
    std::string save;
};

// Each message saved as the layer hands it over, real-time byte left out, the one longer
// than a header in one file, and the report as without saving; a second run numbers on.
TEST_F(SavingRoad, SavesEveryMessageWholeAndTheNextRunNumbersOn) {
    const Bytes withClock = {0xF0, 0x7D, 0x01, 0xF8, 0x02, 0xF7};
    const Bytes longer = Sysex(70000, 5);
    {
        ScriptedRun run({"Synth"}, {"kolbex", "0", "0"}, {Sysex(10, 1), withClock, longer}, {save});
        ASSERT_TRUE(run.WaitUntil([&] {
            return Names() == std::vector<std::string>{"0001.syx", "0002.syx", "0003.syx"};
        }));
        ASSERT_TRUE(run.WaitLines(14));
        EXPECT_EQ(SplitByThread(AfterBanner(run.Text())).main,
                  "Device 0 (Synth) opened. Waiting for sysex transmission. Press Ctrl+C to "
                  "exit.\n" SHORT_RULE
                  "Sysex data received: 10 bytes\n"
                  "Copy 10 bytes into first buffer...\n" SHORT_RULE
                  "Sysex data received: 5 bytes\n"
                  "Copy 5 bytes into second buffer...\n"
                  "Buffer length is not equal. Resetting buffers.\n" SHORT_RULE
                  "Sysex data received: 65536 bytes\n"
                  "Copy 65536 bytes into first buffer...\n" SHORT_RULE
                  "Sysex data received: 4464 bytes\n"
                  "Copy 4464 bytes into second buffer...\n"
                  "Buffer length is not equal. Resetting buffers.\n");
    }
    EXPECT_TRUE(Saved("0001.syx") == Sysex(10, 1));
    EXPECT_TRUE(Saved("0002.syx") == Bytes({0xF0, 0x7D, 0x01, 0x02, 0xF7}));
    EXPECT_TRUE(Saved("0003.syx") == longer);
    {
        ScriptedRun run({"Synth"}, {"kolbex", "0", "0"}, {Sysex(20, 3)}, {save});
        ASSERT_TRUE(run.WaitUntil([&] {
            return Names() ==
                   std::vector<std::string>{"0001.syx", "0002.syx", "0003.syx", "0004.syx"};
        }));
    }
    EXPECT_TRUE(Saved("0003.syx") == longer);
    EXPECT_TRUE(Saved("0004.syx") == Sysex(20, 3));
}

// kill -9 while a 65,536-byte dump is still being flushed to a slow disk: nothing under its
// final name. The next run removes the temporary file and saves the dump whole.
TEST_F(SavingRoad, KillBeforeTheFlushLeavesNoFileUnderItsName) {
    const Bytes dump = Sysex(65536, 4);
    {
        ScriptedRun run({"Synth"}, {"kolbex", "0", "0"}, {dump},
                        {save, "KOLBEX_TEST_FSYNC_MS=10000"});
        ASSERT_TRUE(run.WaitUntil([&] { return OnlyATemporary(); }));
        run.Kill();
    }
    ASSERT_TRUE(OnlyATemporary());
    EXPECT_TRUE(Names()[0].starts_with(".0001.syx."));
    {
        ScriptedRun run({"Synth"}, {"kolbex", "0", "0"}, {dump}, {save});
        ASSERT_TRUE(run.WaitUntil([&] { return Names() == std::vector<std::string>{"0001.syx"}; }));
    }
    EXPECT_TRUE(Saved("0001.syx") == dump);
}

// Two runs saving into one directory on a slow disk, the second started while the first
// flushes its dump: both number from the same listing, yet each dump is kept whole under a
// name of its own and neither run reports it as not saved.
TEST_F(SavingRoad, TwoRunsIntoOneDirectoryKeepBothDumps) {
    const Bytes a = Sysex(10, 1), b = Sysex(20, 2);
    const std::string slow = "KOLBEX_TEST_FSYNC_MS=1000";
    ScriptedRun first({"Synth"}, {"kolbex", "0", "0"}, {a}, {save, slow});
    ASSERT_TRUE(first.WaitUntil([&] { return OnlyATemporary(); }));
    ScriptedRun second({"Synth"}, {"kolbex", "0", "0"}, {b}, {save, slow});
    auto failed = [](const ScriptedRun& run) {
        return run.Text().find("Could not save") != std::string::npos;
    };
    ASSERT_TRUE(second.WaitUntil([&] {
        return failed(first) || failed(second) ||
               Names() == std::vector<std::string>{"0001.syx", "0002.syx"};
    }));
    for (const ScriptedRun* run : {&first, &second}) {
        const Bytes& dump = run == &first ? a : b;
        EXPECT_EQ(SplitByThread(AfterBanner(run->Text())).main,
                  "Device 0 (Synth) opened. Waiting for sysex transmission. Press Ctrl+C to "
                  "exit.\n" SHORT_RULE "Sysex data received: " +
                      std::to_string(dump.size()) + " bytes\nCopy " + std::to_string(dump.size()) +
                      " bytes into first buffer...\n");
    }
    ASSERT_EQ(Names(), (std::vector<std::string>{"0001.syx", "0002.syx"}));
    std::vector<Bytes> saved = {Saved("0001.syx"), Saved("0002.syx")};
    EXPECT_TRUE(saved[0] == a ? saved[1] == b : saved[0] == b && saved[1] == a);
}

struct UnusableCase {
    const char* name;
    const char* below;  // KOLBEX_SAVE, below the test's directory, which holds a file "file"
    const char* reason;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.name;
}

const UnusableCase kUnusable[] = {
    {"AFile", "file", "Not a directory"},
    {"BelowAFile", "file/dumps", "Not a directory"},
};

class UnusableDirectory : public testing::TestWithParam<UnusableCase> {};

// One line naming the directory, exit status 1, before the announcement: the device is
// never opened.
TEST_P(UnusableDirectory, OneLineAndExitOneBeforeTheDeviceOpens) {
    fs::path base = fs::temp_directory_path() / ("kolbex-unusable-" + std::to_string(getpid()));
    fs::create_directories(base);
    std::ofstream(base / "file").put('x');
    std::string dir = (base / GetParam().below).string();
    TestSourceSetPorts({"Synth"});
    std::vector<std::string> args = {"kolbex", "0", "0"};
    std::vector<char*> argv = Argv(args);
    setenv("KOLBEX_SAVE", dir.c_str(), 1);
    StdoutCapture out;
    EXPECT_EQ(KolbexMain(static_cast<int>(args.size()), argv.data()), 1);
    unsetenv("KOLBEX_SAVE");
    EXPECT_EQ(AfterBanner(out.Text()),
              "Cannot save dumps in " + dir + ": " + GetParam().reason + "\n");
    EXPECT_FALSE(TestSourceIsOpen(0));
    fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableDirectory, testing::ValuesIn(kUnusable),
                         [](const testing::TestParamInfo<UnusableCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
