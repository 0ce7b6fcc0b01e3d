#include "debug_server.h"

namespace sim::gdb {

std::optional<DebugServer> DebugServer::listen(const Endpoint &where, std::string &error)
{
    std::optional<Listener> listener = Listener::open(where, error);
    if (!listener) {
        return std::nullopt;
    }
    return DebugServer(std::move(*listener));
}

bool DebugServer::attach(CoreCpu &cpu, std::string &error)
{
    std::optional<Connection> connection = listener_->accept(error);
    if (!connection) {
        return false;
    }
    target_ = std::make_unique<CoreTarget>(cpu);
    stub_ = std::make_unique<Stub>(std::move(*connection), *target_);
    target_->attach(*stub_);
    return true;
}

void DebugServer::run_ended(int exit_code)
{
    if (stub_ != nullptr) {
        stub_->run_ended(exit_code);
    }
}

} // namespace sim::gdb
