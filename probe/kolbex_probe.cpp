// kolbex-probe: sweeps a control of a device over MIDI and reads what moved. For each value
// it sends the change, waits a settle time, sends the dump request and takes the answer;
// the series rules then say where the value went and how it is stored.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/series.h"
#include "app/dump_saver.h"
#include "app/sysex_pieces.h"
#include "common/command_line.h"
#include "diff/series_report.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/midi_out_beside_in.h"
#include "platform/windows_midi.h"
#include "probe/probe_plan.h"

namespace {

const char* const USAGE =
    "Usage: kolbex-probe [options] OUT IN --request HEX --change TEMPLATE --values LIST\n"
    "       kolbex-probe [options] OUT IN --request HEX --each-cc FIRST-LAST\n"
    "Sweeps a control of a device: for each value it sends the change to MIDI output OUT,\n"
    "waits, sends the dump request and reads the answer from MIDI input IN (their numbers\n"
    "below, as kolbex-send and kolbex list them). At the end it prints the series of the\n"
    "answers, as kolbex-diff --series does, and one line that says what the change moved.\n"
    "\n"
    "  --request HEX       the dump request, for example \"F0 43 20 7F 1C 00 F7\"\n"
    "  --change TEMPLATE   the message that sets the value: VV for a 7-bit value\n"
    "                      (\"B0 4A VV\"), VH VL for a 14-bit one, CS for a checksum\n"
    "  --checksum RULE:FIRST-LAST\n"
    "                      the checksum that CS stands for, over template bytes FIRST to\n"
    "                      LAST (hex, from 0000), as kolbex-send names rules (twos, sum, ...)\n"
    "  --values LIST       0,32,64,96,127, or FIRST-LAST/STEP (default 0-127/18)\n"
    "  --each-cc FIRST-LAST  sweep every controller of the range on --channel; one table\n"
    "  --channel N         the MIDI channel of --each-cc, 1 to 16 (default 1)\n"
    "  --settle MS         wait after each change (default 20)\n"
    "  --timeout MS        wait for an answer, once more after no answer (default 1000)\n"
    "  --gap MS            an answer of several messages ends after this quiet (default 100)\n"
    "  --save DIR          keep each answer as DIR/NNNN.syx, numbered on from those there\n"
    "  --restore           take a dump before the first change and send it back at the end\n"
    "  --offset N          count positions from N, as kolbex-diff does (default 0)\n"
    "  --color=WHEN        highlight moved values: auto, always or never\n"
    "  --help              print this text and exit\n"
    "  --version           print the version and exit\n"
    "\n";

struct Options {
    bool help = false, version = false, restore = false;
    std::string out, in;
    Message request;
    std::string requestText;
    std::string change, checksum, valuesText, save, color = "auto";
    bool eachCc = false;
    int firstCc = 0, lastCc = 0, channel = 1;
    int settleMs = 20, timeoutMs = 1000, gapMs = 100, dataOffset = 0;
};

std::atomic<bool> g_stop{false};

void OnInterrupt() {
    g_stop = true;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kolbex-probe: %s\n", message.c_str());
    return 1;
}

std::string ParseMs(const std::string& name, const std::string& text, int& ms) {
    long value = 0;
    if (!ParseCount(text, 0, 600000, value))
        return name + " '" + text + "': not 0 to 600000 ms";
    ms = static_cast<int>(value);
    return "";
}

std::string ParseOptions(int argc, char** argv, Options& o) {
    std::vector<std::string> rest;
    std::string request, eachCc, channel;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], text, problem;
        long value = 0;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--restore") {
            o.restore = true;
        } else if (ColorOption(arg, o.color, problem)) {
        } else if (OptionValue(arg, "--request", argc, argv, i, text, problem)) {
            if (problem.empty())
                problem = ParseHexBytes(text, "--request", o.request);
            o.requestText = text;
        } else if (OptionValue(arg, "--change", argc, argv, i, text, problem)) {
            o.change = text;
        } else if (OptionValue(arg, "--checksum", argc, argv, i, text, problem)) {
            o.checksum = text;
        } else if (OptionValue(arg, "--values", argc, argv, i, text, problem)) {
            o.valuesText = text;
        } else if (OptionValue(arg, "--each-cc", argc, argv, i, text, problem)) {
            eachCc = text;
            o.eachCc = true;
        } else if (OptionValue(arg, "--channel", argc, argv, i, text, problem)) {
            if (problem.empty() && !ParseCount(text, 1, 16, value))
                problem = "--channel '" + text + "': not 1 to 16";
            o.channel = static_cast<int>(value);
        } else if (OptionValue(arg, "--settle", argc, argv, i, text, problem)) {
            if (problem.empty())
                problem = ParseMs("--settle", text, o.settleMs);
        } else if (OptionValue(arg, "--timeout", argc, argv, i, text, problem)) {
            if (problem.empty())
                problem = ParseMs("--timeout", text, o.timeoutMs);
        } else if (OptionValue(arg, "--gap", argc, argv, i, text, problem)) {
            if (problem.empty())
                problem = ParseMs("--gap", text, o.gapMs);
        } else if (OptionValue(arg, "--save", argc, argv, i, text, problem)) {
            if (problem.empty() && text.empty())
                problem = "--save needs a directory";
            o.save = text;
        } else if (OptionValue(arg, "--offset", argc, argv, i, text, problem)) {
            if (problem.empty() && !ParseCount(text, 0, 65535, value))
                problem = "--offset '" + text + "': not 0 to 65535";
            o.dataOffset = static_cast<int>(value);
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return "unknown option " + arg;
        } else {
            rest.push_back(arg);
        }
        if (!problem.empty())
            return problem;
    }
    if (o.help || o.version || rest.empty())
        return "";
    if (rest.size() != 2)
        return "give OUT and IN, the port numbers (kolbex-probe alone lists them)";
    o.out = rest[0];
    o.in = rest[1];
    if (o.request.empty())
        return "--request: the dump request is needed";
    if (o.eachCc) {
        if (!o.change.empty())
            return "--each-cc makes the change itself: no --change with it";
        size_t dash = eachCc.find('-');
        long first = -1, last = -1;
        if (dash == std::string::npos || !ParseCount(eachCc.substr(0, dash), 0, 127, first) ||
            !ParseCount(eachCc.substr(dash + 1), 0, 127, last) || first > last)
            return "--each-cc '" + eachCc + "': not FIRST-LAST, controllers 0 to 127";
        o.firstCc = static_cast<int>(first);
        o.lastCc = static_cast<int>(last);
    } else if (o.change.empty()) {
        return "--change: the message that sets the value is needed (or --each-cc)";
    }
    if (o.valuesText.empty())
        o.valuesText = "0-127/18";
    return "";
}

