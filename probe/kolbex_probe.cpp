// kolbex-probe: sweeps a control of a device over MIDI and reads what moved. For each value
// it sends the change, waits a settle time, sends the dump request and takes the answer;
// the answers read against the values sent, and the series rules where no reading fits,
// then say where the value went and how it is stored.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/series.h"
#include "app/dump_saver.h"
#include "app/sysex_pieces.h"
#include "diff/series_report.h"
#include "map/map_toml.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/midi_out_beside_in.h"
#include "platform/windows_midi.h"
#include "probe/probe_line.h"
#include "probe/probe_map.h"
#include "probe/probe_plan.h"

namespace {

const char* const PROGRAM = "kolbex-probe";

// Never cleared once set. The waits and loops look at it and return early, so that main still gets
// to restore the device and close the ports.
std::atomic<bool> g_stop{false};

void OnInterrupt() {
    g_stop = true;
}

// The input: the platform's MIDI input functions, with headers queued so that an answer of
// several messages finds room, each handed back as soon as it has been read.
constexpr int HEADERS = 16;
// 64 KiB each, so the 16 buffers take 1 MiB; a longer message has to span several, and NextMessage
// joins them through partial.
constexpr DWORD HEADER_BYTES = 64u << 10;

// The input port and what has arrived on it. The delivery thread adds to done under lock and
// signals wake; the headers go round from the device to done and, once NextMessage has read them,
// back to the device. The device holds the addresses of this object, its headers and its buffers,
// so it must stay in place until CloseInput.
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

// Runs on the thread that delivers the input, so it does as little as it can: it queues the
// finished header and wakes the reader, and leaves the reading and midiInAddBuffer to NextMessage.
// Short messages and the open and close notices are passed over.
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

// The order matters: open, prepare each header, queue it, then start, so that buffers are waiting
// before the first byte can come. A failed open leaves handle null, which makes CloseInput do
// nothing.
std::string OpenInput(Input& input, unsigned id) {
    MMRESULT result = midiInOpen(&input.handle, id, reinterpret_cast<DWORD_PTR>(&OnInput),
                                 reinterpret_cast<DWORD_PTR>(&input), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        input.handle = nullptr;
        return "cannot open input " + std::to_string(id) + " (" + std::to_string(result) + ")";
    }
    // Sized once and for all: lpData below points into these vectors, so resizing them later would
    // leave the device writing to freed memory.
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
        // Finished headers are read before the time is looked at, so a call with until already
        // past still yields what has arrived; Ask relies on this to drain old messages.
        while (!input.done.empty()) {
            MIDIHDR* h = input.done.front();
            input.done.pop_front();
            std::vector<KeptDump> kept;
            // The comparison tells JoinPiece whether the buffer was filled to its last byte,
            // 65,536 of 65,536, in which case the message may go on in the next header. The bytes
            // have to be read before the header goes back, as the device then writes over them.
            JoinPiece(input.partial, reinterpret_cast<unsigned char*>(h->lpData),
                      h->dwBytesRecorded, h->dwBytesRecorded == h->dwBufferLength, kept);
            // Done with it: straight back to the device, as the next answer may be long.
            guard.unlock();
            // Called without the lock, which OnInput needs to queue the next header meanwhile;
            // kept is local, and done is looked at afresh afterwards.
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

// Reset comes first: it takes the headers still queued away from the device, and a queued header
// cannot be unprepared. It may lead to calls of OnInput, so lock must not be held here. A second
// call, or one after a failed open, does nothing.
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
    // Sleeps at most 10 ms at a time, so a Ctrl+C ends a long --settle within about that time.
    // Should the time run out between the test and the sleep, the difference is negative and
    // sleep_for returns at once.
    while (!g_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
}

// The sweep's state across values, and across controllers for --each-cc.
struct Sweep {
    const ProbeArguments& options;
    Input& input;
    size_t expected = 0;               // messages in an answer, once one came
    size_t expectedBytes = 0;          // and their bytes
    std::vector<Message> before = {};  // the last answer of that size, the dump as found first
    unsigned long nextFile = 1;        // --save's next number
    std::string index = {};            // --save's index.tsv: the lines there before, then ours
    size_t done = 0, total = 0;        // values, for the progress line
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool progress = false;
};

// How often a request is sent before a value goes without an answer: twice to a device that
// has not answered yet, four times to one that has, which only a lost message keeps silent.
int Tries(const Sweep& s) {
    return s.expected == 0 ? 2 : 4;
}

// Sends the request and takes the answer: every message until the count of the first answer
// has come, or a quiet gap. Asked again when nothing comes, up to Tries times.
std::vector<Message> Ask(Sweep& s, int tries, int waitMs) {
    std::vector<Message> request;
    SplitMessages(s.options.request, request);
    for (int attempt = 0; attempt < tries && !g_stop; ++attempt) {
        // What came late for an earlier request is not this answer.
        Message stale;
        while (NextMessage(s.input, std::chrono::steady_clock::now(), stale)) {
        }
        if (!SendOutput(request).empty())
            return {};
        std::vector<Message> answer;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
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

// Whole or not at all, numbered on, and its line in index.tsv (written whole again each
// time); the path saved, or empty with the reason.
std::string Save(Sweep& s, const std::vector<Message>& answer, const ChangeTemplate& t, int value,
                 std::string& reason) {
    Message bytes;
    for (const Message& m : answer)
        bytes.insert(bytes.end(), m.begin(), m.end());
    std::string name;
    if (!SaveNumbered(s.options.save, s.nextFile, bytes, false, name, reason))
        return "";
    std::string index = s.index + IndexLine(name, t.text, value);
    if (!WriteUserFile(DumpFilePath(s.options.save, "index.tsv"), index, true, reason))
        reason = "index.tsv " + reason;
    else
        s.index = std::move(index);
    SyncDirectory(s.options.save);
    return DumpFilePath(s.options.save, name);
}

// The whole file, or false where there is none to read.
bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string StartSaving(Sweep& s) {
    std::string reason;
    if (!OpenSaveDirectory(s.options.save, s.nextFile, reason))
        return "--save " + s.options.save + ": " + reason;
    // The files saved before keep their lines.
    ReadText(DumpFilePath(s.options.save, "index.tsv"), s.index);
    if (!s.index.empty() && s.index.back() != '\n')
        s.index += '\n';
    return "";
}

void ShowProgress(Sweep& s, const std::string& what) {
    if (!s.progress)
        return;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started).count();
    // The average time per finished value times the values left: 10 s for 4 of 20 gives 2.5 s each
    // and 40 s for the other 16. Before the first is finished there is no average, and 0 also
    // avoids a division by zero.
    double left =
        s.done == 0 ? 0
                    : elapsed / static_cast<double>(s.done) * static_cast<double>(s.total - s.done);
    std::fprintf(stderr, "\r\x1b[K%s, %zu of %zu, %.0f s left", what.c_str(), s.done + 1, s.total,
                 left);
    std::fflush(stderr);
}

// Wipes the progress line, which has no newline of its own, so that text printed next starts on an
// empty line.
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

// Sends the change, waits the settle time and takes the answer to the request.
std::string Exchange(Sweep& s, const ChangeTemplate& t, int value, std::vector<Message>& answer) {
    std::vector<Message> change;
    SplitMessages(Assemble(t, value), change);
    if (std::string problem = SendOutput(change); !problem.empty())
        return "sending the change: " + problem;
    Pause(s.options.settleMs);
    answer = g_stop ? std::vector<Message>{} : Ask(s, Tries(s), s.options.timeoutMs);
    return "";
}

std::string RunSweep(Sweep& s, const ChangeTemplate& t, const std::vector<int>& values,
                     const std::string& label, SweepResult& result) {
    for (int value : values) {
        if (g_stop)
            return "";
        ShowProgress(s, label + "value " + std::to_string(value));
        int tries = Tries(s);
        std::vector<Message> answer;
        if (std::string problem = Exchange(s, t, value, answer); !problem.empty())
            return problem;
        // The device as it was before the change: the change may have been lost on the way,
        // or the answer be a late one to an earlier request. So the change goes once more,
        // and the answer to that is the value's. A control that moves nothing costs twice.
        if (!answer.empty() && answer == s.before && !g_stop) {
            std::vector<Message> again;
            if (std::string problem = Exchange(s, t, value, again); !problem.empty())
                return problem;
            if (!again.empty())
                answer = std::move(again);
        }
        if (g_stop && answer.empty())
            return "";
        ++s.done;
        if (answer.empty()) {
            EndProgress(s);
            std::printf("%svalue %d: no answer in %d ms, asked %s\n", label.c_str(), value,
                        s.options.timeoutMs,
                        tries == 2 ? "twice" : (std::to_string(tries) + " times").c_str());
            std::fflush(stdout);
            continue;
        }
        if (s.expected == 0) {
            s.expected = answer.size();
            s.expectedBytes = Bytes(answer);
        }
        if (Bytes(answer) == s.expectedBytes && answer.size() == s.expected) {
            s.before = answer;
        } else {
            EndProgress(s);
            std::printf("%svalue %d: an answer of %zu bytes in %zu messages, not %zu in %zu\n",
                        label.c_str(), value, Bytes(answer), answer.size(), s.expectedBytes,
                        s.expected);
            std::fflush(stdout);
        }
        DumpFile file{"value " + std::to_string(value), answer, {}};
        if (!s.options.save.empty()) {
            std::string reason;
            std::string path = Save(s, answer, t, value, reason);
            if (!reason.empty()) {
                EndProgress(s);
                std::printf("%svalue %d: could not save: %s\n", label.c_str(), value,
                            reason.c_str());
            }
            if (!path.empty())
                file.path = path;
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
            m.message = k;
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

std::string OpenPorts(const ProbeArguments& o, Input& input) {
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

// The sweeps' fields into --map, whole or not at all; its lines printed. Empty, or why not.
std::string WriteProbeMap(const ProbeArguments& o, bool there, const std::vector<DumpFile>& answers,
                          const std::vector<ProbeField>& fields) {
    std::string before, text, problem;
    if (there && !ReadText(o.map, before))
        return o.map + ": cannot be read";
    std::vector<std::string> lines;
    if (!ProbeMapText(o.map, there ? &before : nullptr, answers, fields, o.dataOffset, text, lines,
                      problem))
        return problem;
    // A map that came meanwhile is not written over: it was not there to update.
    if (!text.empty() && !WriteUserFile(o.map, text, there, problem))
        return o.map + ": " + problem;
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return "";
}

int Run(int argc, char** argv) {
    ProbeArguments o;
    if (Reading reading = ReadProbeLine(argc, argv, o); reading.road != Road::Go)
        return Finish(PROGRAM, reading);
    if (o.out.empty()) {
        std::printf("%s\n", o.usage.c_str());
        PrintPorts();
        return 0;
    }
    // Every argument checked before a port is touched.
    std::vector<ChangeTemplate> templates;
    std::vector<std::string> labels;
    std::vector<int> controllers = EachCcControllers(o.firstCc, o.lastCc);
    if (o.eachCc) {
        for (int cc : controllers) {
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
            return Fail(PROGRAM, problem);
        labels.push_back("");
    }
    std::vector<int> values;
    if (std::string problem = ParseValues(o.valuesText, MaxValue(templates[0]), values);
        !problem.empty())
        return Fail(PROGRAM, problem);

    // A map there already must read before the device is asked, and is never written over
    // unless it was there; read again at the end, as it is then updated.
    bool mapThere = false;
    if (!o.map.empty()) {
        std::string text, problem;
        DeviceMap map;
        mapThere = ReadText(o.map, text);
        if (mapThere && !ReadMapFile(o.map, map, problem))
            return Fail(PROGRAM, problem);
    }

    Input input;
    Sweep s{o, input};
    if (!o.save.empty()) {
        if (std::string problem = StartSaving(s); !problem.empty())
            return Fail(PROGRAM, problem);
    }
    CatchInterrupt(OnInterrupt);
    std::string problem = OpenPorts(o, input);
    // Windows' output device installs a handler that ends the process: ours runs first.
    CatchInterrupt(OnInterrupt);
    // The device as found: what the first value's answer is told from, and what --restore
    // sends back.
    std::vector<Message> found;
    if (problem.empty()) {
        // A trial within one timeout, before a silent device costs the whole sweep: asked
        // again after half of it, as a request can be lost.
        found = Ask(s, 1, o.timeoutMs / 2);
        if (found.empty() && !g_stop)
            found = Ask(s, 1, o.timeoutMs - o.timeoutMs / 2);
        if (found.empty() && !g_stop)
            problem = "no answer to the request in " + std::to_string(o.timeoutMs) +
                      " ms: check the request bytes, the ports (OUT " + o.out + " to the device, " +
                      "IN " + o.in + " from it) and the device ID in the request";
        s.expected = found.size();
        s.expectedBytes = Bytes(found);
        s.before = found;
    }
    s.total = values.size() * templates.size();
    s.progress = StderrIsTerminal();
    s.started = std::chrono::steady_clock::now();

    DiffOptions report;
    report.dataOffset = o.dataOffset;
    report.series = true;
    report.color = UseColor(o.color);

    if (problem.empty() && o.eachCc && controllers.size() < size_t(o.lastCc - o.firstCc + 1))
        std::printf(
            "cc120 to cc127 left out: channel mode messages (name one alone to sweep "
            "it, as --each-cc 121)\n");
    std::vector<std::vector<Moved>> table;
    std::vector<size_t> answered;   // per controller
    std::vector<DumpFile> answers;  // of every sweep, for the map's draft
    std::vector<ProbeField> fields;
    for (size_t i = 0; problem.empty() && i < templates.size() && !g_stop; ++i) {
        SweepResult result;
        size_t before = s.done;
        problem = RunSweep(s, templates[i], values, labels[i], result);
        // A controller swept whole before Ctrl+C still has its row.
        if (!problem.empty() || (g_stop && !(o.eachCc && s.done - before == values.size())))
            break;
        std::vector<Moved> moved = Findings(result, o.dataOffset);
        if (!o.map.empty() && result.files.size() >= 2) {
            std::string name = o.eachCc ? "CC " + std::to_string(controllers[i])
                                        : (o.name.empty() ? ChangeName(templates[i]) : o.name);
            for (ProbeField& f :
                 SweepFields(moved, name, templates[i], o.checksum, result.files, result.answered))
                fields.push_back(std::move(f));
            answers.insert(answers.end(), result.files.begin(), result.files.end());
        }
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
    // After Ctrl+C too: the controllers swept whole so far.
    if (o.eachCc && problem.empty()) {
        std::printf("%-11s %-24s %s\n", "controller", "positions", "encoding");
        size_t movedSome = 0, movedNone = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            std::string cc = "cc" + std::to_string(controllers[i]);
            if (answered[i] < 2)
                std::printf("%-11s %-24s %s\n", cc.c_str(), "-", "too few answers to tell");
            else if (table[i].empty())
                std::printf("%-11s %-24s %s\n", cc.c_str(), "-", "moves nothing");
            if (answered[i] >= 2)
                ++(table[i].empty() ? movedNone : movedSome);
            for (const Moved& m : table[i])
                std::printf("%-11s %-24s %s, %s\n", cc.c_str(), m.positions.c_str(),
                            m.encoding.c_str(), m.phrase.c_str());
        }
        std::printf("%s\n", EachCcSummary(movedSome, movedNone, table.size()).c_str());
    }
    std::fflush(stdout);
    if (!o.map.empty() && problem.empty() && !answers.empty())
        problem = WriteProbeMap(o, mapThere, answers, fields);
    if (o.restore && !found.empty()) {
        std::string restored = SendOutput(found);
        if (problem.empty() && !restored.empty())
            problem = "--restore: " + restored;
        else if (restored.empty())
            std::printf("Restored the device as found (%zu bytes).\n", Bytes(found));
    }
    CloseOutput();
    CloseInput(input);
    std::fflush(stdout);
    if (!problem.empty())
        return Fail(PROGRAM, problem);
    if (g_stop) {
        std::fprintf(stderr, "kolbex-probe: stopped after %zu of %zu values\n", s.done, s.total);
        return 130;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return EndOutput(PROGRAM, Run(argc, argv));
}
