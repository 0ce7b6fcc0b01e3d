#include "registers.h"

namespace sim::gdb {

namespace {

struct FeatureInfo {
    Feature feature;
    const char *name;
};

constexpr FeatureInfo kFeatures[] = {
    {Feature::Cpu, "org.gnu.gdb.mips.cpu"},
    {Feature::Cp0, "org.gnu.gdb.mips.cp0"},
    {Feature::Fpu, "org.gnu.gdb.mips.fpu"},
};

std::string describe()
{
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n"
                      "  <architecture>mips:isa32r2</architecture>\n";
    for (const FeatureInfo &f : kFeatures) {
        xml += "  <feature name=\"" + std::string(f.name) + "\">\n";
        for (int n = 0; n < kRegisterCount; ++n) {
            const RegisterDef &r = kRegisters[n];
            if (r.feature != f.feature) {
                continue;
            }
            xml += "    <reg name=\"" + std::string(r.name) + "\" bitsize=\"32\" regnum=\"" +
                   std::to_string(n) + "\" type=\"" + r.type + "\"";
            if (f.feature == Feature::Fpu) {
                xml += " group=\"float\"";
            }
            xml += "/>\n";
        }
        xml += "  </feature>\n";
    }
    xml += "</target>\n";
    return xml;
}

} // namespace

const std::string &target_description()
{
    static const std::string xml = describe();
    return xml;
}

} // namespace sim::gdb