// The input: the platform's MIDI input functions, with headers queued so that an answer of
// several messages finds room, each handed back as soon as it has been read.
constexpr int HEADERS = 16;
constexpr DWORD HEADER_BYTES = 64u << 10;

struct Input {
    HMIDIIN handle = nullptr;
    std::vector<std::vector<char>> buffers;
    MIDIHDR headers[HEADERS] = {};
    std::mutex lock;
    std::condition_variable wake;
    std::deque<MIDIHDR*> done;  // completed by the device, not yet read
    std::vector<unsigned char> partial;
    std::deque<Message> messages;  // read, whole
};

void CALLBACK OnInput(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (message != MIM_LONGDATA)
        return;
    auto* input = reinterpret_cast<Input*>(instance);
    {
        std::lock_guard<std::mutex> guard(input->lock);
        input->done.push_back(reinterpret_cast<MIDIHDR*>(param1));
    }
    input->wake.notify_one();
}

std::string OpenInput(Input& input, unsigned id) {
    MMRESULT result = midiInOpen(&input.handle, id, reinterpret_cast<DWORD_PTR>(&OnInput),
                                 reinterpret_cast<DWORD_PTR>(&input), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        input.handle = nullptr;
        return "cannot open input " + std::to_string(id) + " (" + std::to_string(result) + ")";
    }
    input.buffers.assign(HEADERS, std::vector<char>(HEADER_BYTES));
    for (int i = 0; i < HEADERS; ++i) {
        MIDIHDR& h = input.headers[i];
        h.lpData = input.buffers[static_cast<size_t>(i)].data();
        h.dwBufferLength = HEADER_BYTES;
        midiInPrepareHeader(input.handle, &h, sizeof h);
        midiInAddBuffer(input.handle, &h, sizeof h);
    }
    midiInStart(input.handle);
    return "";
}

