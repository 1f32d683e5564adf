/*
 * Keeps the session's record in memory that stays common across forks, so a stub started in a
 * later firmware process carries on with the state and points the previous one left. open() must
 * therefore run before the first fork. supervisor() then hands the engine superviseCore with the
 * record as its context, and that function builds a new target, connection and stub around it.
 */
#include "Session.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "stub/Stub.h"
#include "target/CoreTarget.h"
#include "transport/LinkConnection.h"

namespace gdbserver {

DebugSession::~DebugSession() {
    if (shared_ != nullptr) {
        // Placement new built the record inside the mapping, so its destructor is run by hand
        // before the memory goes.
        shared_->~SharedSession();
        munmap(shared_, sizeof(SharedSession));
    }
}

bool DebugSession::open(uint16_t port, bool holdAtStart, std::string& error) {
    void* memory = mmap(nullptr, sizeof(SharedSession), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        error = std::string("gdb: shared memory: ") + std::strerror(errno);
        return false;
    }
    shared_ = new (memory) SharedSession();
    shared_->stub.holdAtStart = holdAtStart;
    if (!relay_.open(port, error)) {
        return false;
    }
    shared_->linkFd = relay_.firmwareEnd();
    return true;
}

emu::EngineSettings::Supervisor DebugSession::supervisor() const {
    return {superviseCore, shared_};
}

void superviseCore(emu::Core& core, sim::Machine& machine, emu::CoreObserver& reports,
                   const void* context) {
    auto* session = const_cast<SharedSession*>(static_cast<const SharedSession*>(context));
    CoreTarget target(core, machine, reports, session->points, session->stub);
    LinkConnection connection(session->linkFd);
    StubState& state = session->stub;
    // A reset while the client waits for a stop leaves the image running; one from
    // `monitor reset` (or the first start with --gdb-wait) holds it.
    state.running = !state.holdAtStart;
    // Used up here, so a later reset runs on unless the flag is set again.
    state.holdAtStart = false;
    if (!state.running) {
        target.held();
    }
    Stub stub(target, connection, state);
    stub.serve();
}

}  // namespace gdbserver
