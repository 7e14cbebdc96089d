/*
 * Turns a BaselineRecord into text by walking kBaselineColumns in table order, which keeps the
 * header line and the rows column for column alike. Rows and the console line ask a column's
 * `shown` first and write NA where it says no.
 */
#include "report/baselines.h"

#include <cstdio>
#include <sstream>

namespace npv {

namespace {

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string field(const BaselineColumn& column, const BaselineRecord& r) {
    // The test comes before the value: the relative gain divides by npvEarlyStart, which `shown`
    // has found to be nonzero.
    if (!column.shown(r)) return "NA";
    const double v = column.value(r);
    switch (column.format) {
        case BaselineFormat::Whole: return std::to_string(static_cast<uint64_t>(v));
        case BaselineFormat::Precise: return printed("%.10g", v);
        // Six significant digits against ten: 1234567 comes out as 1.23457e+06 here and as 1234567
        // under Precise.
        case BaselineFormat::Stream: break;
    }
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

std::string baselinesHeader() {
    std::string header;
    for (const BaselineColumn& column : kBaselineColumns) {
        if (!header.empty()) header += ",";
        header += column.header;
    }
    return header + "\n";
}

std::string formatBaselineRow(const BaselineRecord& r) {
    std::string row;
    for (const BaselineColumn& column : kBaselineColumns) {
        if (!row.empty()) row += ",";
        row += field(column, r);
    }
    return row + "\n";
}

std::string formatBaselineLine(const BaselineRecord& r) {
    std::string line = "[";
    line += std::to_string(r.N);
    line += "][";
    line += std::to_string(r.instance);
    line += "]";
    for (const BaselineColumn& column : kBaselineColumns) {
        // A column without a console label appears in the file only.
        if (column.console == nullptr) continue;
        line += "---";
        line += column.console;
        line += "[";
        line += column.shown(r) ? printed("%.2f", column.value(r)) : "NA";
        line += "]";
    }
    return line + "\n";
}

}  // namespace npv
