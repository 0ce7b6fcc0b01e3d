// A small machine for the stub's protocol tests, in place of the core: 32-bit instructions at
// 0x1000.. that run one after the other, a branch with a delay slot, loads and stores at given
// addresses, 256 bytes of code memory at 0x1000 and 256 bytes of RAM at 0x2000, nothing else.
// It runs on a thread of its own with a stub on a loopback port, as the CPU would.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gdb/connection.h"
#include "gdb/debug_target.h"
#include "gdb/registers.h"
#include "gdb/stub.h"

namespace test {

class FakeMachine : public sim::gdb::DebugTarget {
public:
    static constexpr std::uint32_t kCode = 0x1000, kRam = 0x2000, kSize = 0x100;
    // The program: a loop over 0x1000..0x103C whose branch at 0x1038 goes back to 0x1000,
    // 0x103C its delay slot; 0x1010 stores a word at kRam + 8, 0x1020 loads it.
    static constexpr std::uint32_t kBranch = 0x1038, kStore = 0x1010, kLoad = 0x1020;

    FakeMachine()
    {
        for (std::uint32_t i = 0; i < kSize; ++i) {
            code_[i] = static_cast<std::uint8_t>(i);
        }
    }

    // Runs until `limit` instructions have run or the debugger killed the run.
    void run(sim::gdb::Stub &stub, std::uint64_t limit)
    {
        while (instructions < limit && !stub.kill_requested()) {
            if (stub.stop_before(pc_, in_slot_)) {
                stub.halted();
                continue;
            }
            execute();
        }
    }

    bool read_register(int n, std::uint32_t &value) override
    {
        if (n == sim::gdb::kPc) {
            value = in_slot_ ? pc_ - 4 : pc_;  // the branch, as the chip's debug unit shows it
            return true;
        }
        if (n >= sim::gdb::kPc) {
            return false;
        }
        value = n == 0 ? 0 : regs_[n];
        return true;
    }

    bool write_register(int n, std::uint32_t value) override
    {
        if (n == sim::gdb::kPc) {
            if (!(in_slot_ && value == pc_ - 4)) {
                pc_ = value;
                in_slot_ = false;
            }
            return true;
        }
        if (n > sim::gdb::kPc) {
            return false;
        }
        regs_[n] = value;
        return true;
    }

    bool read_memory(std::uint32_t address, std::uint8_t *out, std::size_t length) override
    {
        const std::uint8_t *at = find(address, length);
        if (at == nullptr) {
            return false;
        }
        std::memcpy(out, at, length);
        return true;
    }

    bool write_memory(std::uint32_t address, const std::uint8_t *data, std::size_t length) override
    {
        std::uint8_t *at = find(address, length);
        if (at == nullptr) {
            return false;
        }
        std::memcpy(at, data, length);
        return true;
    }

    bool ram_offset(std::uint32_t address, std::uint32_t length, std::uint32_t &offset) override
    {
        if (address < kRam || address + length > kRam + kSize) {
            return false;
        }
        offset = address - kRam;
        return true;
    }

    bool next_ram_access(sim::gdb::RamAccess &access) override
    {
        if (pc_ == kStore || pc_ == kLoad) {
            access = {8, 4, pc_ == kStore};
            return true;
        }
        return false;
    }

    // This machine asks at every instruction; what it is told is kept for the tests.
    void stop_points_changed(const std::vector<std::uint32_t> &breakpoints,
                             const std::vector<sim::gdb::RamWatch> &watchpoints) override
    {
        std::lock_guard<std::mutex> lock(told_mutex_);
        told_breakpoints_ = breakpoints;
        told_watchpoints_ = watchpoints;
    }
    std::vector<std::uint32_t> told_breakpoints()
    {
        std::lock_guard<std::mutex> lock(told_mutex_);
        return told_breakpoints_;
    }
    std::vector<sim::gdb::RamWatch> told_watchpoints()
    {
        std::lock_guard<std::mutex> lock(told_mutex_);
        return told_watchpoints_;
    }

    bool monitor(const std::string &command, std::string &output) override
    {
        if (command == "count") {
            output += "instructions: " + std::to_string(instructions) + "\n";
            return true;
        }
        if (command == "long") {
            output += std::string(3000, 'z') + "\n";
            return true;
        }
        output += "unknown command: " + command + "\n";
        return false;
    }

    std::uint32_t ram_word(std::uint32_t offset) const
    {
        std::uint32_t v;
        std::memcpy(&v, &ram_[offset], 4);
        return v;
    }

    std::atomic<std::uint64_t> instructions{0};
    std::atomic<std::uint64_t> executed_at_branch{0};

private:
    void execute()
    {
        ++instructions;
        if (pc_ == kStore) {
            std::memcpy(&ram_[8], &regs_[2], 4);  // sw $v0, 8(...)
        }
        if (in_slot_) {
            pc_ = slot_target_;
            in_slot_ = false;
        } else if (pc_ == kBranch) {
            ++executed_at_branch;
            slot_target_ = kCode;
            pc_ += 4;
            in_slot_ = true;
        } else {
            pc_ += 4;
        }
    }

    std::uint8_t *find(std::uint32_t address, std::size_t length)
    {
        for (auto [base, bytes] : {std::pair{kCode, code_}, std::pair{kRam, ram_}}) {
            if (address >= base && address - base + length <= kSize) {
                return bytes + (address - base);
            }
        }
        return nullptr;
    }

    std::uint32_t regs_[sim::gdb::kPc] = {};
    std::uint32_t pc_ = kCode;
    bool in_slot_ = false;
    std::uint32_t slot_target_ = 0;
    std::uint8_t code_[kSize] = {};
    std::uint8_t ram_[kSize] = {};
    std::mutex told_mutex_;
    std::vector<std::uint32_t> told_breakpoints_;
    std::vector<sim::gdb::RamWatch> told_watchpoints_;
};

// The fake machine on its thread, a stub on a free loopback port, and what the run came to.
class StubRig {
public:
    explicit StubRig(std::uint64_t limit = 50'000'000)
    {
        std::string error;
        auto listener = sim::gdb::Listener::open({"127.0.0.1", 0}, error);
        if (!listener) {
            ADD_FAILURE() << error;
            return;
        }
        port = listener->endpoint().port;
        thread_ = std::thread([this, limit, l = std::move(*listener)]() mutable {
            std::string e;
            std::optional<sim::gdb::Connection> c = l.accept(e);
            if (!c) {
                return;
            }
            sim::gdb::Stub stub(std::move(*c), machine);
            machine.run(stub, limit);
            killed = stub.kill_requested();
            stub.run_ended(0);
            ended = true;
        });
    }
    ~StubRig() { join(); }

    // Waits for the run to end (the debugger must have let go of it by then).
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::uint16_t port = 0;
    FakeMachine machine;
    std::atomic<bool> ended{false}, killed{false};

private:
    std::thread thread_;
};

} // namespace test
