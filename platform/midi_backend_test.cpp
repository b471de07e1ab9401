/*
 * Keeps a port list in memory, so that a test decides which ports exist, whether opening fails and
 * which bytes arrive. Bytes go straight to the receive function on the sending thread, with no
 * queue between. One non-recursive lock guards all the state, so a receive function that called
 * back into these functions would deadlock.
 */
#include <mutex>

#include "platform/midi_backend.h"
#include "platform/test_midi_source.h"

struct BackendInput {
    unsigned id;
    BackendReceive receive;
    void* context;
};

namespace {

std::mutex g_lock;
std::vector<std::string> g_ports;
std::vector<BackendInput*> g_open;
bool g_failOpen = false;

// The caller must hold g_lock. BackendOpen refuses an id that is already open, so at most one
// input matches.
BackendInput* Find(unsigned id) {
    for (BackendInput* input : g_open) {
        if (input->id == id)
            return input;
    }
    return nullptr;
}

}  // namespace

void TestSourceSetPorts(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Open inputs stay: one opened as id 1 still receives after the list shrinks to one name.
    g_ports = names;
}

void TestSourceFailOpen(bool fail) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failOpen = fail;
}

bool TestSourceSend(unsigned id, const std::vector<unsigned char>& bytes) {
    // Held while sending, as closing a real backend waits for its thread's callback.
    std::lock_guard<std::mutex> guard(g_lock);
    BackendInput* input = Find(id);
    if (input == nullptr)
        return false;
    input->receive(input->context, bytes.data(), bytes.size());
    return true;
}

bool TestSourceIsOpen(unsigned id) {
    std::lock_guard<std::mutex> guard(g_lock);
    return Find(id) != nullptr;
}

unsigned BackendDeviceCount() {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<unsigned>(g_ports.size());
}

bool BackendDeviceName(unsigned id, std::string& name) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (id >= g_ports.size())
        return false;
    name = g_ports[id];
    return true;
}

BackendInput* BackendOpen(unsigned id, BackendReceive receive, void* context) {
    std::lock_guard<std::mutex> guard(g_lock);
    // midiInOpen turns a null from here into MMSYSERR_ALLOCATED.
    if (g_failOpen || id >= g_ports.size() || Find(id) != nullptr)
        return nullptr;
    g_open.push_back(new BackendInput{id, receive, context});
    return g_open.back();
}

void BackendClose(BackendInput* input) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Null is never in g_open and deleting it does nothing, so closing null has no effect.
    std::erase(g_open, input);
    delete input;
}