// Waits until a whole message is there or `until`, whichever first; false at `until` or on
// Ctrl+C.
bool NextMessage(Input& input, std::chrono::steady_clock::time_point until, Message& message) {
    std::unique_lock<std::mutex> guard(input.lock);
    for (;;) {
        while (!input.done.empty()) {
            MIDIHDR* h = input.done.front();
            input.done.pop_front();
            std::vector<KeptDump> kept;
            JoinPiece(input.partial, reinterpret_cast<unsigned char*>(h->lpData),
                      h->dwBytesRecorded, h->dwBytesRecorded == h->dwBufferLength, kept);
            // Done with it: straight back to the device, as the next answer may be long.
            guard.unlock();
            midiInAddBuffer(input.handle, h, sizeof *h);
            guard.lock();
            for (KeptDump& k : kept) {
                if (!k.cut)
                    input.messages.push_back(std::move(k.bytes));
            }
        }
        if (!input.messages.empty()) {
            message = std::move(input.messages.front());
            input.messages.pop_front();
            return true;
        }
        if (g_stop || std::chrono::steady_clock::now() >= until)
            return false;
        // Woken at least every 50 ms to see a Ctrl+C.
        input.wake.wait_until(guard, std::min(until, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(50)));
    }
}

void CloseInput(Input& input) {
    if (input.handle == nullptr)
        return;
    midiInReset(input.handle);
    for (MIDIHDR& h : input.headers)
        midiInUnprepareHeader(input.handle, &h, sizeof h);
    midiInClose(input.handle);
    input.handle = nullptr;
}

// Interruptible pause.
void Pause(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
}

std::string SendAll(const std::vector<Message>& messages) {
    for (const Message& m : messages) {
        if (std::string problem = SendOutput(m.data(), m.size()); !problem.empty())
            return problem;
    }
    return "";
}

// The sweep's state across values, and across controllers for --each-cc.
struct Sweep {
    const Options& options;
    Input& input;
    size_t expected = 0;         // messages in an answer, once one came
    size_t expectedBytes = 0;    // and their bytes
    unsigned long nextFile = 1;  // --save's next number
    size_t done = 0, total = 0;  // values, for the progress line
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool progress = false;
};

// Sends the request and takes the answer: every message until the count of the first answer
// has come, or a quiet gap. One retry when nothing comes.
std::vector<Message> Ask(Sweep& s) {
    std::vector<Message> request;
    SplitMessages(s.options.request, request);
    for (int attempt = 0; attempt < 2 && !g_stop; ++attempt) {
        // What came late for an earlier request is not this answer.
        Message stale;
        while (NextMessage(s.input, std::chrono::steady_clock::now(), stale)) {
        }
        if (!SendAll(request).empty())
            return {};
        std::vector<Message> answer;
        auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(s.options.timeoutMs);
        Message m;
        while (NextMessage(s.input, until, m)) {
            answer.push_back(std::move(m));
            if (s.expected != 0 && answer.size() >= s.expected)
                break;
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.options.gapMs);
        }
        if (!answer.empty())
            return answer;
    }
    return {};
}

size_t Bytes(const std::vector<Message>& messages) {
    size_t n = 0;
    for (const Message& m : messages)
        n += m.size();
    return n;
}

// Whole or not at all, numbered on; the path saved, or empty with the reason.
std::string Save(Sweep& s, const std::vector<Message>& answer, std::string& reason) {
    Message bytes;
    for (const Message& m : answer)
        bytes.insert(bytes.end(), m.begin(), m.end());
    std::string name;
    if (!SaveNumbered(s.options.save, s.nextFile, bytes, false, name, reason))
        return "";
    SyncDirectory(s.options.save);
    return DumpFilePath(s.options.save, name);
}

std::string StartSaving(Sweep& s) {
    std::string reason;
    if (!OpenSaveDirectory(s.options.save, s.nextFile, reason))
        return "--save " + s.options.save + ": " + reason;
    return "";
}

void ShowProgress(Sweep& s, const std::string& what) {
    if (!s.progress)
        return;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started).count();
    double left =
        s.done == 0 ? 0
                    : elapsed / static_cast<double>(s.done) * static_cast<double>(s.total - s.done);
    std::fprintf(stderr, "\r\x1b[K%s, %zu of %zu, %.0f s left", what.c_str(), s.done + 1, s.total,
                 left);
    std::fflush(stderr);
}

void EndProgress(Sweep& s) {
    if (s.progress) {
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
    }
}

// One sweep of one template over the values: the answers as files for the series.
struct SweepResult {
    std::vector<DumpFile> files;
    std::vector<int> answered;  // the value of each file
};

