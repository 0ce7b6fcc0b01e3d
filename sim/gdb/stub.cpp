#include "stub.h"

#include <algorithm>
#include <cstdio>

#include "registers.h"

namespace sim::gdb {

namespace {

// Instructions between two looks at the connection while the target runs: often enough for a
// Ctrl-C to feel immediate, rarely enough to cost nothing.
constexpr unsigned kPollEvery = 16384;
// Packets kept from a running target's connection for the next stop; the rest are dropped.
constexpr std::size_t kMaxQueuedWhileRunning = 16;
// Console output of a monitor command goes out in pieces of this many bytes.
constexpr std::size_t kOutputPiece = 1024;

// Error replies: the number is for a person reading a packet log; GDB only sees "an error".
constexpr const char *kBadPacket = "E01";
constexpr const char *kBadAddress = "E14";  // nothing there (EFAULT)
constexpr const char *kBadArgument = "E16"; // EINVAL

// A register's value in a `g` packet: its bytes in target order, little endian.
std::string register_hex(std::uint32_t v)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 24)};
    return to_hex(bytes, 4);
}

bool parse_register_hex(std::string_view hex, std::uint32_t &v)
{
    std::string bytes;
    if (hex.size() != 8 || !from_hex(hex, bytes)) {
        return false;
    }
    v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    }
    return true;
}

std::string number_hex(std::uint32_t v)
{
    char text[12];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// Splits `text` at the first `separator`; false when there is none.
bool split(std::string_view text, char separator, std::string_view &before, std::string_view &after)
{
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        return false;
    }
    before = text.substr(0, at);
    after = text.substr(at + 1);
    return true;
}

// "ADDR,LENGTH"
bool parse_range(std::string_view text, std::uint32_t &address, std::uint32_t &length)
{
    std::string_view a, l;
    return split(text, ',', a, l) && parse_hex(a, address) && parse_hex(l, length);
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool overlap(std::uint32_t a, std::uint32_t a_length, std::uint32_t b, std::uint32_t b_length)
{
    return a < b + b_length && b < a + a_length;
}

} // namespace

Stub::Stub(Connection connection, DebugTarget &target)
    : connection_(std::move(connection)), target_(target)
{
}

// ---- The CPU's side ----

bool Stub::stop_before(std::uint32_t pc, bool delay_slot)
{
    if (mode_ == Mode::Detached) {
        return false;
    }
    if (++polls_in_ >= kPollEvery) {
        polls_in_ = 0;
        poll();
        if (mode_ == Mode::Detached) {
            return false;
        }
    }
    if (stop_at_next_) {
        stop_at_next_ = false;
        stop_ = {};
        return true;
    }
    if (just_resumed_) {
        just_resumed_ = false;
        return false;
    }
    if (!delay_slot) {
        if (mode_ == Mode::Stepping) {
            stop_ = {StopKind::Step};
            return true;
        }
        if (interrupt_) {
            stop_ = {StopKind::Interrupt, Signal::Int};
            return true;
        }
    }
    for (const StopPoint &b : breakpoints_) {
        if (b.address == pc) {
            stop_ = {StopKind::Breakpoint, Signal::Trap, b};
            return true;
        }
    }
    StopPoint hit;
    if (!watchpoints_.empty() && hits_watchpoint(hit)) {
        stop_ = {StopKind::Watchpoint, Signal::Trap, hit};
        return true;
    }
    return false;
}

bool Stub::hits_watchpoint(StopPoint &hit)
{
    RamAccess a;
    if (!target_.next_ram_access(a)) {
        return false;
    }
    for (const StopPoint &w : watchpoints_) {
        const bool kind_matches = w.kind == PointKind::Access ||
                                  (w.kind == PointKind::Write) == a.write;
        if (kind_matches && overlap(a.ram_offset, a.length, w.ram_offset, w.length)) {
            hit = w;
            return true;
        }
    }
    return false;
}

