/*
 * Drives the midiIn functions from open to close against a test source whose ports and incoming
 * bytes the tests choose, and checks what lands in the queued headers. A test opens a port,
 * prepares and queues headers, starts input and calls TestSourceSend; it then waits for a header's
 * done flag or calls midiInReset before comparing bytes. Callbacks arrive on another thread, so
 * they are collected in a global list behind a mutex. Device names and CreateThread are tested at
 * the end without the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "layer_fixture.h"

namespace {

struct CallbackRecord {
    UINT message;
    DWORD_PTR instance;
    DWORD_PTR param1;
    std::thread::id thread;
};

std::mutex g_recordsLock;
std::vector<CallbackRecord> g_records;

// Runs on the layer's thread while the test thread may be reading, hence the lock around the
// shared list.
void CALLBACK Record(HMIDIIN, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
    std::lock_guard<std::mutex> guard(g_recordsLock);
    g_records.push_back({wMsg, dwInstance, dwParam1, std::this_thread::get_id()});
}

// Returns a copy, so a test can go through the records without holding the lock that later
// callbacks need.
std::vector<CallbackRecord> Records() {
    std::lock_guard<std::mutex> guard(g_recordsLock);
    return g_records;
}

// A header with its own data area of `size` bytes.
struct Header {
    // lpData points into this object's own vector and the layer is given the address of the
    // MIDIHDR, so the object must stay where it is while queued.
    explicit Header(DWORD size) : data(size) {
        std::memset(&header, 0, sizeof header);
        header.lpData = data.data();
        header.dwBufferLength = size;
    }
    Bytes Received() const {
        return Bytes(data.begin(), data.begin() + header.dwBytesRecorded);
    }
    std::vector<char> data;
    MIDIHDR header;
};

class MidiInLayer : public testing::Test {
  protected:
    void SetUp() override {
        TestSourceSetPorts({"Synth A", "Synth B"});
        TestSourceFailOpen(false);
        // The records are global and outlive a test, so those of the previous one are dropped
        // here.
        std::lock_guard<std::mutex> guard(g_recordsLock);
        g_records.clear();
    }
    void TearDown() override {
        // A test that closes the handle itself must set it back to null, or it would be closed
        // twice. The reset comes first because closing is refused while a header is still queued.
        if (handle != nullptr) {
            midiInReset(handle);
            EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
        }
    }
    void OpenAndStart() {
        ASSERT_EQ(
            midiInOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(&Record), 1234, CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
        ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    }
    // Preparing has to come first: adding an unprepared header is refused with MIDIERR_UNPREPARED.
    void Queue(Header& h) {
        ASSERT_EQ(midiInPrepareHeader(handle, &h.header, sizeof h.header), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(handle, &h.header, sizeof h.header), MMSYSERR_NOERROR);
    }
    HMIDIIN handle = nullptr;
};

TEST_F(MidiInLayer, CompletedHeaderLifeCycle) {
    OpenAndStart();
    Header h(65536);
    Queue(h);
    EXPECT_EQ(h.header.dwFlags, DWORD{MHDR_PREPARED | MHDR_INQUEUE});
    std::thread sender([] { TestSourceSend(0, {0xF0, 0x7D, 0x01, 0xF7}); });
    // Taken before the join, because a joined std::thread reports an empty id and the comparison
    // below would then prove nothing.
    std::thread::id senderThread = sender.get_id();
    sender.join();
    // The join shows that the send has returned, not that the layer's thread has handed the header
    // back, so this wait is still needed.
    ASSERT_TRUE(WaitDone(h.header));
    EXPECT_EQ(h.header.dwFlags, DWORD{MHDR_PREPARED | MHDR_DONE});
    EXPECT_EQ(h.Received(), (Bytes{0xF0, 0x7D, 0x01, 0xF7}));

    std::vector<CallbackRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, UINT{MIM_OPEN});
    EXPECT_EQ(records[1].message, UINT{MIM_LONGDATA});
    EXPECT_EQ(records[1].instance, DWORD_PTR{1234});
    EXPECT_EQ(records[1].param1, reinterpret_cast<DWORD_PTR>(&h.header));
    // The layer's own thread: neither the caller's nor the backend's.
    EXPECT_NE(records[1].thread, std::this_thread::get_id());
    EXPECT_NE(records[1].thread, senderThread);
}

TEST_F(MidiInLayer, NothingIsRecordedBeforeStart) {
    ASSERT_EQ(midiInOpen(&handle, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Header h(64);
    Queue(h);
    // The header is already queued, so the missing start is the one reason for this message to be
    // dropped. It differs from the next one in size and seed, which shows which of the two was
    // recorded.
    TestSourceSend(0, Sysex(10, 1));
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    TestSourceSend(0, Sysex(12, 2));
    ASSERT_TRUE(WaitDone(h.header));
    EXPECT_EQ(h.Received(), Sysex(12, 2));
}

// Sysex that arrives while no header is queued is lost, as on the platform: it does not
// wait for the next header.
TEST_F(MidiInLayer, WhatFindsNoHeaderIsLost) {
    OpenAndStart();
    for (unsigned i = 0; i < 5; ++i)
        TestSourceSend(0, Sysex(20 + i, i));
    Header h(65536);
    Queue(h);
    // Nothing signals that a header stays empty, so the layer's thread gets a moment in which a
    // late delivery would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(LoadFlags(h.header) & MHDR_DONE, 0u);
    TestSourceSend(0, Sysex(30, 7));
    ASSERT_TRUE(WaitDone(h.header));
    EXPECT_EQ(h.Received(), Sysex(30, 7));
}

struct OverflowCase {
    const char* name;
    DWORD headerSize;
    size_t headerCount;
    // Message i is sent with seed i, so the expected bytes must be built with the message's index
    // as seed.
    std::vector<size_t> messageSizes;
    std::vector<Bytes> received;  // per header, in the order they were queued
};

// The range is half open: Piece(25, 0, 10, 20) gives bytes 10 to 19 of the message. The end must
// not exceed the message size.
Bytes Piece(size_t size, unsigned seed, size_t from, size_t to) {
    Bytes m = Sysex(size, seed);
    return Bytes(m.begin() + from, m.begin() + to);
}

// More sysex than the queued headers hold: they fill in order and the rest is lost, a
// message cut where the headers run out included. The reset hands back the empty rest.
TEST_F(MidiInLayer, QueuedHeadersFillInOrderAndTheRestIsLost) {
    // A message's end completes its header even with room left, so 10 and 11 bytes take two
    // headers of 64 and the 12 find none. In the second case 25 bytes fill two headers of 10; the
    // last 5 bytes and the whole 8-byte message are lost.
    const OverflowCase cases[] = {
        {"MoreMessagesThanHeaders", 64, 2, {10, 11, 12}, {Sysex(10, 0), Sysex(11, 1)}},
        {"LongMessageCutShort", 10, 2, {25, 8}, {Piece(25, 0, 0, 10), Piece(25, 0, 10, 20)}},
        {"HeadersLeftOver", 64, 3, {5}, {Sysex(5, 0), {}, {}}},
    };
    for (const OverflowCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAndStart();
        std::vector<std::unique_ptr<Header>> headers;
        for (size_t i = 0; i < c.headerCount; ++i) {
            // Held by pointer, since growth of the vector would otherwise move headers whose
            // addresses the layer already has.
            headers.push_back(std::make_unique<Header>(c.headerSize));
            Queue(*headers.back());
        }
        for (size_t i = 0; i < c.messageSizes.size(); ++i)
            TestSourceSend(0, Sysex(c.messageSizes[i], unsigned(i)));
        // No wait is needed after this: once the reset returns, filled and empty headers alike
        // must be marked done.
        ASSERT_EQ(midiInReset(handle), MMSYSERR_NOERROR);
        for (size_t i = 0; i < c.headerCount; ++i) {
            EXPECT_EQ(LoadFlags(headers[i]->header), DWORD{MHDR_PREPARED | MHDR_DONE});
            EXPECT_EQ(headers[i]->Received(), c.received[i]) << "header " << i;
        }
        ASSERT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
        handle = nullptr;
    }
}

TEST_F(MidiInLayer, LongMessageContinuesInTheNextHeader) {
    OpenAndStart();
    Header first(10), second(10), third(10);
    Queue(first);
    Queue(second);
    Queue(third);
    Bytes message = Sysex(25, 3);
    TestSourceSend(0, message);
    // Headers complete in queue order, so waiting for the last covers all three. The 25 bytes
    // split into 10, 10 and 5, and the third is returned at the message's end without being full.
    ASSERT_TRUE(WaitDone(third.header));
    EXPECT_EQ(first.Received(), Bytes(message.begin(), message.begin() + 10));
    EXPECT_EQ(second.Received(), Bytes(message.begin() + 10, message.begin() + 20));
    EXPECT_EQ(third.Received(), Bytes(message.begin() + 20, message.end()));
}

TEST_F(MidiInLayer, ResetReturnsQueuedHeadersEmpty) {
    OpenAndStart();
    Header h(64);
    Queue(h);
    // The refused close must leave the handle usable, as the reset right after it shows.
    EXPECT_EQ(midiInClose(handle), MMRESULT{MIDIERR_STILLPLAYING});
    ASSERT_EQ(midiInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(LoadFlags(h.header), DWORD{MHDR_PREPARED | MHDR_DONE});
    EXPECT_EQ(h.header.dwBytesRecorded, 0u);
    // Read without waiting: the callback for the returned header has to have run before
    // midiInReset returns. The same holds for MIM_CLOSE and midiInClose below.
    EXPECT_EQ(Records().back().message, UINT{MIM_LONGDATA});
    EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
    EXPECT_FALSE(TestSourceIsOpen(0));
    EXPECT_EQ(Records().back().message, UINT{MIM_CLOSE});
    handle = nullptr;
}

TEST_F(MidiInLayer, HeaderMisuseIsRefused) {
    OpenAndStart();
    Header h(64);
    EXPECT_EQ(midiInAddBuffer(handle, &h.header, sizeof h.header), MMRESULT{MIDIERR_UNPREPARED});
    EXPECT_EQ(midiInPrepareHeader(handle, &h.header, sizeof h.header - 1),
              MMRESULT{MMSYSERR_INVALPARAM});
    EXPECT_EQ(midiInPrepareHeader(handle, nullptr, sizeof h.header), MMRESULT{MMSYSERR_INVALPARAM});
    // The same header is accepted now, so the refused calls above left no trace on it.
    Queue(h);
    EXPECT_EQ(midiInAddBuffer(handle, &h.header, sizeof h.header), MMRESULT{MIDIERR_STILLPLAYING});
    EXPECT_EQ(midiInUnprepareHeader(handle, &h.header, sizeof h.header),
              MMRESULT{MIDIERR_STILLPLAYING});
    ASSERT_EQ(midiInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInUnprepareHeader(handle, &h.header, sizeof h.header), MMSYSERR_NOERROR);
    EXPECT_EQ(h.header.dwFlags & MHDR_PREPARED, 0u);
}

TEST_F(MidiInLayer, BadDeviceHandleAndFlags) {
    HMIDIIN h = nullptr;
    // The fixture sets up two ports, ids 0 and 1, which makes 2 the first bad id.
    EXPECT_EQ(midiInOpen(&h, 2, 0, 0, CALLBACK_NULL), MMRESULT{MMSYSERR_BADDEVICEID});
    EXPECT_EQ(midiInOpen(&h, 0xFFFFFFFF, 0, 0, CALLBACK_NULL), MMRESULT{MMSYSERR_BADDEVICEID});
    EXPECT_EQ(midiInOpen(&h, 0, 0, 0, 0x00050000), MMRESULT{MMSYSERR_INVALFLAG});
    TestSourceFailOpen(true);
    // Any error code will do here, but the handle must stay null after the failed open.
    EXPECT_NE(midiInOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(h, nullptr);
    TestSourceFailOpen(false);

    // Uses the local handle, so TearDown finds the fixture's one null and leaves it alone.
    ASSERT_EQ(midiInOpen(&h, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    MIDIHDR header{};
    // A closed handle is no handle at all.
    EXPECT_EQ(midiInStart(h), MMRESULT{MMSYSERR_INVALHANDLE});
    EXPECT_EQ(midiInPrepareHeader(h, &header, sizeof header), MMRESULT{MMSYSERR_INVALHANDLE});
    EXPECT_EQ(midiInAddBuffer(h, &header, sizeof header), MMRESULT{MMSYSERR_INVALHANDLE});
    EXPECT_EQ(midiInReset(h), MMRESULT{MMSYSERR_INVALHANDLE});
    EXPECT_EQ(midiInClose(h), MMRESULT{MMSYSERR_INVALHANDLE});
    EXPECT_EQ(midiInClose(nullptr), MMRESULT{MMSYSERR_INVALHANDLE});
}

struct NameCase {
    std::string port;
    std::string shown;
};

TEST(MidiInDevCaps, NamesAreShortenedAndFreeOfControls) {
    // The 34-character name keeps its first 15 and last 14 characters around two dots, 31 in all,
    // which leaves room for the terminator in the 32-character field. Replacement goes byte by
    // byte, so the two-byte \xc3\xa9 becomes two question marks.
    const NameCase cases[] = {
        {"Synth A", "Synth A"},
        {"0123456789012345678901234567890", "0123456789012345678901234567890"},
        {"0123456789012345678901234567890123", "012345678901234..01234567890123"},
        {"evil\x1b[2J\x07name\xc3\xa9", "evil?[2J?name??"},
        {"", ""},
    };
    std::vector<std::string> ports;
    for (const NameCase& c : cases)
        ports.push_back(c.port);
    TestSourceSetPorts(ports);
    ASSERT_EQ(midiInGetNumDevs(), UINT(ports.size()));
    for (UINT id = 0; id < ports.size(); ++id) {
        MIDIINCAPSA caps;
        // Filled with non-zero bytes, so a name left unwritten or without its terminator would
        // show, the empty name included.
        std::memset(&caps, 0x55, sizeof caps);
        ASSERT_EQ(midiInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(caps.szPname), cases[id].shown);
    }
    MIDIINCAPSA caps;
    // Ids count from zero, so the number of ports is the first id out of range.
    EXPECT_EQ(midiInGetDevCapsA(UINT(ports.size()), &caps, sizeof caps),
              MMRESULT{MMSYSERR_BADDEVICEID});
    EXPECT_EQ(midiInGetDevCapsA(0, &caps, sizeof caps - 1), MMRESULT{MMSYSERR_INVALPARAM});
}

DWORD WINAPI Double(LPVOID parameter) {
    int* value = static_cast<int*>(parameter);
    *value *= 2;
    return 0;
}

TEST(Threads, RunsTheEntryWithItsArgumentAndWaits) {
    int value = 21;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Double, &value, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // The thread writes to a local of this test, so the wait must come before the value is read
    // and before it goes out of scope.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), DWORD{WAIT_OBJECT_0});
    EXPECT_EQ(value, 42);
    EXPECT_NE(CloseHandle(thread), 0);
}

}  // namespace
