#include "calibration.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "core/core_cpu.h"
#include "image_report.h"
#include "order_run.h"

namespace differential {

namespace {

constexpr std::uint32_t kEret = 0x42000018;
constexpr std::uint32_t kFirstVector = 0x9D000200, kVectorSpacing = 32, kVectorsEnd = 0x9D000780;

// The variables the firmware shares with its handlers: `shared<T> name` in its sources.
std::set<std::string> shared_variable_names()
{
    std::set<std::string> names;
    const std::regex declaration(R"(shared<[^>]*>\s+(\w+))");
    for (const auto &entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/firmware")) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator m(source.begin(), source.end(), declaration), end; m != end; ++m) {
            names.insert((*m)[1]);
        }
    }
    return names;
}

sim::Cycles median(std::vector<sim::Cycles> v)
{
    if (v.empty()) {
        return 0;
    }
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

class CostObserver : public sim::CoreObserver {
public:
    CostObserver(sim::Core &core, const sim::ChipImage &image) : core_(core)
    {
        main_ = image.symbol("main").value_or(0);
        const std::set<std::string> names = shared_variable_names();
        for (const sim::ElfSymbol &s : image.elf->symbols()) {
            if (s.kind == sim::ElfSymbol::Kind::Object && names.count(s.shown) != 0) {
                shared_.push_back({s.value, s.value + s.size});
            }
        }
    }

    bool before_instruction(std::uint32_t pc) override
    {
        if (pc == main_ && startup_ == 0) {
            startup_ = core_.now();
        }
        if (returning_) {
            returning_ = false;
            if (!frames_.empty()) {
                if (frames_.back().accessed) {
                    exits_.push_back(core_.now() - frames_.back().last_access);
                }
                frames_.pop_back();
            }
            main_line_gap_ = true;  // the main line's next access follows a handler
        }
        if (pc >= kFirstVector && pc < kVectorsEnd && (pc - kFirstVector) % kVectorSpacing == 0) {
            frames_.push_back({core_.now() - sim::kCycleTable.exception_entry, false, 0});
        }
        std::uint32_t word = 0;
        returning_ = core_.peek(pc, &word, 4) && word == kEret;
        return false;
    }

    bool after_access(std::uint32_t address, unsigned, bool) override
    {
        const bool sfr = (address & 0xFFF00000u) == 0xBF800000u;
        if (!sfr && !is_shared(address)) {
            return false;
        }
        const sim::Cycles now = core_.now();
        if (!frames_.empty()) {
            Frame &f = frames_.back();
            if (!f.accessed) {
                f.accessed = true;
                entries_.push_back({now - f.entered, sfr});
            }
            f.last_access = now;
            return false;
        }
        if (!main_line_gap_) {
            places_[{core_.pc(), sfr}].push_back(now - last_main_access_);
        }
        main_line_gap_ = false;
        last_main_access_ = now;
        return false;
    }

    MeasuredCosts costs() const
    {
        std::vector<sim::Cycles> register_places, shared_places;
        for (const auto &[place, gaps] : places_) {
            (place.second ? register_places : shared_places).push_back(median(gaps));
        }
        MeasuredCosts c;
        c.startup = startup_;
        c.register_access = median(register_places);
        c.shared_access = median(shared_places);
        std::vector<sim::Cycles> entries;
        for (const auto &[cycles, sfr] : entries_) {
            const sim::Cycles own = sfr ? c.register_access : c.shared_access;
            entries.push_back(cycles > own ? cycles - own : 0);
        }
        c.interrupt_entry = median(entries);
        c.interrupt_exit = median(exits_);
        return c;
    }

private:
    struct Frame {
        sim::Cycles entered;
        bool accessed;
        sim::Cycles last_access;
    };

    bool is_shared(std::uint32_t address) const
    {
        return std::any_of(shared_.begin(), shared_.end(),
                           [&](const auto &r) { return address >= r.first && address < r.second; });
    }

    sim::Core &core_;
    std::uint32_t main_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shared_;
    sim::Cycles startup_ = 0;
    std::vector<Frame> frames_;
    bool returning_ = false;
    bool main_line_gap_ = true;
    sim::Cycles last_main_access_ = 0;
    std::map<std::pair<std::uint32_t, bool>, std::vector<sim::Cycles>> places_;
    std::vector<std::pair<sim::Cycles, bool>> entries_;
    std::vector<sim::Cycles> exits_;
};

} // namespace

MeasuredCosts measure_costs(const sim::ChipImage &image, int order_hz)
{
    fgsim::Bench bench(sim::generator_preset("nominal"), sim::seconds(60), nullptr,
                       sim::make_core_cpu(image.hex.blocks));
    sim::Core &core = *fgsim::core_of(bench);
    CostObserver observer(core, image);
    core.attach(&observer);
    bench.power_on();
    fgsim::run_orders(bench, {order_hz});
    core.attach(nullptr);
    return observer.costs();
}

} // namespace differential