void Stub::halted()
{
    if (mode_ == Mode::Detached) {
        return;
    }
    mode_ = Mode::Halted;
    interrupt_ = false;
    if (stop_.kind != StopKind::First) {
        // The debugger is waiting for this since its resume; at the first stop it asks.
        send_packet(stop_reply());
    }
    while (mode_ == Mode::Halted) {
        Received item;
        if (!next_item(item)) {
            lose_debugger();
            break;
        }
        handle(item);
    }
}

void Stub::faulted(Signal signal, const std::string &why)
{
    if (faulted_ || mode_ == Mode::Detached) {
        return;
    }
    faulted_ = true;
    stop_at_next_ = false;
    stop_ = {StopKind::Fault, signal};
    // Console output is welcome while the debugger waits for a stop.
    send_packet("O" + to_hex(why));
    halted();
}

void Stub::run_ended(int exit_code)
{
    if (mode_ == Mode::Detached) {
        return;
    }
    char reply[8];
    std::snprintf(reply, sizeof reply, "W%02x", exit_code & 0xFF);
    send_packet(reply);
    detach();
}

// ---- The connection ----

bool Stub::next_item(Received &item)
{
    while (queue_.empty()) {
        std::string bytes;
        if (!connection_.receive(bytes, -1)) {
            return false;
        }
        std::vector<Received> items;
        reader_.feed(bytes, items);
        queue_.insert(queue_.end(), items.begin(), items.end());
    }
    item = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool Stub::needs_every_instruction() const
{
    return mode_ != Mode::Detached &&
           (mode_ == Mode::Stepping || stop_at_next_ || interrupt_ || just_resumed_);
}

void Stub::poll()
{
    if (mode_ == Mode::Detached) {
        return;
    }
    std::string bytes;
    if (!connection_.receive(bytes, 0)) {
        lose_debugger();
        return;
    }
    std::vector<Received> items;
    reader_.feed(bytes, items);
    for (Received &item : items) {
        if (item.kind == Received::Kind::Interrupt) {
            interrupt_ = true;
        } else if (item.kind != Received::Kind::Ack && queue_.size() < kMaxQueuedWhileRunning) {
            // All-stop: nothing else is due while the target runs; kept for the next stop, up
            // to a few (a client that floods the stub loses the rest, not the stub its memory).
            queue_.push_back(std::move(item));
        }
    }
}

void Stub::handle(const Received &item)
{
    switch (item.kind) {
    case Received::Kind::Packet:
        if (ack_mode_) {
            connection_.send("+");
        }
        dispatch(item.payload);
        break;
    case Received::Kind::BadChecksum:
        if (ack_mode_) {
            connection_.send("-");
        }
        break;
    case Received::Kind::Oversized:
        if (ack_mode_) {
            connection_.send("+");
        }
        send_packet(kBadPacket);
        break;
    case Received::Kind::Nak:
        if (ack_mode_ && !last_sent_.empty()) {
            connection_.send(last_sent_);
        }
        break;
    case Received::Kind::Ack:
    case Received::Kind::Interrupt:  // already halted
        break;
    }
}

void Stub::send_packet(std::string_view payload)
{
    last_sent_ = frame(payload);
    connection_.send(last_sent_);
}

void Stub::lose_debugger() { detach(); }

void Stub::detach()
{
    breakpoints_.clear();
    watchpoints_.clear();
    tell_stop_points();
    queue_.clear();
    connection_.close();
    interrupt_ = false;
    stop_at_next_ = false;
    mode_ = Mode::Detached;
}

// ---- The packets ----

void Stub::dispatch(std::string_view packet)
{
    if (packet.empty()) {
        send_packet("");
        return;
    }
    const std::string_view args = packet.substr(1);
    std::string_view before, after;
    switch (packet[0]) {
    case '?': send_packet(stop_reply()); return;
    case 'g': send_packet(read_registers()); return;
    case 'G': send_packet(write_registers(args)); return;
    case 'p': send_packet(read_register(args)); return;
    case 'P': send_packet(write_register(args)); return;
    case 'm': send_packet(read_memory(args)); return;
    case 'M': send_packet(write_memory(args, false)); return;
    case 'X': send_packet(write_memory(args, true)); return;
    case 'Z': send_packet(stop_point(args, true)); return;
    case 'z': send_packet(stop_point(args, false)); return;
    case 'c': resume(Mode::Running, args); return;
    case 's': resume(Mode::Stepping, args); return;
    case 'C':
    case 'S': {
        // A signal to deliver: the chip has none, so it is a plain continue or step.
        const Mode mode = packet[0] == 'C' ? Mode::Running : Mode::Stepping;
        resume(mode, split(args, ';', before, after) ? after : std::string_view{});
        return;
    }
    case 'H': send_packet("OK"); return;   // one thread: any choice is it
    case 'T': send_packet("OK"); return;   // the thread is alive
    case 'D':
        send_packet("OK");
        detach();
        return;
    case 'k':
        // No reply to k: the target may be gone.
        killed_ = true;
        detach();
        return;
    case 'q': send_packet(query(packet)); return;
    case 'Q':
        if (packet == "QStartNoAckMode") {
            send_packet("OK");  // still acknowledged; nothing after it is
            ack_mode_ = false;
            return;
        }
        send_packet("");
        return;
    case 'v': {
        const std::string reply = v_packet(packet);
        if (mode_ == Mode::Halted && !killed_) {
            send_packet(reply);
        }
        return;
    }
    default: send_packet(""); return;
    }
}

std::string Stub::stop_reply() const
{
    char text[8];
    std::snprintf(text, sizeof text, "T%02x", static_cast<unsigned>(stop_.signal));
    std::string r = text;
    std::uint32_t v;
    if (target_.read_register(kSp, v)) {
        r += "1d:" + register_hex(v) + ";";
    }
    if (target_.read_register(kPc, v)) {
        r += "25:" + register_hex(v) + ";";
    }
    if (stop_.kind == StopKind::Breakpoint) {
        if (stop_.point.kind == PointKind::Software && reports_swbreak_) {
            r += "swbreak:;";
        } else if (stop_.point.kind == PointKind::Hardware && reports_hwbreak_) {
            r += "hwbreak:;";
        }
    } else if (stop_.kind == StopKind::Watchpoint) {
        const char *name = stop_.point.kind == PointKind::Write  ? "watch"
                           : stop_.point.kind == PointKind::Read ? "rwatch"
                                                                 : "awatch";
        r += std::string(name) + ":" + number_hex(stop_.point.address) + ";";
    }
    return r;
}

std::string Stub::query(std::string_view packet)
{
    if (starts_with(packet, "qSupported")) {
        reports_swbreak_ = packet.find("swbreak+") != std::string_view::npos;
        reports_hwbreak_ = packet.find("hwbreak+") != std::string_view::npos;
        return "PacketSize=" + number_hex(kMaxPayload) +
               ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
    }
    if (starts_with(packet, "qXfer:features:read:")) {
        return features(packet.substr(std::string_view("qXfer:features:read:").size()));
    }
    if (starts_with(packet, "qRcmd,")) {
        return monitor(packet.substr(6));
    }
    if (packet == "qAttached") {
        return "1";  // an existing run: quitting GDB detaches and lets it go on
    }
    if (starts_with(packet, "qSymbol:")) {
        return "OK";  // no symbols wanted
    }
    return "";
}

std::string Stub::v_packet(std::string_view packet)
{
    if (packet == "vCont?") {
        return "vCont;c;C;s;S";
    }
    if (starts_with(packet, "vCont;")) {
        return resume_by_actions(packet.substr(6)) ? "" : kBadPacket;
    }
    if (starts_with(packet, "vKill")) {
        send_packet("OK");
        killed_ = true;
        detach();
        return "";
    }
    return "";
}

bool Stub::resume_by_actions(std::string_view actions)
{
    // The first action names what the one thread does: "c", "s:1", "C05:p1.1", "S05".
    std::string_view action = actions.substr(0, actions.find(';'));
    action = action.substr(0, action.find(':'));
    if (action == "c" || (action.size() == 3 && action[0] == 'C')) {
        resume(Mode::Running, {});
        return true;
    }
    if (action == "s" || (action.size() == 3 && action[0] == 'S')) {
        resume(Mode::Stepping, {});
        return true;
    }
    return false;
}

void Stub::resume(Mode mode, std::string_view address)
{
    if (faulted_) {
        // Nothing can run on: the run goes on to its end, and the debugger hears of it then.
        mode_ = Mode::Running;
        return;
    }
    if (!address.empty()) {
        std::uint32_t pc;
        if (!parse_hex(address, pc) || !target_.write_register(kPc, pc)) {
            send_packet(kBadPacket);
            return;
        }
    }
    mode_ = mode;
    just_resumed_ = true;
}

std::string Stub::read_registers()
{
    std::string hex;
    for (int n = 0; n < kRegisterCount; ++n) {
        std::uint32_t v;
        hex += target_.read_register(n, v) ? register_hex(v) : "xxxxxxxx";
    }
    return hex;
}

std::string Stub::write_registers(std::string_view hex)
{
    // GDB may send every register of the description, or only up to the last it knows.
    if (hex.size() % 8 != 0 || hex.size() < 8 * (kPc + 1) ||
        hex.size() > 8 * static_cast<std::size_t>(kRegisterCount)) {
        return kBadPacket;
    }
    std::vector<std::pair<int, std::uint32_t>> values;
    for (int n = 0; n < static_cast<int>(hex.size() / 8); ++n) {
        const std::string_view field = hex.substr(8 * static_cast<std::size_t>(n), 8);
        std::uint32_t v;
        if (field == "xxxxxxxx" || kRegisters[n].feature == Feature::Fpu) {
            continue;  // not there: nothing to write
        }
        if (!parse_register_hex(field, v)) {
            return kBadPacket;
        }
        values.emplace_back(n, v);
    }
    for (const auto &[n, v] : values) {
        if (!target_.write_register(n, v)) {
            return kBadArgument;
        }
    }
    return "OK";
}

std::string Stub::read_register(std::string_view args)
{
    std::uint32_t n, v;
    if (!parse_hex(args, n) || n >= static_cast<std::uint32_t>(kRegisterCount)) {
        return kBadArgument;
    }
    return target_.read_register(static_cast<int>(n), v) ? register_hex(v) : "xxxxxxxx";
}

std::string Stub::write_register(std::string_view args)
{
    std::string_view number, value;
    std::uint32_t n, v;
    if (!split(args, '=', number, value) || !parse_hex(number, n) ||
        !parse_register_hex(value, v)) {
        return kBadPacket;
    }
    if (n >= static_cast<std::uint32_t>(kRegisterCount) ||
        !target_.write_register(static_cast<int>(n), v)) {
        return kBadArgument;
    }
    return "OK";
}

std::string Stub::read_memory(std::string_view args)
{
    std::uint32_t address, length;
    if (!parse_range(args, address, length)) {
        return kBadPacket;
    }
    // A reply holds two hex digits a byte; a shorter read than asked for is allowed.
    length = std::min<std::uint32_t>(length, kMaxPayload / 2);
    std::vector<std::uint8_t> bytes(length);
    if (length > 0 && !target_.read_memory(address, bytes.data(), length)) {
        // The readable part up to the first byte where there is nothing.
        std::uint32_t readable = 0;
        while (readable < length && target_.read_memory(address + readable, &bytes[readable], 1)) {
            ++readable;
        }
        if (readable == 0) {
            return kBadAddress;
        }
        length = readable;
    }
    return to_hex(bytes.data(), length);
}

std::string Stub::write_memory(std::string_view args, bool binary)
{
    std::string_view range, data;
    std::uint32_t address, length;
    if (!split(args, ':', range, data) || !parse_range(range, address, length)) {
        return kBadPacket;
    }
    std::string bytes;
    if (binary) {
        bytes = std::string(data);
    } else if (!from_hex(data, bytes)) {
        return kBadPacket;
    }
    if (bytes.size() != length) {
        return kBadPacket;
    }
    if (length == 0) {
        return "OK";  // GDB's probe for X
    }
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
    return target_.write_memory(address, p, length) ? "OK" : kBadAddress;
}

std::string Stub::stop_point(std::string_view args, bool insert)
{
    // "TYPE,ADDR,KIND", possibly followed by ";conditions" that the stub does not take.
    args = args.substr(0, args.find(';'));
    std::string_view type_text, rest;
    std::uint32_t type, address, kind;
    if (!split(args, ',', type_text, rest) || !parse_hex(type_text, type) ||
        !parse_range(rest, address, kind) || type > 4) {
        return kBadPacket;
    }
    StopPoint p{static_cast<PointKind>(type), address, kind, 0};
    const bool breakpoint = type <= 1;
    std::vector<StopPoint> &list = breakpoint ? breakpoints_ : watchpoints_;
    if (!insert) {
        const auto same = std::find_if(list.begin(), list.end(), [&](const StopPoint &q) {
            return q.kind == p.kind && q.address == p.address && q.length == p.length;
        });
        if (same != list.end()) {
            list.erase(same);
            tell_stop_points();
        }
        return "OK";
    }
    if (breakpoint) {
        // MIPS32 instructions only: the core has no MIPS16e or microMIPS.
        std::uint8_t word[4];
        if (kind != 4 || address % 4 != 0) {
            return kBadArgument;
        }
        if (!target_.read_memory(address, word, 4)) {
            return kBadAddress;
        }
    } else if (kind == 0 || !target_.ram_offset(address, kind, p.ram_offset)) {
        return kBadAddress;
    }
    list.push_back(p);
    tell_stop_points();
    return "OK";
}

void Stub::tell_stop_points()
{
    std::vector<std::uint32_t> breakpoints;
    for (const StopPoint &b : breakpoints_) {
        breakpoints.push_back(b.address);
    }
    std::vector<RamWatch> watchpoints;
    for (const StopPoint &w : watchpoints_) {
        watchpoints.push_back({w.ram_offset, w.length, w.kind != PointKind::Write,
                               w.kind != PointKind::Read});
    }
    target_.stop_points_changed(breakpoints, watchpoints);
}

std::string Stub::monitor(std::string_view hex)
{
    std::string command, output;
    if (!from_hex(hex, command)) {
        return kBadPacket;
    }
    const bool known = target_.monitor(command, output);
    for (std::size_t at = 0; at < output.size(); at += kOutputPiece) {
        send_packet("O" + to_hex(std::string_view(output).substr(at, kOutputPiece)));
    }
    return known ? "OK" : kBadPacket;
}

std::string Stub::features(std::string_view args)
{
    std::string_view annex, range;
    std::uint32_t offset, length;
    if (!split(args, ':', annex, range) || !parse_range(range, offset, length)) {
        return kBadPacket;
    }
    if (annex != "target.xml") {
        return "E00";
    }
    const std::string &xml = target_description();
    if (offset > xml.size()) {
        return kBadArgument;
    }
    length = std::min<std::uint32_t>(length, kMaxPayload - 1);
    const std::string part = xml.substr(offset, length);
    return (offset + part.size() >= xml.size() ? "l" : "m") + part;
}

} // namespace sim::gdb
