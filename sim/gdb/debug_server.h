// A run under a debugger, as the front end holds it: the listener opened before anything runs
// (so that a port in use stops the program at once), the one debugger waited for, the core put
// under it, and the debugger told of the run's end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "connection.h"
#include "core_target.h"
#include "stub.h"

namespace sim::gdb {

class DebugServer {
public:
    // Listens at `where`; nullopt with `error` naming the endpoint and the reason.
    static std::optional<DebugServer> listen(const Endpoint &where, std::string &error);

    // Where the debugger connects (the port filled in when the system chose it).
    const Endpoint &endpoint() const { return listener_->endpoint(); }

    // Waits for the debugger and puts `cpu` under it; the core halts before its next (at
    // power-on: its first) instruction. False with `error` when no connection could be taken.
    bool attach(CoreCpu &cpu, std::string &error);
    // The run has ended with `exit_code`: a debugger still attached hears of it and is let go.
    void run_ended(int exit_code);

private:
    explicit DebugServer(Listener listener)
        : listener_(std::make_unique<Listener>(std::move(listener)))
    {
    }

    std::unique_ptr<Listener> listener_;
    std::unique_ptr<CoreTarget> target_;
    std::unique_ptr<Stub> stub_;
};

} // namespace sim::gdb