std::string RunSweep(Sweep& s, const ChangeTemplate& t, const std::vector<int>& values,
                     const std::string& label, SweepResult& result) {
    for (int value : values) {
        if (g_stop)
            return "";
        ShowProgress(s, label + "value " + std::to_string(value));
        std::vector<Message> change;
        SplitMessages(Assemble(t, value), change);
        if (std::string problem = SendAll(change); !problem.empty())
            return "sending the change: " + problem;
        Pause(s.options.settleMs);
        if (g_stop)
            return "";
        std::vector<Message> answer = Ask(s);
        if (g_stop && answer.empty())
            return "";
        ++s.done;
        if (answer.empty()) {
            EndProgress(s);
            std::printf("%svalue %d: no answer in %d ms, asked twice\n", label.c_str(), value,
                        s.options.timeoutMs);
            std::fflush(stdout);
            continue;
        }
        if (s.expected == 0) {
            s.expected = answer.size();
            s.expectedBytes = Bytes(answer);
        } else if (Bytes(answer) != s.expectedBytes || answer.size() != s.expected) {
            EndProgress(s);
            std::printf("%svalue %d: an answer of %zu bytes in %zu messages, not %zu in %zu\n",
                        label.c_str(), value, Bytes(answer), answer.size(), s.expectedBytes,
                        s.expected);
            std::fflush(stdout);
        }
        DumpFile file{"value " + std::to_string(value), answer, {}};
        if (!s.options.save.empty()) {
            std::string reason;
            std::string path = Save(s, answer, reason);
            if (path.empty()) {
                EndProgress(s);
                std::printf("%svalue %d: could not save: %s\n", label.c_str(), value,
                            reason.c_str());
            } else {
                file.path = path;
            }
        }
        file.sources.assign(file.messages.size(), file.path);
        result.files.push_back(std::move(file));
        result.answered.push_back(value);
    }
    EndProgress(s);
    return "";
}

// What moved, message by message of the answers.
std::vector<Moved> Findings(const SweepResult& r, int dataOffset) {
    std::vector<Moved> moved;
    if (r.files.size() < 2)
        return moved;
    size_t messages = r.files[0].messages.size();
    for (size_t k = 0; k < messages; ++k) {
        std::vector<DumpFile> files;
        for (const DumpFile& f : r.files) {
            if (k < f.messages.size())
                files.push_back({f.path, {f.messages[k]}, {f.path}});
        }
        std::vector<int> values;
        for (size_t i = 0; i < r.files.size(); ++i) {
            if (k < r.files[i].messages.size())
                values.push_back(r.answered[i]);
        }
        for (Moved& m : WhatMoved(BuildSeries(files, dataOffset), files, values, dataOffset)) {
            if (messages > 1)
                m.positions = "message " + std::to_string(k + 1) + " " + m.positions;
            moved.push_back(std::move(m));
        }
    }
    return moved;
}

void PrintPorts() {
    std::vector<std::string> outs;
    ListOutputPorts(outs);
    std::printf("MIDI output ports: %zu\n", outs.size());
    for (size_t i = 0; i < outs.size(); ++i)
        std::printf("%02zu: %s\n", i, outs[i].c_str());
    UINT count = midiInGetNumDevs();
    std::printf("MIDI input ports: %u\n", count);
    for (UINT i = 0; i < count; ++i) {
        MIDIINCAPSA caps = {};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            std::printf("%02u: %s\n", i, caps.szPname);
    }
}

std::string OpenPorts(const Options& o, Input& input) {
    std::vector<std::string> outs;
    if (std::string problem = ListOutputPorts(outs); !problem.empty())
        return problem;
    long out = 0, in = 0;
    if (!ParseCount(o.out, 0, 9999, out) || static_cast<unsigned long>(out) >= outs.size())
        return "no MIDI output port '" + o.out + "' (there are " + std::to_string(outs.size()) +
               "; run kolbex-probe alone to list them)";
    UINT inputs = midiInGetNumDevs();
    if (!ParseCount(o.in, 0, 9999, in) || static_cast<unsigned long>(in) >= inputs)
        return "no MIDI input port '" + o.in + "' (there are " + std::to_string(inputs) +
               "; run kolbex-probe alone to list them)";
    // The input first: on JACK the output goes through its client.
    if (std::string problem = OpenInput(input, static_cast<unsigned>(in)); !problem.empty())
        return problem;
    if (std::string problem = OpenOutputPort(static_cast<unsigned>(out)); !problem.empty())
        return "cannot open output " + o.out + ": " + problem;
    return "";
}

int Run(int argc, char** argv) {
    Options o;
    if (std::string problem = ParseOptions(argc, argv, o); !problem.empty())
        return Fail(problem);
    if (o.help) {
        std::printf("%s", USAGE);
        return 0;
    }
    if (o.version) {
        std::printf("kolbex-probe %s\n", KOLBEX_VERSION);
        return 0;
    }
    if (o.out.empty()) {
        std::printf("%s", USAGE);
        PrintPorts();
        return 0;
    }
    // Every argument checked before a port is touched.
    std::vector<ChangeTemplate> templates;
    std::vector<std::string> labels;
    if (o.eachCc) {
        for (int cc = o.firstCc; cc <= o.lastCc; ++cc) {
            char text[32];
            std::snprintf(text, sizeof text, "%02X %02X VV", 0xB0 + o.channel - 1, cc);
            templates.emplace_back();
            ParseTemplate(text, "", templates.back());
            labels.push_back("cc" + std::to_string(cc) + " ");
        }
    } else {
        templates.emplace_back();
        if (std::string problem = ParseTemplate(o.change, o.checksum, templates.back());
            !problem.empty())
            return Fail(problem);
        labels.push_back("");
    }
    std::vector<int> values;
    if (std::string problem = ParseValues(o.valuesText, MaxValue(templates[0]), values);
        !problem.empty())
        return Fail(problem);

    Input input;
    Sweep s{o, input};
    if (!o.save.empty()) {
        if (std::string problem = StartSaving(s); !problem.empty())
            return Fail(problem);
    }
    CatchInterrupt(OnInterrupt);
    std::string problem = OpenPorts(o, input);
    // Windows' output device installs a handler that ends the process: ours runs first.
    CatchInterrupt(OnInterrupt);
    std::vector<Message> found;  // the device as found, for --restore
    if (problem.empty() && o.restore) {
        found = Ask(s);
        if (found.empty() && !g_stop)
            problem = "--restore: no answer to the request, so nothing could be restored";
        s.expected = found.size();
        s.expectedBytes = Bytes(found);
    }
    s.total = values.size() * templates.size();
    s.progress = StderrIsTerminal();
    s.started = std::chrono::steady_clock::now();

    DiffOptions report;
    report.dataOffset = o.dataOffset;
    report.series = true;
    report.color = UseColor(o.color);

    std::vector<std::vector<Moved>> table;
    std::vector<size_t> answered;  // per controller
    for (size_t i = 0; problem.empty() && i < templates.size() && !g_stop; ++i) {
        SweepResult result;
        problem = RunSweep(s, templates[i], values, labels[i], result);
        if (!problem.empty() || g_stop)
            break;
        std::vector<Moved> moved = Findings(result, o.dataOffset);
        if (o.eachCc) {
            table.push_back(moved);
            answered.push_back(result.files.size());
            continue;
        }
        PrintSeries(result.files, report, stdout);
        if (result.files.size() < 2)
            std::printf("%s: %zu %s, too few to tell what it moves\n", o.change.c_str(),
                        result.files.size(), result.files.size() == 1 ? "answer" : "answers");
        else
            std::printf("%s\n", AnswerLine(o.change, moved).c_str());
    }
    if (o.eachCc && problem.empty() && !g_stop) {
        std::printf("%-11s %-24s %s\n", "controller", "positions", "encoding");
        for (size_t i = 0; i < table.size(); ++i) {
            std::string cc = "cc" + std::to_string(o.firstCc + static_cast<int>(i));
            if (answered[i] < 2)
                std::printf("%-11s %-24s %s\n", cc.c_str(), "-", "too few answers to tell");
            else if (table[i].empty())
                std::printf("%-11s %-24s %s\n", cc.c_str(), "-", "moves nothing");
            for (const Moved& m : table[i])
                std::printf("%-11s %-24s %s, %s\n", cc.c_str(), m.positions.c_str(),
                            m.encoding.c_str(), m.phrase.c_str());
        }
    }
    std::fflush(stdout);
    if (!found.empty()) {
        std::string restored = SendAll(found);
        if (problem.empty() && !restored.empty())
            problem = "--restore: " + restored;
        else if (restored.empty())
            std::printf("Restored the device as found (%zu bytes).\n", Bytes(found));
    }
    CloseOutput();
    CloseInput(input);
    std::fflush(stdout);
    if (!problem.empty())
        return Fail(problem);
    if (g_stop) {
        std::fprintf(stderr, "kolbex-probe: stopped after %zu of %zu values\n", s.done, s.total);
        return 130;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return EndOutput("kolbex-probe", Run(argc, argv));
}
